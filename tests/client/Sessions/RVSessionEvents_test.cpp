#include "client/Sessions/RVSessionEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "library/hx/HXException.h"
#include "platform/time/caller_deadline.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/platform/time/run_loop_test_util.h"

namespace {

// The queue bound to this test's own loop, which the test runs when it
// chooses; callers come from a thread of their own.
class RVSessionEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = platform::RunLoop::Current();
    events_.Bind(loop_);
    events_.SetStartLimitSecondsForTesting(60);
  }

  // Calls Run from another thread under a caller deadline |deadline_seconds|
  // from now, moves the clock on by |advance_seconds| while the loop is not
  // run, then runs the loop. Returns Run's result.
  bool RunFromCallerWithDeadline(int64_t deadline_seconds,
                                 int64_t advance_seconds,
                                 RVSessionEvents::OnLateStart late) {
    std::atomic<bool> returned{false};
    bool result = true;
    std::thread caller([&] {
      platform::ScopedCallerDeadline deadline(
          platform::ScopedCallerDeadline::FromNow(deadline_seconds * 1'000'000));
      result = events_.Run(
          "test event", [this] { ++ran_; }, late);
      returned = true;
    });
    while (events_.PendingCount() == 0) {
      std::this_thread::yield();
    }
    clock_->AdvanceSeconds(static_cast<double>(advance_seconds));
    if (advance_seconds >= deadline_seconds) {
      // The caller sees its deadline pass while its event still waits.
      while (!returned) {
        std::this_thread::yield();
      }
    }
    while (!returned) {
      loop_->RunUntilIdle();
      std::this_thread::yield();
    }
    caller.join();
    loop_->RunUntilIdle();
    return result;
  }

  platform::ScopedManualClock clock_;
  platform::RunLoop* loop_ = nullptr;
  RVSessionEvents events_;
  int ran_ = 0;
};

TEST_F(RVSessionEventsTest, AnEventNotStartedByItsCallersDeadlineIsWithdrawnBeforeTheQueueLimit) {
  // 5 s of patience against the queue's 60: the caller's limit holds.
  EXPECT_FALSE(RunFromCallerWithDeadline(5, 6, RVSessionEvents::OnLateStart::kWithdraw));
  EXPECT_EQ(ran_, 0);
}

TEST_F(RVSessionEventsTest, AnEventThatMustNotBeLostStillRunsAfterItsCallersDeadline) {
  EXPECT_FALSE(RunFromCallerWithDeadline(5, 6, RVSessionEvents::OnLateStart::kKeep));
  EXPECT_EQ(ran_, 1);
}

TEST_F(RVSessionEventsTest, AnEventStartedInsideItsCallersDeadlineRuns) {
  EXPECT_TRUE(RunFromCallerWithDeadline(5, 1, RVSessionEvents::OnLateStart::kWithdraw));
  EXPECT_EQ(ran_, 1);
}

// What an event raises reaches its caller on another thread, which reads it
// in its handler; the loop's thread keeps no hold on it meanwhile (under
// ThreadSanitizer a hold freed there, while the caller reads, is reported).
// Many turns: only now and then does the loop's thread let go last.
TEST(RVSessionEventsRaiseTest, WhatAnEventRaisesReachesItsCallerWhole) {
  ravelo_test::LoopThread manager;
  RVSessionEvents events;
  ASSERT_TRUE(manager.loop()->Post([&] { events.Bind(manager.loop()); }));
  ASSERT_TRUE(ravelo_test::Flush(manager.loop()));
  for (int turn = 0; turn < 2000; ++turn) {
    std::string message;
    try {
      events.Run(
          "raising event",
          [turn] { throw HXException(("refused " + std::to_string(turn)).c_str()); },
          RVSessionEvents::OnLateStart::kKeep);
    } catch (const HXException& e) {
      message = e.GetMessage().c_str();
    }
    EXPECT_EQ(message, "refused " + std::to_string(turn));
  }
}

}  // namespace
