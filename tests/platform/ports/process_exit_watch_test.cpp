// Watching real child processes end, on this thread's run loop.

#include "platform/ports/process_exit_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/time/run_loop.h"

namespace {

using platform::LinuxProcessExitWatcher;
using platform::ProcessExitWatch;
using platform::RunLoop;

// A child that waits until its pipe closes, then exits; reaped by the test.
class Child {
 public:
  // If pipe2 fails, pid_ stays -1 and the tests' ASSERT_GT on pid() catches it.
  Child() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child must drop its inherited write end, or it would hold the pipe open itself and
      // read would never see end of file.
      close(fds[1]);
      char byte;
      while (read(fds[0], &byte, 1) > 0) {
      }
      // _exit skips the exit handlers of the test binary's copy in the child.
      _exit(0);
    }
    close(fds[0]);
    hold_ = fds[1];
  }
  // Ending before reaping matters: waitpid would block forever on a child still waiting for its
  // pipe to close.
  ~Child() {
    End();
    Reap();
  }
  pid_t pid() const { return pid_; }
  // Closing the only remaining write end makes the child's read return 0, so the child exits
  // normally rather than by signal.
  void End() {
    if (hold_ >= 0)
      close(hold_);
    hold_ = -1;
  }
  // pid_ is reset so the destructor's second Reap does not wait again on a pid that is already
  // gone.
  void Reap() {
    if (pid_ > 0)
      waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

// Runs this thread's loop until |done| or about five seconds have passed.
template <class Done>
bool RunUntil(Done done) {
  // 500 rounds with a 10 ms sleep each give the roughly five-second limit; done is checked again
  // after the last round.
  for (int i = 0; i < 500 && !done(); ++i) {
    RunLoop::Current()->RunUntilIdle();
    if (!done())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(ProcessExitWatchTest, TheCallbackRunsOnceWhenTheProcessEndsWhateverEndsIt) {
  for (const bool killed : {false, true}) {
    Child child;
    ASSERT_GT(child.pid(), 0);
    LinuxProcessExitWatcher watcher;
    int calls = 0;
    std::string error;
    std::unique_ptr<ProcessExitWatch> watch = watcher.Watch(
        child.pid(), [&] { ++calls; }, &error);
    ASSERT_NE(watch, nullptr) << error;
    // Letting the loop run, waiting 50 ms, and running it again shows that the watch does not fire
    // while the child is alive.
    RunLoop::Current()->RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RunLoop::Current()->RunUntilIdle();
    EXPECT_EQ(calls, 0) << "still running";
    if (killed)
      kill(child.pid(), SIGKILL);
    else
      child.End();
    EXPECT_TRUE(RunUntil([&] { return calls > 0; })) << (killed ? "killed" : "exited");
    // Not reaped yet (a zombie) or reaped: once only.
    child.Reap();
    for (int i = 0; i < 5; ++i)
      RunLoop::Current()->RunUntilIdle();
    EXPECT_EQ(calls, 1);
  }
}

TEST(ProcessExitWatchTest, ADestroyedWatchNeverCalls) {
  Child child;
  LinuxProcessExitWatcher watcher;
  int calls = 0;
  std::unique_ptr<ProcessExitWatch> watch = watcher.Watch(
      child.pid(), [&] { ++calls; }, nullptr);
  ASSERT_NE(watch, nullptr);
  // The watch is dropped while the child still runs, so any notice of its exit has no watch left
  // to call.
  watch.reset();
  child.End();
  child.Reap();
  for (int i = 0; i < 20; ++i)
    RunLoop::Current()->RunUntilIdle();
  EXPECT_EQ(calls, 0);
}

TEST(ProcessExitWatchTest, AProcessAlreadyGoneIsReportedFromTheLoop) {
  Child child;
  const pid_t gone = child.pid();
  // The pid is already reaped before Watch is called, so the watcher has no process left to
  // observe.
  child.End();
  child.Reap();
  LinuxProcessExitWatcher watcher;
  int calls = 0;
  std::unique_ptr<ProcessExitWatch> watch = watcher.Watch(
      gone, [&] { ++calls; }, nullptr);
  ASSERT_NE(watch, nullptr);
  // Even for a pid that is already gone, the callback is posted to the loop rather than run inside
  // Watch.
  EXPECT_EQ(calls, 0) << "never on the caller's stack";
  RunLoop::Current()->RunUntilIdle();
  EXPECT_EQ(calls, 1);

  // Destroyed before the loop ran: not called.
  std::unique_ptr<ProcessExitWatch> dropped = watcher.Watch(
      gone, [&] { ++calls; }, nullptr);
  dropped.reset();
  RunLoop::Current()->RunUntilIdle();
  EXPECT_EQ(calls, 1);
}

TEST(ProcessExitWatchTest, NoProcessOrNoCallbackIsRefusedWithAReason) {
  LinuxProcessExitWatcher watcher;
  // A pid of 0 or -1 does not name a single process; each is refused, and the error string must be
  // filled in.
  for (const pid_t pid : {0, -1}) {
    std::string error;
    EXPECT_EQ(watcher.Watch(
                  pid, [] {}, &error),
              nullptr)
        << pid;
    EXPECT_FALSE(error.empty());
  }
  // A null callback is refused just as well, and a null error pointer is accepted.
  EXPECT_EQ(watcher.Watch(getpid(), nullptr, nullptr), nullptr);
}

}  // namespace
