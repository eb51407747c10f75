#include "client/Sessions/RVSessionEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// The end of an event: the hook (where the manager publishes its snapshot)
// runs once, when the outermost event on the thread ends, before the caller
// hears the event ended, and before what the event put off to its end (the
// broadcasts announcing its change).
class EventEndTest : public RVSessionEventsTest {
 protected:
  void SetUp() override {
    RVSessionEventsTest::SetUp();
    events_.SetEventEndHook([this] { Note("end"); });
  }
  // What happened, in order; written on the loop's thread and read once
  // the caller has joined it or the loop is idle.
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(what);
  }
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }

  // An event that notes itself, runs a nested event, puts a note off to its
  // end and notes once more.
  std::function<void()> Nested() {
    return [this] {
      Note("event");
      events_.Run(
          "inner", [this] { Note("inner"); }, RVSessionEvents::OnLateStart::kKeep);
      RVSessionEvents::AtEventEnd([this] { Note("announced"); });
      Note("event again");
    };
  }

  std::mutex mutex_;
  std::vector<std::string> notes_;
};

TEST_F(EventEndTest, EachWayAnEventRunsEndsItOnceThenAnnouncesIt) {
  const std::vector<std::string> expected = {"event", "inner", "event again", "end", "announced"};
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"run on the loop's thread",
       [this] { events_.Run("outer", Nested(), RVSessionEvents::OnLateStart::kKeep); }},
      {"posted",
       [this] {
         events_.Post("outer", Nested());
         loop_->RunUntilIdle();
       }},
      {"a scope of work on the loop (a tick)",
       [this] {
         RVSessionEvents::EventScope scope(events_);
         Nested()();
       }},
      {"run from another thread, waited for",
       [this] {
         std::atomic<bool> returned{false};
         std::thread caller([&] {
           EXPECT_TRUE(events_.Run("outer", Nested(), RVSessionEvents::OnLateStart::kKeep));
           // The caller hears of the end only once the hook has run.
           Note("caller told");
           returned = true;
         });
         while (!returned) {
           loop_->RunUntilIdle();
           std::this_thread::yield();
         }
         caller.join();
       }},
  };
  for (const Case& c : cases) {
    notes_.clear();
    c.run();
    std::vector<std::string> want = expected;
    if (std::string(c.name) == "run from another thread, waited for") {
      want.push_back("caller told");
    }
    EXPECT_EQ(Notes(), want) << c.name;
  }
}

TEST_F(EventEndTest, AnEventThatRaisesStillEndsAndOutsideAnEventNothingIsPutOff) {
  EXPECT_FALSE(RVSessionEvents::InEvent());
  RVSessionEvents::AtEventEnd([this] { Note("at once"); });
  EXPECT_EQ(Notes(), std::vector<std::string>{"at once"});

  notes_.clear();
  EXPECT_THROW(events_.Run(
                   "raises",
                   [this] {
                     EXPECT_TRUE(RVSessionEvents::InEvent());
                     RVSessionEvents::AtEventEnd([this] { Note("announced"); });
                     throw std::runtime_error("the event failed halfway");
                   },
                   RVSessionEvents::OnLateStart::kKeep),
               std::runtime_error);
  // Its half-made change is published and announced all the same.
  EXPECT_EQ(Notes(), (std::vector<std::string>{"end", "announced"}));
  EXPECT_FALSE(RVSessionEvents::InEvent());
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
