// The daemon's stop on SIGTERM: the signal is taken on the stop's own thread
// (also while the main thread is busy), the server link is shut before the
// save, the save runs before the exit with status 0, a save that fails ends
// the session (non-zero when its end is still owed), one that outlives the
// bound ends the process with a non-zero status, a second
// signal while stopping does nothing, and the signals are unblocked again
// when the watcher goes.

#include "client/Application/RVDaemonStop.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/Sessions/CSessionManager.h"
#include "platform/time/run_loop.h"
#include "tests/support/program.h"

namespace {

bool IsBlocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// The steps of one stop, as the stop's thread and the save thread record
// them.
class Steps {
 public:
  void Add(const std::string& step) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(step);
    changed_.notify_all();
  }
  // Waits, a few seconds of real time at most, for |count| steps.
  std::vector<std::string> WaitFor(size_t count, int64_t limit_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(limit_ms),
                      [&] { return steps_.size() >= count; });
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> steps_;
};

// Runs |body| in a new process of this program that runs this test alone
// (the threadsafe death-test style starts the program again, it does not
// fork), and expects that process to end without a failure. A signal sent
// to the whole process is taken by any thread that does not block it, and
// Install blocks it only in the threads started after it (as the daemon's
// main does, before any thread): where other tests of the program ran
// first, a worker of theirs (a singleton's, never joined) would take the
// signal and die of it. Likewise "no engine yet": another test may have
// made the process's engine.
template <typename Body>
void InAProcessOfItsOwn(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

RVDaemonStop::Options Recording(Steps* steps, bool saves = true, bool ends = false) {
  RVDaemonStop::Options options;
  options.shut_server_link = [steps] { steps->Add("shut"); };
  options.save = [steps, saves] {
    steps->Add("save");
    return saves;
  };
  options.end_unsaved = [steps, ends] {
    steps->Add("end");
    return ends;
  };
  options.exit = [steps](int status) { steps->Add("exit " + std::to_string(status)); };
  return options;
}

TEST(RVDaemonStopTest, SigtermShutsTheLinkSavesThenExitsWithZeroOnce) {
  InAProcessOfItsOwn([] {
    Steps steps;
    std::string error;
    std::unique_ptr<RVDaemonStop> stop = RVDaemonStop::Install(Recording(&steps), &error);
    ASSERT_TRUE(stop) << error;
    EXPECT_TRUE(IsBlocked(SIGTERM));

    // A thread started afterwards inherits the block: the signal, sent to the
    // whole process, can only be taken by the stop's thread, even while this
    // (the main) thread is busy and never runs a loop.
    std::atomic<bool> stop_thread{false};
    std::thread worker([&] {
      EXPECT_TRUE(IsBlocked(SIGTERM));
      while (!stop_thread)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(steps.WaitFor(3), (std::vector<std::string>{"shut", "save", "exit 0"}));

    // The fake exit returned; a second signal finds the stop under way.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(steps.WaitFor(4, 300).size(), 3u);
    stop_thread = true;
    worker.join();
  });
}

// A save that fails ends the session and sends its end; only an end that
// could be neither sent nor stored exits non-zero.
TEST(RVDaemonStopTest, ASaveThatFailsEndsTheSessionAndExitsNonZeroOnlyWhenItIsOwed) {
  InAProcessOfItsOwn([] {
    struct Case {
      bool ends;
      std::vector<std::string> steps;
    };
    const Case cases[] = {
        {false, {"shut", "save", "end", "exit 2"}},
        {true, {"shut", "save", "end", "exit 0"}},
    };
    for (const Case& c : cases) {
      Steps steps;
      std::unique_ptr<RVDaemonStop> stop =
          RVDaemonStop::Install(Recording(&steps, /*saves=*/false, c.ends), nullptr);
      ASSERT_TRUE(stop);
      ASSERT_EQ(kill(getpid(), SIGTERM), 0);
      EXPECT_EQ(steps.WaitFor(4), c.steps);
    }
  });
}

// A save that does not end (a lock never released) cannot hold the stop past
// its bound: the daemon ends without it, with a non-zero status.
TEST(RVDaemonStopTest, ASaveThatOutlivesTheBoundExitsNonZeroAtTheBound) {
  InAProcessOfItsOwn([] {
    Steps steps;
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    RVDaemonStop::Options options = Recording(&steps);
    options.save = [&steps, released] {
      steps.Add("save");
      released.wait();
      return true;
    };
    options.save_bound_ms = 200;
    std::unique_ptr<RVDaemonStop> stop = RVDaemonStop::Install(options, nullptr);
    ASSERT_TRUE(stop);
    const int64_t started = ravelo_test::MonotonicMs();
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(steps.WaitFor(3), (std::vector<std::string>{"shut", "save", "exit 2"}));
    const int64_t took = ravelo_test::MonotonicMs() - started;
    EXPECT_GE(took, 200);
    EXPECT_LT(took, 200 + 3000);
    release->set_value();
  });
}

TEST(RVDaemonStopTest, OnlyTheNamedSignalsAreTaken) {
  InAProcessOfItsOwn([] {
    Steps steps;
    RVDaemonStop::Options options = Recording(&steps);
    options.signals = {SIGUSR1};
    std::unique_ptr<RVDaemonStop> stop = RVDaemonStop::Install(options, nullptr);
    ASSERT_TRUE(stop);
    EXPECT_TRUE(IsBlocked(SIGUSR1));
    EXPECT_FALSE(IsBlocked(SIGTERM));
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    EXPECT_EQ(steps.WaitFor(3).back(), "exit 0");
  });
}

TEST(RVDaemonStopTest, TheSignalsAreUnblockedWhenTheWatcherGoes) {
  {
    std::unique_ptr<RVDaemonStop> stop = RVDaemonStop::Install({}, nullptr);
    ASSERT_TRUE(stop);
    EXPECT_TRUE(IsBlocked(SIGTERM));
  }
  EXPECT_FALSE(IsBlocked(SIGTERM));
}

// Before the first plug-in message there is no engine: the stop saves
// nothing, makes none, and that counts as saved.
TEST(RVDaemonStopTest, TheDaemonsSaveMakesNoEngine) {
  InAProcessOfItsOwn([] {
    EXPECT_TRUE(RVDaemonStop::SaveDaemonSessionData());
    EXPECT_TRUE(RVDaemonStop::EndDaemonSessionAtStop());
    EXPECT_EQ(CSessionManager::InstanceIfMade(), nullptr);
  });
}

}  // namespace
