// Runs one of the system's programs (or any other) from a test, for real:
// started from its path and an argument vector (no shell), in this
// process's environment plus the overrides given, with standard input on
// /dev/null and both standard output and standard error on pipes.
//
// A thread of the object drains both pipes for as long as the program runs,
// whether or not the test is reading: a chatty program never blocks on a
// full pipe while the test waits on something else (a status call, a
// socket). Every wait is bounded by a deadline of real time (the program
// runs in real time, whatever clock the test installs), so a hung program
// fails the test instead of hanging it. Only the child this object started
// is ever signalled: the destructor kills and reaps it if it still runs.
//
//   ravelo_test::ProgramProcess server;
//   ASSERT_TRUE(server.Start(RAVELO_TEST_SERVER_BINARY, {"--port", "0"}));
//   std::string line;
//   ASSERT_TRUE(server.ReadLine(&line)) << server.Err();
//
// RunProgram runs a program to its end and gives back both outputs.
//
// The test's thread uses an object; the drain thread is its own.

#ifndef RAVELO_TESTS_SUPPORT_PROGRAM_H_
#define RAVELO_TESTS_SUPPORT_PROGRAM_H_

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ravelo_test {

// The real monotonic clock in milliseconds: the limits of real processes
// are real time, whatever clock the test installs.
int64_t MonotonicMs();

// A value of Start's |environment| that Start replaces by "device:inode" of
// the program's standard error pipe, as the service manager names the
// journal's stream in JOURNAL_STREAM: {{"JOURNAL_STREAM",
// kStandardErrorIdentity}} runs a program as if its standard error were the
// journal.
inline constexpr char kStandardErrorIdentity[] = "<standard error's device:inode>";

class ProgramProcess {
 public:
  static constexpr int64_t kWaitMs = 10000;

  ProgramProcess() = default;
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Starts |path| with |args| after it (argv[0] is |path|). |environment|
  // adds to or replaces variables of this process's environment
  // (kStandardErrorIdentity above is replaced).
  bool Start(const std::string& path,
             const std::vector<std::string>& args,
             const std::map<std::string, std::string>& environment = {});

  // Takes the next line of standard output (without its newline), waiting
  // at most |wait_ms|; false when none came.
  bool ReadLine(std::string* line, int64_t wait_ms = kWaitMs);

  // Waits up to |timeout_ms| for a whole line of standard output equal to
  // |line|; the lines before it stay in Out().
  bool WaitForLine(const std::string& line, int64_t timeout_ms);

  // Waits up to |timeout_ms| for the program to end, then for what is left
  // in its pipes (bounded: a grandchild may hold them open). Its exit
  // status, 128 plus the signal that ended it, or -1 when it still runs.
  int WaitForExit(int64_t timeout_ms);
  // WaitForExit with the usual bound.
  int Finish() { return WaitForExit(kWaitMs); }

  // Asks the program to end (SIGTERM).
  void Terminate();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Standard output read so far and not taken by ReadLine; standard error
  // read so far.
  std::string Out() const;
  std::string Err() const;

 private:
  void Drain(int out_fd, int err_fd, int wake_fd);
  void StopDraining();

  pid_t pid_ = -1;
  int wake_fd_ = -1;       // written to stop the drain thread early
  int wake_read_fd_ = -1;  // what the drain thread polls for it
  std::thread drain_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;         // guarded by mutex_
  std::string err_;         // guarded by mutex_
  bool drained_ = false;    // both pipes ended; guarded by mutex_
  size_t out_scanned_ = 0;  // WaitForLine's place in out_; guarded by mutex_
};

// A program that takes its path when it is made, for tests that start the
// same one with several argument lists.
class ChildProcess : public ProgramProcess {
 public:
  explicit ChildProcess(std::string program) : program_(std::move(program)) {}
  bool Start(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& environment = {}) {
    return ProgramProcess::Start(program_, args, environment);
  }

 private:
  const std::string program_;
};

struct ProgramResult {
  bool started = false;
  int exit_status = -1;  // -1 when it did not exit by itself
  int term_signal = 0;
  std::string out;
  std::string err;
};

// Runs |argv| (argv[0] is the program's path) to its end, killing it after
// |time_limit_ms|. Variables in |environment| replace or add to the test's
// own (which carry RAVELO_ROOT, the test's temporary root).
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {},
                         int64_t time_limit_ms = 20000);

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_PROGRAM_H_
