/*
 * Tests broadcast delivery. A listener registers names with AddBroadcastObserver, and the static
 * PostBroadcast queues one BroadcastHandler call for each matching observation. That call runs
 * later on the run loop of the thread that registered the observation. RecordingListener keeps the
 * delivered names and threads under a mutex, because test threads read them while worker loops
 * write them. ObservingThread registers from inside its own worker and reports its thread id
 * through a promise, so a test waits on that future before posting. Each test drains the target
 * loop with Flush or RunUntilIdle before it checks what arrived.
 */
#include "library/hx/HXBroadcastListener.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "library/hx/HXThread.h"
#include "platform/time/run_loop.h"
#include "tests/platform/time/run_loop_test_util.h"

namespace {

using platform::RunLoop;
using ravelo_test::Flush;
using ravelo_test::kGiveUp;

// Two distinct names: neither matches the other, nor the prefix-sharing names posted in the
// exact-name test.
constexpr char kSendStatus[] = "com.halvex.ravelo.sendstatus";
constexpr char kReauthenticate[] = "com.halvex.ravelo.reauthenticate";

// Records deliveries on whatever thread they arrive.
class RecordingListener : public HXBroadcastListener {
 public:
  // Returns a copy, so the caller reads a snapshot without holding the lock while deliveries may
  // still append.
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNames;
  }
  // Also true when nothing has been delivered yet, which is why the tests check Names as well.
  bool AllOnThread(std::thread::id id) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto thread : mThreads) {
      if (thread != id)
        return false;
    }
    return true;
  }

 protected:
  // Runs on the observing loop's thread; the lock is needed because test threads read both vectors
  // at the same time.
  void BroadcastHandler(const CString& name) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mNames.push_back(name.c_str());
    mThreads.push_back(std::this_thread::get_id());
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mNames;
  std::vector<std::thread::id> mThreads;
};

// A worker thread that observes a broadcast on its own loop, as the
// status-report thread does.
class ObservingThread : public HXThread, public RecordingListener {
 public:
  // Only the pointer is kept, so the name must outlive the thread; the tests pass string-literal
  // constants.
  explicit ObservingThread(const char* name) : mName(name) {}
  // Stops and joins before the members go, so the worker never touches mName or mSetUp after
  // destruction.
  ~ObservingThread() override {
    Stop();
    WaitForExit();
  }
  // A promise yields its future only once, so SetUp may be called at most once per object.
  std::future<std::thread::id> SetUp() { return mSetUp.get_future(); }

 protected:
  // Registering here binds the observation to this worker's loop, not to the test thread's.
  // set_value comes after the registration, so a ready future means any later broadcast will be
  // seen. The base worker then runs the loop.
  int32_t ThreadWorker() override {
    AddBroadcastObserver(mName);
    mSetUp.set_value(std::this_thread::get_id());
    return HXThread::ThreadWorker();
  }

 private:
  const char* mName;
  std::promise<std::thread::id> mSetUp;
};

// One post reaches both observers of the same name, and each delivery runs on the thread that
// registered it.
TEST(HXBroadcastListenerTest, EachObserverHearsOnItsOwnThread) {
  ObservingThread first(kSendStatus), second(kSendStatus);
  auto first_set_up = first.SetUp();
  auto second_set_up = second.SetUp();
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  ASSERT_EQ(first_set_up.wait_for(kGiveUp), std::future_status::ready);
  ASSERT_EQ(second_set_up.wait_for(kGiveUp), std::future_status::ready);

  HXBroadcastListener::PostBroadcast(kSendStatus);
  // Flushing each queue waits until the delivery posted to it has run.
  ASSERT_TRUE(Flush(first.GetQueue()));
  ASSERT_TRUE(Flush(second.GetQueue()));
  EXPECT_EQ(first.Names(), std::vector<std::string>{kSendStatus});
  EXPECT_EQ(second.Names(), std::vector<std::string>{kSendStatus});
  // get() still works here because the futures were only waited on, not consumed.
  EXPECT_TRUE(first.AllOnThread(first_set_up.get()));
  EXPECT_TRUE(second.AllOnThread(second_set_up.get()));
}

TEST(HXBroadcastListenerTest, BroadcastToABusyThreadArrivesAfterwards) {
  ObservingThread thread(kSendStatus);
  auto set_up = thread.SetUp();
  ASSERT_TRUE(thread.Start());
  ASSERT_EQ(set_up.wait_for(kGiveUp), std::future_status::ready);

  // busy shows that the worker is inside the blocking closure; release lets that closure finish,
  // and the queued delivery must wait behind it.
  std::promise<void> busy, release;
  thread.GetQueue()->Post([&] {
    busy.set_value();
    release.get_future().wait();
  });
  busy.get_future().wait();
  HXBroadcastListener::PostBroadcast(kSendStatus);  // does not wait for the observer
  // The worker is still blocked, so no name can have been recorded yet.
  EXPECT_TRUE(thread.Names().empty());
  release.set_value();
  // After release, Flush drains the blocking closure and then the delivery queued behind it.
  ASSERT_TRUE(Flush(thread.GetQueue()));
  EXPECT_EQ(thread.Names(), std::vector<std::string>{kSendStatus});
}

TEST(HXBroadcastListenerTest, DeliversPerObservationAndByExactName) {
  RecordingListener listener;
  // The same name registered twice gives two deliveries per post; all of them run on the test
  // thread's own loop.
  listener.AddBroadcastObserver(kSendStatus);
  listener.AddBroadcastObserver(kSendStatus);
  listener.AddBroadcastObserver(kReauthenticate);
  listener.AddBroadcastObserver(nullptr);  // ignored

  HXBroadcastListener::PostBroadcast(kSendStatus);
  EXPECT_TRUE(listener.Names().empty());  // never on the poster's stack
  RunLoop::Current()->RunUntilIdle();
  EXPECT_EQ(listener.Names(), (std::vector<std::string>{kSendStatus, kSendStatus}));

  // A longer name sharing the prefix, the bare prefix and a null name all fail to match, so the
  // count stays at the two from before.
  HXBroadcastListener::PostBroadcast("com.halvex.ravelo.inactivitywarning");
  HXBroadcastListener::PostBroadcast("com.halvex.ravelo.");
  HXBroadcastListener::PostBroadcast(nullptr);
  RunLoop::Current()->RunUntilIdle();
  EXPECT_EQ(listener.Names().size(), 2u);

  HXBroadcastListener::PostBroadcast(kReauthenticate);
  RunLoop::Current()->RunUntilIdle();
  EXPECT_EQ(listener.Names().back(), kReauthenticate);
}

// Counts deliveries into a counter that outlives it.
class CountingListener : public HXBroadcastListener {
 public:
  // The counter is shared so that its value can still be read after the listener is freed.
  explicit CountingListener(std::shared_ptr<std::atomic<int>> heard) : mHeard(std::move(heard)) {}

 protected:
  void BroadcastHandler(const CString& /*name*/) override { ++*mHeard; }

 private:
  std::shared_ptr<std::atomic<int>> mHeard;
};

// One delivery is still queued when the listener is destroyed. Running the loop must drop it
// instead of calling into freed memory, so the count stays at 1.
TEST(HXBroadcastListenerTest, DestroyedListenerHearsNothingMore) {
  auto heard = std::make_shared<std::atomic<int>>(0);
  auto listener = std::make_unique<CountingListener>(heard);
  listener->AddBroadcastObserver(kSendStatus);
  HXBroadcastListener::PostBroadcast(kSendStatus);
  RunLoop::Current()->RunUntilIdle();
  ASSERT_EQ(1, heard->load());  // It was listening.

  HXBroadcastListener::PostBroadcast(kSendStatus);  // Queued, not yet delivered.
  listener.reset();
  HXBroadcastListener::PostBroadcast(kSendStatus);
  RunLoop::Current()->RunUntilIdle();  // Must not reach the freed listener.
  EXPECT_EQ(1, heard->load());
}

// A listener that does not override BroadcastHandler dies on an assertion once a matching
// broadcast is delivered. The death test runs this body in a child process.
TEST(HXBroadcastListenerDeathTest, UnhandledBroadcastIsAProgrammingError) {
  EXPECT_DEATH(
      {
        HXBroadcastListener listener;
        listener.AddBroadcastObserver(kSendStatus);
        HXBroadcastListener::PostBroadcast(kSendStatus);
        RunLoop::Current()->RunUntilIdle();
      },
      "Assertion failed: HXBroadcastListener::BroadcastHandler");
}

}  // namespace
