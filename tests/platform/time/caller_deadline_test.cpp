/*
 * Checks the per-thread caller deadline. ScopedCallerDeadline sets it for the life of a scope, and
 * nested scopes can only make it earlier. CallerMicrosLeft counts down with the installed clock
 * and stops at zero, and kNoDeadline stands both for the lack of a deadline and for a FromNow
 * whose sum would overflow.
 */
#include "platform/time/caller_deadline.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/time/clock.h"

namespace {

using platform::CallerMicrosLeft;
using platform::CurrentCallerDeadline;
using platform::kNoDeadline;
using platform::ScopedCallerDeadline;

TEST(CallerDeadlineTest, NoScopeMeansNoDeadline) {
  EXPECT_EQ(CurrentCallerDeadline(), kNoDeadline);
  EXPECT_EQ(CallerMicrosLeft(), kNoDeadline);
}

TEST(CallerDeadlineTest, AnInnerScopeOnlyBringsTheDeadlineNearer) {
  platform::ScopedManualClock clock;
  const int64_t now = platform::GetClock().MonotonicMicros();
  {
    ScopedCallerDeadline outer(now + 10'000'000);
    EXPECT_EQ(CurrentCallerDeadline(), now + 10'000'000);
    {
      // A callee that would wait longer than its caller is held to the caller.
      ScopedCallerDeadline later(now + 60'000'000);
      EXPECT_EQ(CurrentCallerDeadline(), now + 10'000'000);
      // kNoDeadline nested inside a deadline leaves the outer one in force.
      ScopedCallerDeadline none(kNoDeadline);
      EXPECT_EQ(CurrentCallerDeadline(), now + 10'000'000);
      ScopedCallerDeadline sooner(now + 2'000'000);
      EXPECT_EQ(CurrentCallerDeadline(), now + 2'000'000);
    }
    EXPECT_EQ(CurrentCallerDeadline(), now + 10'000'000);
  }
  EXPECT_EQ(CurrentCallerDeadline(), kNoDeadline);
}

TEST(CallerDeadlineTest, TimeLeftFollowsTheClockAndStopsAtZero) {
  platform::ScopedManualClock clock;
  // FromNow adds 5 s to the manual clock's current monotonic time.
  ScopedCallerDeadline deadline(ScopedCallerDeadline::FromNow(5'000'000));
  EXPECT_EQ(CallerMicrosLeft(), 5'000'000);
  clock->AdvanceSeconds(3);
  EXPECT_EQ(CallerMicrosLeft(), 2'000'000);
  clock->AdvanceSeconds(3);
  // Six seconds have passed against a five-second deadline, and the result is clamped to 0 rather
  // than minus one second.
  EXPECT_EQ(CallerMicrosLeft(), 0);
}

TEST(CallerDeadlineTest, ALimitTooLargeToAddIsNoLimit) {
  EXPECT_EQ(ScopedCallerDeadline::FromNow(kNoDeadline), kNoDeadline);
  // Adding either value to the current time would overflow, so the result is kNoDeadline.
  EXPECT_EQ(ScopedCallerDeadline::FromNow(kNoDeadline - 1), kNoDeadline);
}

TEST(CallerDeadlineTest, EachThreadHasItsOwn) {
  ScopedCallerDeadline mine(1234);
  int64_t seen_there = 0;
  // A new thread starts with no deadline, whatever this thread has set.
  std::thread other([&] { seen_there = CurrentCallerDeadline(); });
  other.join();
  EXPECT_EQ(seen_there, kNoDeadline);
  EXPECT_EQ(CurrentCallerDeadline(), 1234);
}

}  // namespace
