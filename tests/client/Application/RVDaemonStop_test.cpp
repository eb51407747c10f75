// The daemon's stop on SIGTERM: the signal reaches the main run loop through
// the signalfd (also when another thread is running), the save runs before
// the exit with status 0, a second signal while stopping does nothing, and
// the signals are unblocked again when the watcher goes.

#include "client/Application/RVDaemonStop.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/Sessions/CSessionManager.h"
#include "platform/run_loop.h"
#include "tests/support/program.h"

namespace {

// Runs |loop| until |done| holds, a few seconds of real time at most: the
// signal arrives through the kernel, not through virtual time.
template <typename Done>
bool RunUntil(platform::RunLoop* loop, Done done, int64_t limit_ms = 5000) {
  const int64_t deadline = ravelo_test::MonotonicMs() + limit_ms;
  while (!done() && ravelo_test::MonotonicMs() < deadline) {
    loop->RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

bool IsBlocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST(RVDaemonStopTest, SigtermSavesThenExitsWithZeroOnce) {
  platform::RunLoop* loop = platform::RunLoop::Current();
  std::vector<std::string> steps;
  RVDaemonStop::Options options;
  options.save = [&] { steps.push_back("save"); };
  options.exit = [&](int status) { steps.push_back("exit " + std::to_string(status)); };
  std::string error;
  std::unique_ptr<RVDaemonStop> stop = RVDaemonStop::Install(loop, options, &error);
  ASSERT_TRUE(stop) << error;
  EXPECT_TRUE(IsBlocked(SIGTERM));

  // A thread started afterwards inherits the block: the signal, sent to the
  // whole process, can only be taken by the main loop.
  std::atomic<bool> stop_thread{false};
  std::thread worker([&] {
    EXPECT_TRUE(IsBlocked(SIGTERM));
    while (!stop_thread)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_TRUE(RunUntil(loop, [&] { return steps.size() >= 2; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"save", "exit 0"}));

  // The fake exit returned; a second signal finds the stop under way.
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  RunUntil(
      loop, [] { return false; }, 300);
  EXPECT_EQ(steps.size(), 2u);
  stop_thread = true;
  worker.join();
}

TEST(RVDaemonStopTest, OnlyTheNamedSignalsAreTaken) {
  platform::RunLoop* loop = platform::RunLoop::Current();
  int exits = 0;
  RVDaemonStop::Options options;
  options.signals = {SIGUSR1};
  options.save = [] {};
  options.exit = [&](int) { ++exits; };
  std::unique_ptr<RVDaemonStop> stop = RVDaemonStop::Install(loop, options, nullptr);
  ASSERT_TRUE(stop);
  EXPECT_TRUE(IsBlocked(SIGUSR1));
  EXPECT_FALSE(IsBlocked(SIGTERM));
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  EXPECT_TRUE(RunUntil(loop, [&] { return exits == 1; }));
}

TEST(RVDaemonStopTest, TheSignalsAreUnblockedWhenTheWatcherGoes) {
  {
    std::unique_ptr<RVDaemonStop> stop =
        RVDaemonStop::Install(platform::RunLoop::Current(), {}, nullptr);
    ASSERT_TRUE(stop);
    EXPECT_TRUE(IsBlocked(SIGTERM));
  }
  EXPECT_FALSE(IsBlocked(SIGTERM));
}

// Before the first plug-in message there is no engine: the stop saves
// nothing and makes none.
TEST(RVDaemonStopTest, TheDaemonsSaveMakesNoEngine) {
  RVDaemonStop::SaveDaemonSessionData();
  EXPECT_EQ(CSessionManager::InstanceIfMade(), nullptr);
}

}  // namespace
