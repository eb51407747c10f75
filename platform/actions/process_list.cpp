/*
 * Lists one user's processes from a tree laid out like /proc. Each directory entry whose name is
 * all digits is taken as a pid. The first 64 KiB of its status file is parsed for Name, PPid and
 * Uid, and only entries whose real uid matches are kept, sorted by pid. An entry whose status file
 * cannot be opened or lacks a field is skipped rather than failing the whole list.
 */
#include "platform/actions/process_list.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>

namespace platform {
namespace {

// status files are about 1.5 KiB; this only bounds a wrong tree.
constexpr std::streamsize kMaxStatusSize = 64 * 1024;

template <typename T>
bool ParseDecimal(std::string_view text, T* value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *value);
  // Accepts a number followed by nothing or by a space or tab: "\t1000\t1000" gives 1000, while
  // "12abc" or an overflowing value gives false.
  return error == std::errc() && stop != text.data() &&
         (stop == end || *stop == ' ' || *stop == '\t');
}

std::optional<pid_t> PidOfEntry(const char* name) {
  pid_t pid = 0;
  std::string_view text(name);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // Also rejects "0" and a digit string too long for pid_t; the digit-only check above has already
  // rejected "self" and ".".
  if (!ParseDecimal(text, &pid) || pid <= 0)
    return std::nullopt;
  return pid;
}

}  // namespace

std::optional<ProcessInfo> ParseProcStatus(pid_t pid, std::string_view status_text) {
  ProcessInfo info;
  info.pid = pid;
  bool have_name = false, have_parent = false, have_uid = false;
  while (!status_text.empty()) {
    size_t end = status_text.find('\n');
    std::string_view line = status_text.substr(0, end);
    // A last line without a newline is taken whole; if a field appears twice, its later line wins.
    status_text.remove_prefix(end == std::string_view::npos ? status_text.size() : end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view field = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (field == "Name") {
      // One tab follows the colon; the name itself may hold spaces.
      if (!value.empty() && value.front() == '\t')
        value.remove_prefix(1);
      info.name = std::string(value);
      have_name = true;
    } else if (field == "PPid") {
      have_parent = ParseDecimal(value, &info.parent_pid);
    } else if (field == "Uid") {
      // Real, effective, saved and file-system ids: the first is the owner.
      have_uid = ParseDecimal(value, &info.uid);
    }
  }
  if (!have_name || !have_parent || !have_uid)
    return std::nullopt;
  return info;
}

std::vector<ProcessInfo> ListProcesses(const std::string& proc_root, uid_t uid) {
  std::vector<ProcessInfo> processes;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(proc_root.c_str()), closedir);
  if (!dir)
    return processes;
  while (dirent* entry = readdir(dir.get())) {
    std::optional<pid_t> pid = PidOfEntry(entry->d_name);
    if (!pid)
      continue;
    std::ifstream in(proc_root + "/" + entry->d_name + "/status", std::ios::binary);
    if (!in)
      continue;  // ended meanwhile
    std::string text(static_cast<size_t>(kMaxStatusSize), '\0');
    in.read(text.data(), kMaxStatusSize);
    // A longer file is cut at kMaxStatusSize, so ParseProcStatus sees only the lines read up to
    // there.
    text.resize(static_cast<size_t>(in.gcount()));
    std::optional<ProcessInfo> info = ParseProcStatus(*pid, text);
    if (info && info->uid == uid)
      processes.push_back(std::move(*info));
  }
  // readdir gives no order, hence the sort.
  std::sort(processes.begin(), processes.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return processes;
}

}  // namespace platform
