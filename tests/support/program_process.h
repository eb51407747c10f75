// A program started by a test, with its standard output and error on pipes,
// for integration tests that run the system's own programs.
//
// The program is started from its path and an argument vector (no shell),
// with this process's environment plus the overrides given. Only the child
// this object started is ever signalled: the destructor kills and reaps it
// when it is still running.
//
// One thread at a time.

#ifndef RAVELO_TESTS_SUPPORT_PROGRAM_PROCESS_H_
#define RAVELO_TESTS_SUPPORT_PROGRAM_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ravelo_test {

class ProgramProcess {
 public:
  ProgramProcess() = default;
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Starts |path| with |args| (argv[0] is |path|). |environment| adds to or
  // replaces variables of this process's environment.
  bool Start(const std::string& path,
             const std::vector<std::string>& args,
             const std::map<std::string, std::string>& environment = {});

  // Waits up to |timeout_ms| for a whole line of standard output equal to
  // |line|; every line read before it is kept in Out().
  bool WaitForLine(const std::string& line, int64_t timeout_ms);

  // Waits up to |timeout_ms| for the program to end; its exit status, 128
  // plus the signal that ended it, or -1 when it is still running.
  int WaitForExit(int64_t timeout_ms);

  // Asks the program to end (SIGTERM).
  void Terminate();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Everything read so far.
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  // Reads what is ready on either pipe, waiting up to |wait_ms|.
  void ReadSome(int wait_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  size_t out_scanned_ = 0;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_PROGRAM_PROCESS_H_
