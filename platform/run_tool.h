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
// Starting a child of our own is the only effect, so tests may run harmless
// programs through this for real.
//
// Thread-safe: any thread may run tools; the call blocks until the program
// has ended or has been stopped.

#ifndef RAVELO_PLATFORM_RUN_TOOL_H_
#define RAVELO_PLATFORM_RUN_TOOL_H_

#include <cstddef>
#include <cstdint>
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

}  // namespace platform

#endif  // RAVELO_PLATFORM_RUN_TOOL_H_
