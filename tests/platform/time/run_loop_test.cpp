/*
 * Checks RunLoop, the per-thread event loop. It holds posted closures, timers measured on the
 * installed clock and file descriptor sources polled for readiness, and runs them only on its own
 * thread when RunUntilIdle or Run drive it. Most cases use the fixture's manual clock and drive
 * the current thread's loop by hand. Others put a loop on a worker with LoopThread and wait on it
 * with Flush or with futures bounded by kGiveUp, so that a failure does not hang. Further cases
 * cover Stop from any thread, CPU use while idle, and the loop of a thread that has ended.
 */
#include "platform/time/run_loop.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/time/clock.h"
#include "tests/platform/time/run_loop_test_util.h"

namespace {

using platform::RunLoop;
using platform::TimerId;
using namespace std::chrono_literals;

// Microseconds per second, the unit of timer delays and of clock_->Advance.
constexpr int64_t kSecond = 1000000;
using ravelo_test::Flush;
using ravelo_test::kGiveUp;
using ravelo_test::LoopThread;

class RunLoopTest : public ::testing::Test {
 protected:
  // Installed for every fixture case, so timers wait for clock_->Advance instead of real time.
  platform::ScopedManualClock clock_;
};

TEST_F(RunLoopTest, PostedClosuresRunInOrderOnTheLoopOnly) {
  RunLoop* loop = RunLoop::Current();
  std::vector<int> ran;
  loop->Post([&] { ran.push_back(1); });
  loop->Post([&] {
    ran.push_back(2);
    // Posted from inside the loop: still queued, never run on this stack.
    loop->Post([&] { ran.push_back(4); });
    ran.push_back(3);
  });
  // Posting runs nothing at once; the work waits for the loop to be driven.
  EXPECT_TRUE(ran.empty());
  loop->RunUntilIdle();
  // 4 comes after 3: the closure posted while 2 was running went to the back of the queue.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

// A closure that raises: the exception leaves the loop to its caller, and
// the work queued behind it stays, in order, for the next run.
TEST_F(RunLoopTest, AClosureThatRaisesLosesNoOtherWork) {
  RunLoop* loop = RunLoop::Current();
  std::vector<int> ran;
  loop->Post([&] { ran.push_back(1); });
  loop->Post([] { throw std::runtime_error("raised"); });
  loop->Post([&] { ran.push_back(2); });
  loop->Post([&] { ran.push_back(3); });
  // The throw ends the run: 1 ran, and 2 and 3 are still queued.
  EXPECT_THROW(loop->RunUntilIdle(), std::runtime_error);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  loop->Post([&] { ran.push_back(4); });
  loop->RunUntilIdle();
  // The new closure 4 waits behind the two that survived.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(RunLoopTest, RepeatingTimersFireInVirtualTime) {
  RunLoop* loop = RunLoop::Current();
  // For each period: one microsecond short does not fire, the due instant fires once, the next
  // period fires again, and a cancelled timer stays silent.
  for (int64_t seconds : {1, 5, 60, 300}) {
    SCOPED_TRACE(seconds);
    int fired = 0;
    TimerId id = loop->AddTimer(seconds * kSecond, seconds * kSecond, [&] { ++fired; });
    ASSERT_NE(id, 0u);
    clock_->Advance(seconds * kSecond - 1);
    loop->RunUntilIdle();
    EXPECT_EQ(fired, 0);
    clock_->Advance(1);
    loop->RunUntilIdle();
    EXPECT_EQ(fired, 1);
    // Running again with no time passing must not fire it a second time.
    loop->RunUntilIdle();
    EXPECT_EQ(fired, 1);
    clock_->Advance(seconds * kSecond);
    loop->RunUntilIdle();
    EXPECT_EQ(fired, 2);
    loop->CancelTimer(id);
    clock_->Advance(seconds * kSecond);
    loop->RunUntilIdle();
    EXPECT_EQ(fired, 2);
  }
}

TEST_F(RunLoopTest, OneShotTimerFiresOnce) {
  RunLoop* loop = RunLoop::Current();
  int fired = 0;
  int fired_now = 0;
  loop->AddTimer(2 * kSecond, 0, [&] { ++fired; });
  loop->AddTimer(0, 0, [&] { ++fired_now; });
  loop->AddTimer(-5, -5, [&] { ++fired_now; });  // read as "now, once"
  loop->RunUntilIdle();
  EXPECT_EQ(fired_now, 2);
  EXPECT_EQ(fired, 0);
  // Two 10-second steps: the two-second one-shot fires in the first and not again in the second.
  clock_->Advance(10 * kSecond);
  loop->RunUntilIdle();
  clock_->Advance(10 * kSecond);
  loop->RunUntilIdle();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(fired_now, 2);
}

TEST_F(RunLoopTest, LateRepeatingTimerFiresOnceAndKeepsItsBeat) {
  RunLoop* loop = RunLoop::Current();
  int fired = 0;
  TimerId id = loop->AddTimer(kSecond, kSecond, [&] { ++fired; });
  clock_->Advance(60 * kSecond);  // 60 beats missed
  loop->RunUntilIdle();
  // The 60 missed beats collapse into a single firing.
  EXPECT_EQ(fired, 1);
  // The next beat is at 61 s, not 60.5 s + 1 s.
  clock_->Advance(kSecond / 2);
  loop->RunUntilIdle();
  EXPECT_EQ(fired, 1);
  clock_->Advance(kSecond / 2);
  loop->RunUntilIdle();
  EXPECT_EQ(fired, 2);
  loop->CancelTimer(id);
}

TEST_F(RunLoopTest, CallbacksMayCancelAndAddTimers) {
  RunLoop* loop = RunLoop::Current();
  std::vector<std::string> ran;
  TimerId self = 0;
  // A repeating timer that cancels itself in its own callback fires once.
  self = loop->AddTimer(kSecond, kSecond, [&] {
    ran.push_back("self");
    loop->CancelTimer(self);
  });
  TimerId victim = 0;
  loop->AddTimer(kSecond, 0, [&] {
    ran.push_back("killer");
    loop->CancelTimer(victim);
    loop->AddTimer(0, 0, [&] { ran.push_back("added"); });
  });
  // Added after killer with the same due time, so killer runs first and cancels it before its
  // turn.
  victim = loop->AddTimer(kSecond, 0, [&] { ran.push_back("victim"); });

  clock_->Advance(kSecond);
  loop->RunUntilIdle();
  // The zero-delay timer added by killer runs within the same RunUntilIdle.
  EXPECT_EQ(ran, (std::vector<std::string>{"self", "killer", "added"}));
  clock_->Advance(5 * kSecond);
  loop->RunUntilIdle();
  EXPECT_EQ(ran.size(), 3u);
  loop->CancelTimer(self);  // already gone: ignored
  // An id that was never handed out is ignored too.
  loop->CancelTimer(12345);
}

TEST_F(RunLoopTest, WorkAddedByCallbacksWaitsItsTurn) {
  // A zero-delay timer that re-adds itself, or a closure that re-posts
  // itself, must leave room for the other kind of work.
  RunLoop* loop = RunLoop::Current();
  int runs = 0;
  int runs_at_stop = -1;
  // Records how many timer runs came before the posted stop had its turn.
  auto stop = [&] {
    runs_at_stop = runs;
    loop->Stop();
  };
  std::function<void()> timer = [&] {
    if (++runs == 1)
      loop->Post(stop);
    if (runs < 1000)
      loop->AddTimer(0, 0, timer);
  };
  loop->AddTimer(0, 0, timer);
  loop->Run();
  // At most two: the posted stop ran after the first or second timer run, not after all 1000.
  EXPECT_LE(runs_at_stop, 2);
  // Stop left the remaining work queued; draining it finishes all 1000 runs.
  loop->RunUntilIdle();
  EXPECT_EQ(runs, 1000);

  runs = 0;
  std::function<void()> closure = [&] {
    if (++runs < 1000)
      loop->Post(closure);
  };
  loop->Post(closure);
  // Roles swapped: a closure that keeps posting itself must not starve a zero-delay timer.
  loop->AddTimer(0, 0, stop);
  loop->Run();
  EXPECT_LE(runs_at_stop, 2);
  loop->RunUntilIdle();
  EXPECT_EQ(runs, 1000);
}

TEST_F(RunLoopTest, TimerCancelledFromAnotherThreadNeverFires) {
  RunLoop* loop = RunLoop::Current();
  bool fired = false;
  TimerId id = loop->AddTimer(kSecond, 0, [&] { fired = true; });
  // The cancel finishes, through join, before the clock moves.
  std::thread([&] { loop->CancelTimer(id); }).join();
  clock_->Advance(2 * kSecond);
  loop->RunUntilIdle();
  EXPECT_FALSE(fired);
}

TEST_F(RunLoopTest, WorkerLoopWakesWhenTheClockAdvances) {
  LoopThread worker;
  for (int64_t seconds : {1, 5, 60, 300}) {
    SCOPED_TRACE(seconds);
    std::atomic<int> fired{0};
    auto first = std::make_shared<std::promise<void>>();
    auto first_done = first->get_future();
    // fired is atomic because the worker increments it while this thread reads it.
    TimerId id = worker.loop()->AddTimer(seconds * kSecond, seconds * kSecond, [&fired, first] {
      if (++fired == 1)
        first->set_value();
    });
    // Flush must succeed before the clock moves, so the worker has caught up before the timer is
    // due.
    ASSERT_TRUE(Flush(worker.loop()));
    EXPECT_EQ(fired, 0);
    // Only the clock's move can wake the worker for this one.
    clock_->Advance(seconds * kSecond);
    // Waits on a future, because the worker may be asleep and only the advance can wake it.
    ASSERT_EQ(first_done.wait_for(kGiveUp), std::future_status::ready);
    clock_->Advance(seconds * kSecond);
    ASSERT_TRUE(Flush(worker.loop()));
    EXPECT_EQ(fired, 2);
    worker.loop()->CancelTimer(id);
    ASSERT_TRUE(Flush(worker.loop()));
  }
}

TEST_F(RunLoopTest, PostFromAnotherThreadRunsOnTheWorker) {
  LoopThread worker;
  std::promise<std::thread::id> ran_on;
  EXPECT_TRUE(worker.loop()->Post([&] { ran_on.set_value(std::this_thread::get_id()); }));
  auto future = ran_on.get_future();
  ASSERT_EQ(future.wait_for(kGiveUp), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST_F(RunLoopTest, StopEndsRunFromAnyThread) {
  // On a thread of its own, so that a lost Stop shows as a failed step here
  // rather than as the test's time-out.
  std::atomic<int> steps_done{0};
  bool stopping_callback_ran = false;
  std::promise<RunLoop*> sleeping;
  std::future<RunLoop*> sleeping_loop = sleeping.get_future();
  std::thread worker([&] {
    RunLoop* loop = RunLoop::Current();
    // A stop that arrives before the loop runs is kept for the next Run.
    loop->Stop();
    loop->Run();
    steps_done = 1;

    // A stop from a callback ends Run once the work in hand has finished.
    loop->Post([&stopping_callback_ran, loop] {
      stopping_callback_ran = true;
      loop->Stop();
    });
    loop->Run();
    steps_done = 2;

    // A stop from another thread wakes the sleeping loop.
    sleeping.set_value(loop);
    loop->Run();
    steps_done = 3;
  });
  // A bounded wait: if step 1 or step 2 never returns, the worker never gets here.
  const bool reached_sleep = sleeping_loop.wait_for(kGiveUp) == std::future_status::ready;
  RunLoop* loop = reached_sleep ? sleeping_loop.get() : nullptr;
  if (loop != nullptr) {
    std::this_thread::sleep_for(20ms);  // Let it go to sleep; either way it must wake.
    loop->Stop();
    // Polls until the worker finishes step 3 or kGiveUp runs out.
    for (auto give_up = std::chrono::steady_clock::now() + kGiveUp;
         steps_done < 3 && std::chrono::steady_clock::now() < give_up;) {
      std::this_thread::sleep_for(1ms);
    }
  }
  const int steps = steps_done;
  if (steps < 3) {
    ADD_FAILURE() << "Run did not end after the stop of step " << steps + 1;
    // Keep stopping, so that the worker can be joined.
    while (loop != nullptr && steps_done < 3) {
      loop->Stop();
      std::this_thread::sleep_for(10ms);
    }
  }
  worker.join();
  EXPECT_EQ(3, steps);
  EXPECT_TRUE(stopping_callback_ran);
}

// CPU time the loop thread spends while it has nothing to do for a while:
// polling in a circle would burn all of it.
class RunLoopIdleTest : public ::testing::TestWithParam<bool> {};

TEST_P(RunLoopIdleTest, IdleLoopSleeps) {
  // With the parameter true a manual clock is installed, so that an idle loop is shown not to spin
  // under either clock.
  std::optional<platform::ScopedManualClock> manual;
  if (GetParam())
    manual.emplace();
  std::promise<RunLoop*> ready;
  std::atomic<int64_t> cpu_nanos{0};
  std::thread worker([&] {
    RunLoop* loop = RunLoop::Current();
    // A timer an hour away gives the loop something to wait for, with nothing falling due during
    // the case.
    loop->AddTimer(3600 * kSecond, 3600 * kSecond, [] {});
    ready.set_value(loop);
    timespec start, end;
    // CPU time of this thread only, so the main thread's sleep does not count.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    loop->Run();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    cpu_nanos = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
  });
  RunLoop* loop = ready.get_future().get();
  std::this_thread::sleep_for(150ms);
  loop->Stop();
  worker.join();
  // Under 30 ms of CPU in about 150 ms of wall time.
  EXPECT_LT(cpu_nanos.load(), 30 * 1000000LL);
}

INSTANTIATE_TEST_SUITE_P(RunLoop,
                         RunLoopIdleTest,
                         ::testing::Values(false, true),
                         [](const auto& info) {
                           // Names the two instances after the clock each one uses.
                           return std::string(info.param ? "ManualClock" : "SystemClock");
                         });

// No manual clock here, so the timer waits on the system clock.
TEST(RunLoopSystemClockTest, TimerFiresAfterItsRealDelay) {
  RunLoop* loop = RunLoop::Current();
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration fired_after{};
  // 20000 microseconds, that is 20 ms.
  loop->AddTimer(20000, 0, [&] {
    fired_after = std::chrono::steady_clock::now() - start;
    loop->Stop();
  });
  // A guard so that a lost timer fails instead of hanging.
  TimerId guard = loop->AddTimer(2 * kSecond, 0, [loop] { loop->Stop(); });
  loop->Run();
  loop->CancelTimer(guard);
  EXPECT_GE(fired_after, 20ms);
  EXPECT_LT(fired_after, 2s);
}

TEST_F(RunLoopTest, FdSourcesReportReadinessUntilRemoved) {
  RunLoop* loop = RunLoop::Current();
  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  int a_calls = 0, b_calls = 0;
  platform::SourceId a_id = 0, b_id = 0;
  a_id = loop->AddFd(a[0], POLLIN, [&](short revents) {
    ++a_calls;
    EXPECT_TRUE(revents & POLLIN);
    char c;
    EXPECT_EQ(read(a[0], &c, 1), 1);
    // Removing itself and a source that is also ready in this round.
    loop->RemoveFd(a_id);
    // b is ready in the same round, but it is removed before its turn, so its callback never runs.
    loop->RemoveFd(b_id);
  });
  b_id = loop->AddFd(b[0], POLLIN, [&](short) { ++b_calls; });
  ASSERT_NE(a_id, 0u);
  ASSERT_NE(b_id, 0u);

  // Nothing written yet, so neither source fires.
  loop->RunUntilIdle();
  EXPECT_EQ(a_calls, 0);
  ASSERT_EQ(write(a[1], "x", 1), 1);
  ASSERT_EQ(write(b[1], "y", 1), 1);
  loop->RunUntilIdle();
  EXPECT_EQ(a_calls, 1);
  EXPECT_EQ(b_calls, 0);
  ASSERT_EQ(write(a[1], "x", 1), 1);
  // a was removed, so new data on it calls nothing.
  loop->RunUntilIdle();
  EXPECT_EQ(a_calls, 1);
  for (int fd : {a[0], a[1], b[0], b[1]})
    close(fd);
}

TEST_F(RunLoopTest, FdSourceWakesASleepingLoop) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::promise<void> readable;
  std::promise<RunLoop*> ready;
  std::thread worker([&] {
    RunLoop* loop = RunLoop::Current();
    platform::SourceId id = 0;
    // Removes itself before stopping, so the descriptor is no longer watched when it is closed
    // below.
    id = loop->AddFd(fds[0], POLLIN, [&](short) {
      loop->RemoveFd(id);
      readable.set_value();
      loop->Stop();
    });
    ready.set_value(loop);
    loop->Run();
  });
  ready.get_future().get();
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(readable.get_future().wait_for(kGiveUp), std::future_status::ready);
  worker.join();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(RunLoopTest, LoopOfAnEndedThreadDropsWork) {
  auto pending = std::make_shared<int>(0);
  RunLoop* loop = nullptr;
  std::thread([&] {
    loop = RunLoop::Current();
    // Never run: the thread ends first. Its copy must be freed, not leaked.
    loop->Post([pending] {});
    loop->AddTimer(kSecond, kSecond, [pending] {});
  }).join();
  // When the thread ended, its loop was retired and the closure and timer still pending were
  // destroyed, releasing their copies of pending.
  EXPECT_TRUE(loop->IsRetired());
  EXPECT_EQ(pending.use_count(), 1);

  // A retired loop refuses new work: Post returns false, AddTimer returns 0, and the closures are
  // destroyed at once.
  EXPECT_FALSE(loop->Post([pending] {}));
  EXPECT_EQ(loop->AddTimer(0, 0, [pending] {}), 0u);
  // CancelTimer and Stop on a retired loop are accepted and change nothing.
  loop->CancelTimer(1);
  loop->Stop();
  EXPECT_EQ(pending.use_count(), 1);
}

TEST_F(RunLoopTest, EachThreadHasItsOwnLoop) {
  RunLoop* mine = RunLoop::Current();
  EXPECT_EQ(RunLoop::Current(), mine);
  EXPECT_TRUE(mine->IsCurrent());
  EXPECT_FALSE(mine->IsRetired());
  // WakeupError reports 0 on this loop.
  EXPECT_EQ(mine->WakeupError(), 0);
  RunLoop* other = nullptr;
  bool other_is_current = false;
  std::thread([&] {
    other = RunLoop::Current();
    other_is_current = other->IsCurrent();
  }).join();
  EXPECT_NE(other, mine);
  EXPECT_TRUE(other_is_current);
  // IsCurrent is true only on the loop's own thread.
  EXPECT_FALSE(other->IsCurrent());
}

}  // namespace
