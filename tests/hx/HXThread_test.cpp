#include "library/hx/HXThread.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/platform/time/run_loop_test_util.h"

namespace {

using platform::RunLoop;
using ravelo_test::Flush;
using ravelo_test::kGiveUp;

constexpr int64_t kSecond = 1000000;

// What a worker tells the test; kept outside the thread object so that it
// may be read after the object is gone.
struct WorkerLog {
  std::promise<void> gate;  // opened by the test to let set-up go on
  std::promise<void> set_up;
  std::promise<void> ended;
  std::atomic<int> fired[4] = {0, 0, 0, 0};
  std::promise<void> last_fired;
};

constexpr int64_t kPeriods[4] = {1, 5, 60, 300};

// Like the daemon's threads: set-up adds repeating timers, then runs the loop.
class TimerThread : public HXThread {
 public:
  explicit TimerThread(WorkerLog* log) : mLog(log) {}
  ~TimerThread() override {
    Stop();
    WaitForExit();
  }

 protected:
  int32_t ThreadWorker() override {
    mLog->gate.get_future().wait();
    RunLoop* loop = RunLoop::Current();
    for (int i = 0; i < 4; ++i) {
      WorkerLog* log = mLog;
      loop->AddTimer(kPeriods[i] * kSecond, kPeriods[i] * kSecond, [log, i] {
        if (++log->fired[i] == 1 && i == 3)
          log->last_fired.set_value();
      });
    }
    mLog->set_up.set_value();
    int32_t result = HXThread::ThreadWorker();
    mLog->ended.set_value();
    return result;
  }

 private:
  WorkerLog* mLog;
};

bool Ready(std::future<void>& future) {
  return future.wait_for(kGiveUp) == std::future_status::ready;
}

class HXThreadTest : public ::testing::Test {
 protected:
  platform::ScopedManualClock clock_;
  WorkerLog log_;
};

TEST_F(HXThreadTest, StartReturnsBeforeTheWorkerHasSetUp) {
  TimerThread thread(&log_);
  auto set_up = log_.set_up.get_future();
  // The worker is held at the gate, before its timers: Start returns anyway.
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(set_up.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_NE(thread.GetQueue(), nullptr);
  EXPECT_FALSE(thread.GetQueue()->IsCurrent());
  log_.gate.set_value();
  ASSERT_TRUE(Ready(set_up));
}

TEST_F(HXThreadTest, WorkerTimersFireInVirtualTime) {
  TimerThread thread(&log_);
  ASSERT_TRUE(thread.Start());
  log_.gate.set_value();
  auto set_up = log_.set_up.get_future();
  ASSERT_TRUE(Ready(set_up));
  auto last_fired = log_.last_fired.get_future();

  for (int second = 1; second < 300; ++second) {
    clock_->Advance(kSecond);
    ASSERT_TRUE(Flush(thread.GetQueue()));
  }
  EXPECT_EQ(log_.fired[0], 299);
  EXPECT_EQ(log_.fired[1], 59);
  EXPECT_EQ(log_.fired[2], 4);
  EXPECT_EQ(log_.fired[3], 0);
  // Nothing but the clock's move wakes the worker for the 300-second timer.
  clock_->Advance(kSecond);
  ASSERT_TRUE(Ready(last_fired));
  ASSERT_TRUE(Flush(thread.GetQueue()));
  EXPECT_EQ(log_.fired[0], 300);
  EXPECT_EQ(log_.fired[1], 60);
  EXPECT_EQ(log_.fired[2], 5);
  EXPECT_EQ(log_.fired[3], 1);
}

TEST_F(HXThreadTest, StopEndsTheThreadAndTheObjectStaysValid) {
  TimerThread thread(&log_);
  ASSERT_TRUE(thread.Start());
  log_.gate.set_value();
  auto set_up = log_.set_up.get_future();
  ASSERT_TRUE(Ready(set_up));
  RunLoop* queue = thread.GetQueue();

  thread.Stop();
  auto ended = log_.ended.get_future();
  ASSERT_TRUE(Ready(ended));
  thread.WaitForExit();
  EXPECT_TRUE(queue->IsRetired());

  // Still a valid object: stopping again does nothing, and it starts no
  // second thread.
  thread.Stop();
  thread.WaitForExit();
  EXPECT_FALSE(thread.Start());
  EXPECT_EQ(thread.GetQueue(), queue);
  clock_->Advance(300 * kSecond);
  EXPECT_EQ(log_.fired[0], 0);
}

TEST_F(HXThreadTest, StopBeforeTheWorkerReachesItsLoopEndsItThere) {
  TimerThread thread(&log_);
  ASSERT_TRUE(thread.Start());
  thread.Stop();  // the worker is still at the gate
  log_.gate.set_value();
  auto ended = log_.ended.get_future();
  ASSERT_TRUE(Ready(ended));
}

TEST_F(HXThreadTest, DestroyingARunningThreadStopsAndJoinsIt) {
  RunLoop* queue = nullptr;
  {
    HXThread thread;
    ASSERT_TRUE(thread.Start());
    queue = thread.GetQueue();
    ASSERT_TRUE(Flush(queue));
    EXPECT_FALSE(queue->IsRetired());
  }
  // Joined: the worker's loop retires as its thread ends.
  EXPECT_TRUE(queue->IsRetired());
}

TEST_F(HXThreadTest, NeverStartedThreadIsSafeToStopAndDestroy) {
  TimerThread thread(&log_);
  EXPECT_EQ(thread.GetQueue(), nullptr);
  thread.Stop();
  thread.WaitForExit();
}

// The base worker alone: runs the loop until stopped and returns 0.
TEST_F(HXThreadTest, BaseWorkerRunsPostedWorkUntilStopped) {
  HXThread thread;
  ASSERT_TRUE(thread.Start());
  std::promise<bool> on_worker;
  thread.GetQueue()->Post([&] { on_worker.set_value(thread.GetQueue()->IsCurrent()); });
  auto future = on_worker.get_future();
  ASSERT_EQ(future.wait_for(kGiveUp), std::future_status::ready);
  EXPECT_TRUE(future.get());
  thread.Stop();
  thread.WaitForExit();
  EXPECT_TRUE(thread.GetQueue()->IsRetired());
}

class CapturingLog : public HXLog {
 public:
  CapturingLog() : HXLog("capture") {}
  void Write(const char* text) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mText += text;
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mText;
  }

 private:
  std::mutex mMutex;
  std::string mText;
};

// Work on a daemon thread that raises is logged at the thread's boundary;
// the loop goes on with the next work, so the thread (and the process)
// lives on.
TEST_F(HXThreadTest, WorkThatRaisesIsLoggedAndTheLoopGoesOn) {
  CapturingLog log;
  HXThread thread;
  ASSERT_TRUE(thread.Start());
  RunLoop* queue = thread.GetQueue();
  queue->AddTimer(0, 0, [] { throw std::runtime_error("not an HX exception"); });
  ASSERT_TRUE(Flush(queue));
  // The work posted after a raising closure still runs.
  std::promise<void> later;
  queue->Post([] { throw HXException("Start time not set."); });
  queue->Post([&later] { later.set_value(); });
  auto future = later.get_future();
  ASSERT_EQ(future.wait_for(kGiveUp), std::future_status::ready);
  EXPECT_FALSE(queue->IsRetired());
  const std::string text = log.Text();
  EXPECT_NE(text.find("HXThread::ThreadWorker - HX Exception: Start time not set."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("HXThread::ThreadWorker - General exception."), std::string::npos) << text;
  thread.Stop();
  thread.WaitForExit();
  EXPECT_TRUE(queue->IsRetired());
}

// A worker whose own set-up raises ends its thread, logged; the process
// goes on and the object can be stopped and destroyed.
class FailingSetUpThread : public HXThread {
 public:
  ~FailingSetUpThread() override {
    Stop();
    WaitForExit();
  }

 protected:
  int32_t ThreadWorker() override { throw HXException("mInstance is invalid"); }
};

TEST_F(HXThreadTest, AWorkerWhoseSetUpRaisesEndsLoggedNotTheProcess) {
  CapturingLog log;
  FailingSetUpThread thread;
  ASSERT_TRUE(thread.Start());
  thread.WaitForExit();
  EXPECT_NE(log.Text().find("HXThread::ThreadWorker - HX Exception: mInstance is invalid."),
            std::string::npos)
      << log.Text();
}

class ExitingThread : public HXThread {
 public:
  using HXThread::Exit;
};

TEST(HXThreadDeathTest, ExitOnTheMainThreadIsAProgrammingError) {
  EXPECT_DEATH(ExitingThread::Exit(), "HXThread::Exit: !OnMainThread\\(\\)");
}

}  // namespace
