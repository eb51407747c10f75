/*
 * Drives CElapsedTime against a manual clock held by the fixture, so readings move only when a
 * test advances the clock by a number of microseconds. The tests cover a stopwatch that was never
 * started or was stopped, which throws HXException and logs one line, and offsets given as minutes
 * and seconds. They also cover negative readings cut toward zero, millisecond totals that stay
 * exact past 32 bits, and seconds held at the edges of the int32 range.
 */
#include "client/Utilities/ElapsedTime.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "platform/time/clock.h"
#include "tests/support/captured_log.h"

namespace {

// The clock counts microseconds, so a second is a million ticks and a day is 86.4 billion, which
// needs 64 bits.
constexpr int64_t kSecond = 1000000;
constexpr int64_t kDay = 86400 * kSecond;
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

using RecordingLog = ravelo_test::CapturedLog;

class ElapsedTimeTest : public ::testing::Test {
 protected:
  // Report format and filter are process-wide. They are fixed here so the logged text matches the
  // exact line checked in StopRefusesReadingsUntilTheNextStart, and TearDown puts the saved format
  // back for later tests.
  void SetUp() override {
    saved_format_ = GetReportFormat();
    SetReportFormat(0);
    SetReportFilter(kDefaultReportFilter);
  }
  void TearDown() override { SetReportFormat(saved_format_); }

  // While this lives, the clock moves only by what Advance adds.
  platform::ScopedManualClock clock_;
  uint32_t saved_format_ = 0;
};

TEST_F(ElapsedTimeTest, NewStopwatchIsNotStarted) {
  CElapsedTime stopwatch;
  EXPECT_FALSE(stopwatch.IsStarted());
  EXPECT_THROW(stopwatch.GetTotalMilliSeconds(), HXException);
}

TEST_F(ElapsedTimeTest, ReadingsFollowTheClock) {
  const struct {
    int64_t micros;
    int64_t milliseconds;
    int32_t seconds;
  } cases[] = {
      {0, 0, 0},
      {999, 0, 0},
      {1000, 1, 0},
      {999999, 999, 0},
      {1999999, 1999, 1},
      {2000000, 2000, 2},
      {61 * kSecond, 61000, 61},
  };
  // A fresh stopwatch per case, so only the advance after Start counts. For example, 1999999
  // microseconds read as 1999 ms and 1 s, both truncated.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.micros);
    CElapsedTime stopwatch;
    stopwatch.Start();
    EXPECT_TRUE(stopwatch.IsStarted());
    clock_->Advance(c.micros);
    EXPECT_EQ(c.milliseconds, stopwatch.GetTotalMilliSeconds());
    EXPECT_EQ(c.seconds, stopwatch.GetTotalSeconds());
  }
}

TEST_F(ElapsedTimeTest, OffsetCountsFromTheStart) {
  CElapsedTime stopwatch;
  // Two minutes and five seconds: 2 * 60 + 5 = 125 seconds before the clock has moved at all.
  stopwatch.StartWithOffset(2, 5);
  EXPECT_TRUE(stopwatch.IsStarted());
  EXPECT_EQ(125, stopwatch.GetTotalSeconds());
  EXPECT_EQ(125000, stopwatch.GetTotalMilliSeconds());
  clock_->Advance(kSecond);
  EXPECT_EQ(126, stopwatch.GetTotalSeconds());

  // A plain start drops the offset.
  stopwatch.Start();
  EXPECT_EQ(0, stopwatch.GetTotalSeconds());
}

TEST_F(ElapsedTimeTest, NegativeReadingsCutTowardZero) {
  CElapsedTime stopwatch;
  // An offset of -2 s plus 1.5 s of clock gives -500 ms. That reads as 0 seconds, because the
  // division cuts toward zero rather than down to -1.
  stopwatch.StartWithOffset(0, -2);
  clock_->Advance(1500000);
  EXPECT_EQ(-500, stopwatch.GetTotalMilliSeconds());
  EXPECT_EQ(0, stopwatch.GetTotalSeconds());
  stopwatch.StartWithOffset(-1, 0);
  EXPECT_EQ(-60, stopwatch.GetTotalSeconds());
}

TEST_F(ElapsedTimeTest, StopRefusesReadingsUntilTheNextStart) {
  RecordingLog log;
  CElapsedTime stopwatch;
  stopwatch.StartWithOffset(1, 0);
  clock_->Advance(3 * kSecond);
  stopwatch.Stop();
  EXPECT_FALSE(stopwatch.IsStarted());
  try {
    stopwatch.GetTotalSeconds();
    ADD_FAILURE() << "nothing raised";
  } catch (const HXException& exception) {
    EXPECT_STREQ("Start time not set.", exception.GetMessageText());
  }
  // One log line, and it names GetTotalMilliSeconds even though GetTotalSeconds was called, so the
  // seconds reading goes through the millisecond one.
  ASSERT_EQ(1u, log.lines().size());
  EXPECT_EQ(0u, log.lines()[0].find(
                    "CElapsedTime::GetTotalMilliSeconds - Start time not set.\n\nFile "
                    "client/Utilities/ElapsedTime, Function CElapsedTime::GetTotalMilliSeconds, "
                    "Line "))
      << log.lines()[0];

  stopwatch.Start();
  clock_->Advance(kSecond);
  EXPECT_EQ(1, stopwatch.GetTotalSeconds());
}

TEST_F(ElapsedTimeTest, LongRunsDoNotWrap) {
  // 30 days is past the 24.8 days a 32-bit count of milliseconds holds.
  CElapsedTime stopwatch;
  stopwatch.Start();
  clock_->Advance(30 * kDay);
  EXPECT_EQ(30 * 86400 * int64_t{1000}, stopwatch.GetTotalMilliSeconds());
  EXPECT_EQ(30 * 86400, stopwatch.GetTotalSeconds());
}

TEST_F(ElapsedTimeTest, SecondsStopAtTheLargest32BitValue) {
  CElapsedTime stopwatch;
  // kMax32 / 60 minutes plus the remainder in seconds is exactly 2147483647 seconds. Advancing 10
  // s grows the 64-bit millisecond total while the seconds stay pinned.
  stopwatch.StartWithOffset(kMax32 / 60, kMax32 % 60);
  EXPECT_EQ(kMax32, stopwatch.GetTotalSeconds());
  clock_->Advance(10 * kSecond);
  EXPECT_EQ((int64_t{kMax32} + 10) * 1000, stopwatch.GetTotalMilliSeconds());
  EXPECT_EQ(kMax32, stopwatch.GetTotalSeconds());

  // An offset beyond the 32-bit range is held at its edge.
  stopwatch.StartWithOffset(kMax32, 0);
  // kMax32 minutes is about 60 times the range in seconds, yet the reading is clamped rather than
  // wrapped. The same holds at the negative end below.
  EXPECT_EQ(kMax32, stopwatch.GetTotalSeconds());
  stopwatch.StartWithOffset(std::numeric_limits<int32_t>::min(), 0);
  EXPECT_EQ(std::numeric_limits<int32_t>::min(), stopwatch.GetTotalSeconds());
}

}  // namespace
