// Runs one program with a time limit and collects what it prints.
//
// The program is started with posix_spawn from its path and an argument
// vector: no shell ever sees the arguments, so text from outside cannot turn
// into a command. It reads /dev/null, its standard error goes to /dev/null,
// it inherits no file descriptor but those three, its signal mask and
// dispositions start clean, and it leads a process group of its own so that
// the limit can stop whatever it started too. Its standard output is kept up
// to kMaxToolOutput bytes; the rest is read and dropped so that it never
// blocks on a full pipe.
//
// A program may also run as another user (ToolOptions::run_as; needs root).
// Its groups are looked up before the child exists, so that between fork and
// exec the child only switches identity (setgroups, setresgid, setresuid) and
// calls nothing that could take a lock another thread held at the fork.
//
// Starting a child of our own is the only effect, so tests may run harmless
// programs through this for real.
//
// Thread-safe: any thread may run tools; the call blocks until the program
// has ended or has been stopped.

#ifndef RAVELO_PLATFORM_ACTIONS_RUN_TOOL_H_
#define RAVELO_PLATFORM_ACTIONS_RUN_TOOL_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

constexpr size_t kMaxToolOutput = 64 * 1024;

struct ToolResult {
  bool started = false;    // false: the program could not be started at all
  int spawn_error = 0;     // errno of the failed start
  int exit_status = -1;    // its exit status; -1 when it did not exit by itself
  int term_signal = 0;     // the signal that ended it, 0 when none did
  bool timed_out = false;  // it was killed because the time limit passed
  std::string output;      // the first kMaxToolOutput bytes of its standard output

  // Started, ended by itself in time, exit status 0.
  bool Succeeded() const { return started && !timed_out && exit_status == 0; }
  bool operator==(const ToolResult&) const = default;
};

// Runs |path| with the arguments |args| (what follows the program name:
// argv[0] is |path| itself). After |time_limit_ms| milliseconds of the
// platform clock's monotonic time its whole process group is killed with
// SIGKILL; a limit of 0 or less means no limit. Returns once the program has
// ended and its exit has been collected.
ToolResult RunToolProcess(const std::string& path,
                          const std::vector<std::string>& args,
                          int64_t time_limit_ms);

// Who a program runs as.
struct ToolIdentity {
  uid_t uid = 0;
  gid_t gid = 0;              // primary group
  std::vector<gid_t> groups;  // every group, the primary one included

  bool operator==(const ToolIdentity&) const = default;
};

// |uid| with its primary group and group list from the user database;
// nullopt when the database has no such user.
std::optional<ToolIdentity> IdentityOfUser(uid_t uid);

struct ToolOptions {
  // As for RunToolProcess above.
  int64_t time_limit_ms = 0;
  // Run as this user rather than as this process. Only root may switch to
  // another user; the program is not started when the switch fails.
  std::optional<ToolIdentity> run_as;
  // The program's whole environment ("NAME=value" each); unset: ours.
  std::optional<std::vector<std::string>> environment;
};

ToolResult RunToolProcess(const std::string& path,
                          const std::vector<std::string>& args,
                          const ToolOptions& options);

}  // namespace platform

#endif  // RAVELO_PLATFORM_ACTIONS_RUN_TOOL_H_
