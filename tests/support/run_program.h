// Runs one of the system's programs for real, from a test: an argument
// vector (no shell), extra environment variables on top of the test's own
// (which carries RAVELO_ROOT, the test's temporary root), both output streams
// collected, a time limit after which the child is killed.

#ifndef RAVELO_TESTS_SUPPORT_RUN_PROGRAM_H_
#define RAVELO_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ravelo_test {

struct ProgramResult {
  bool started = false;
  int exit_status = -1;  // -1 when it did not exit by itself
  int term_signal = 0;
  std::string out;
  std::string err;
};

// The real monotonic clock in milliseconds: the limits of real processes
// are real time, whatever clock the test installs.
int64_t MonotonicMs();

// |argv|[0] is the program's path. Variables in |environment| replace or add
// to the test's own.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {},
                         int64_t time_limit_ms = 20000);

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_RUN_PROGRAM_H_
