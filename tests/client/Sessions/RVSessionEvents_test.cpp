#include "client/Sessions/RVSessionEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/time/caller_deadline.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"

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

// A submitted event comes to its turn on the loop: what it finds then
// decides whether it runs (a withdrawable event its caller gave up on, by
// deadline or by withdrawing, never runs; a kept one always does), and the
// caller hears the outcome after the event, on the loop, never before.
TEST_F(RVSessionEventsTest, ASubmittedEventRunsOrIsWithdrawnAsItFindsItsTurn) {
  using Late = RVSessionEvents::OnLateStart;
  using Outcome = RVSessionEvents::Outcome;
  struct Case {
    const char* name;
    Late late;
    int64_t deadline_seconds;  // from submission
    int64_t advance_seconds;   // before the loop runs
    bool withdrawn;
    bool raises;
    Outcome expected;
  };
  const Case cases[] = {
      {"in time", Late::kWithdraw, 5, 4, false, false, Outcome::kRan},
      {"past its deadline", Late::kWithdraw, 5, 5, false, false, Outcome::kWithdrawn},
      {"withdrawn by its caller", Late::kWithdraw, 5, 0, true, false, Outcome::kWithdrawn},
      {"kept past its deadline", Late::kKeep, 5, 6, false, false, Outcome::kRan},
      {"kept though withdrawn", Late::kKeep, 5, 0, true, false, Outcome::kRan},
      {"raises", Late::kWithdraw, 5, 0, false, true, Outcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    int64_t deadline_inside = 0;
    const int64_t deadline =
        platform::ScopedCallerDeadline::FromNow(c.deadline_seconds * 1'000'000);
    std::thread caller([&] {
      events_.Submit(
          "test event", deadline, c.late,
          [&] {
            deadline_inside = platform::CurrentCallerDeadline();
            seen.push_back("event");
            if (c.raises)
              throw std::runtime_error("raised");
          },
          [&](Outcome outcome) {
            EXPECT_TRUE(loop_->IsCurrent());
            EXPECT_EQ(outcome, c.expected);
            seen.push_back("done");
          },
          [&] { return c.withdrawn; });
    });
    caller.join();
    EXPECT_TRUE(seen.empty()) << "ran on the caller's thread";
    clock_->AdvanceSeconds(static_cast<double>(c.advance_seconds));
    loop_->RunUntilIdle();
    const bool ran = c.expected != Outcome::kWithdrawn;
    const std::vector<std::string> expected =
        ran ? std::vector<std::string>{"event", "done"} : std::vector<std::string>{"done"};
    EXPECT_EQ(seen, expected);
    if (ran) {
      EXPECT_EQ(deadline_inside, c.late == Late::kWithdraw ? deadline : platform::kNoDeadline);
    }
  }
}

// What a submitted event posts (a log-out's hand-over) is queued behind it,
// so a caller that submits its next event once told of the first finds the
// posted work done first.
TEST_F(RVSessionEventsTest, WorkASubmittedEventPostsRunsBeforeTheNextSubmittedOne) {
  std::vector<std::string> order;
  std::function<void()> submit_second = [&] {
    events_.Submit(
        "second", platform::kNoDeadline, RVSessionEvents::OnLateStart::kWithdraw,
        [&] { order.push_back("second"); }, nullptr);
  };
  events_.Submit(
      "first", platform::kNoDeadline, RVSessionEvents::OnLateStart::kKeep,
      [&] {
        order.push_back("first");
        events_.Post("posted", [&] { order.push_back("posted"); });
      },
      [&](RVSessionEvents::Outcome) { submit_second(); });
  loop_->RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "posted", "second"}));
}

}  // namespace
