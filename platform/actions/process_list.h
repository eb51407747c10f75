// The processes of one user, as /proc lists them.
//
// Reading /proc only looks; it changes nothing, so tests may read a fake
// tree laid out like /proc under their own root.
//
// Thread-safe: no state.

#ifndef RAVELO_PLATFORM_ACTIONS_PROCESS_LIST_H_
#define RAVELO_PLATFORM_ACTIONS_PROCESS_LIST_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessInfo {
  uid_t uid = 0;  // the real user id
  pid_t pid = 0;
  pid_t parent_pid = 0;
  std::string name;  // the kernel's short command name, as in "Name:"

  bool operator==(const ProcessInfo&) const = default;
};

// One /proc/<pid>/status file. Absent when a field it needs (Name, PPid, Uid)
// is missing or not a number.
std::optional<ProcessInfo> ParseProcStatus(pid_t pid, std::string_view status_text);

// Every process under |proc_root| (normally "/proc") whose real user id is
// |uid|, by ascending pid. Processes that end while the list is made, and
// entries that do not read as processes, are left out.
std::vector<ProcessInfo> ListProcesses(const std::string& proc_root, uid_t uid);

}  // namespace platform

#endif  // RAVELO_PLATFORM_ACTIONS_PROCESS_LIST_H_
