// A child process of a test, started from its program's path and an argument
// vector, with its standard output and error on pipes the test reads. Only
// the child this object started is ever signalled; the destructor kills and
// collects it if it still runs.
//
// Every wait is bounded by a deadline of real time (the program runs in real
// time, whatever clock the test installs), so a hung child fails the test
// instead of hanging it.
//
// One thread uses an object.

#ifndef RAVELO_TESTS_SUPPORT_CHILD_PROCESS_H_
#define RAVELO_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ravelo_test {

class ChildProcess {
 public:
  static constexpr int64_t kWaitMs = 10000;

  explicit ChildProcess(std::string program) : program_(std::move(program)) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program with |args| after its name, in this process's
  // environment.
  bool Start(const std::vector<std::string>& args);

  // The next line of standard output (without its newline), waiting at most
  // |wait_ms|; false when none came.
  bool ReadLine(std::string* line, int64_t wait_ms = kWaitMs);

  // Waits for the exit and collects the rest of both outputs. Returns the
  // exit status, 128 + the signal that ended it, or -1 when it did not end.
  int Finish();

  // Sends SIGTERM.
  void Terminate();

  pid_t pid() const { return pid_; }
  // What was read and not yet taken by ReadLine.
  const std::string& Out() const { return out_text_; }
  const std::string& Err() const { return err_text_; }

 private:
  // One read from whichever pipe is ready; false at the deadline or, unless
  // |both|, when standard output has ended.
  bool ReadSome(int64_t deadline_ms, bool both);

  const std::string program_;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_CHILD_PROCESS_H_
