#include "library/mfc/COleDateTimeSpan.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr double kSecond = 1.0 / 86400.0;

struct SpanCase {
  const char* name;
  double days;
  int32_t whole_days;
  int32_t hours;
  int32_t minutes;
  int32_t seconds;
  double total_minutes;
  double total_seconds;
};

const SpanCase kSpanCases[] = {
    {"zero", 0.0, 0, 0, 0, 0, 0, 0},
    {"day and a half", 1.5, 1, 12, 0, 0, 2160, 129600},
    {"59.6 seconds", 59.6 * kSecond, 0, 0, 0, 59, 0, 59},
    // The half-second bias carries 59.9999 s into a whole minute, and the
    // seconds wrap to 0 rather than showing 60.
    {"59.9999 seconds", 59.9999 * kSecond, 0, 0, 1, 0, 0, 59},
    // The bias is added before cutting toward zero, whatever the sign.
    {"minus a day and a half", -1.5, -1, -11, 0, 0, -2160, -129600},
    {"one hour", 1.0 / 24.0, 0, 1, 0, 0, 60, 3600},
    {"2 h 3 min 4 s", (2 * 3600 + 3 * 60 + 4) * kSecond, 0, 2, 3, 4, 123, 7384},
};

TEST(COleDateTimeSpanTest, ComponentsAndTotals) {
  for (const SpanCase& c : kSpanCases) {
    SCOPED_TRACE(c.name);
    COleDateTimeSpan span(c.days);
    EXPECT_EQ(span.GetDays(), c.whole_days);
    EXPECT_EQ(span.GetHours(), c.hours);
    EXPECT_EQ(span.GetMinutes(), c.minutes);
    EXPECT_EQ(span.GetSeconds(), c.seconds);
    EXPECT_EQ(span.GetTotalMinutes(), c.total_minutes);
    EXPECT_EQ(span.GetTotalSeconds(), c.total_seconds);
  }
}

TEST(COleDateTimeSpanTest, DefaultIsZeroDays) {
  COleDateTimeSpan span;
  EXPECT_EQ(span.GetSpan(), 0.0);
  EXPECT_EQ(span.GetTotalSeconds(), 0.0);
}

TEST(COleDateTimeSpanTest, FieldConstructorAddsTheUnits) {
  COleDateTimeSpan span(1, 2, 3, 4);
  EXPECT_DOUBLE_EQ(span.GetSpan(), 1 + 2 / 24.0 + 3 / 1440.0 + 4 / 86400.0);
  EXPECT_EQ(span.GetDays(), 1);
  EXPECT_EQ(span.GetHours(), 2);
  EXPECT_EQ(span.GetMinutes(), 3);
  EXPECT_EQ(span.GetSeconds(), 4);
  EXPECT_EQ(span.GetTotalSeconds(), 93784);

  // Units out of range are simply summed.
  EXPECT_DOUBLE_EQ(COleDateTimeSpan(0, 36, 0, 0).GetSpan(), 1.5);
  EXPECT_DOUBLE_EQ(COleDateTimeSpan(0, 0, -90, 0).GetSpan(), -90 / 1440.0);
}

TEST(COleDateTimeSpanTest, CopyAndCompare) {
  COleDateTimeSpan a(0.25);
  COleDateTimeSpan b(a);
  COleDateTimeSpan c;
  c = a;
  EXPECT_EQ(b.GetSpan(), 0.25);
  EXPECT_EQ(c.GetSpan(), 0.25);
  c = c;  // Self-assignment keeps the count.
  EXPECT_EQ(c.GetSpan(), 0.25);

  COleDateTimeSpan shorter(-1.0);
  EXPECT_TRUE(shorter < a);
  EXPECT_FALSE(a < shorter);
  EXPECT_FALSE(a < b);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(shorter <= a);
  EXPECT_FALSE(a <= shorter);
}

// A whole number of seconds is rarely exact as a fraction of a day (11 s
// times 86400 comes back as 10.999999999999998); the totals must still count
// every whole second and minute, whatever the sign, and cut true fractions.
TEST(COleDateTimeSpanTest, TotalsCountWholeUnitsMadeFromSeconds) {
  for (int64_t seconds = -200000; seconds <= 200000; seconds += 7) {
    COleDateTimeSpan span(static_cast<double>(seconds) / 86400.0);
    ASSERT_EQ(span.GetTotalSeconds(), static_cast<double>(seconds)) << seconds;
    ASSERT_EQ(span.GetTotalMinutes(), static_cast<double>(seconds / 60)) << seconds;
  }
  EXPECT_EQ(COleDateTimeSpan(10.6 * kSecond).GetTotalSeconds(), 10);
  EXPECT_EQ(COleDateTimeSpan(-10.6 * kSecond).GetTotalSeconds(), -10);
  EXPECT_EQ(COleDateTimeSpan(119.5 * kSecond).GetTotalMinutes(), 1);
}

// Spans are read from cache files and server fields: nonsense there must give
// some number, never undefined behaviour (UBSan watches the casts).
TEST(COleDateTimeSpanTest, NonsenseCountsGiveNumbers) {
  COleDateTimeSpan nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(nan.GetDays(), 0);
  EXPECT_EQ(nan.GetHours(), 0);
  EXPECT_EQ(nan.GetMinutes(), 0);
  EXPECT_EQ(nan.GetSeconds(), 0);

  COleDateTimeSpan huge(1e300);
  EXPECT_EQ(huge.GetDays(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(huge.GetHours(), 0);
  EXPECT_EQ(COleDateTimeSpan(-1e300).GetDays(), std::numeric_limits<int32_t>::min());

  COleDateTimeSpan infinite(std::numeric_limits<double>::infinity());
  EXPECT_EQ(infinite.GetDays(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(infinite.GetSeconds(), 0);
}

}  // namespace
