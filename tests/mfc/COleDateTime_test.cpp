#include "library/mfc/COleDateTime.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/time/clock.h"
#include "tests/support/local_time.h"

namespace {

constexpr double kSecond = 1.0 / 86400.0;

// Puts the process in another time zone for the life of the object, the way
// an administrator changing the system zone would.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ"))
      old_ = std::string(old);
    Set(zone);
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // No tzset here: the class under test must notice the change by itself.
  void Set(const char* zone) { setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> old_;
};

struct Fields {
  int32_t year, month, day, hour, minute, second;
};

void ExpectFields(const COleDateTime& date, const Fields& f) {
  EXPECT_EQ(date.GetYear(), f.year);
  EXPECT_EQ(date.GetMonth(), f.month);
  EXPECT_EQ(date.GetDay(), f.day);
  EXPECT_EQ(date.GetHour(), f.hour);
  EXPECT_EQ(date.GetMinute(), f.minute);
  EXPECT_EQ(date.GetSecond(), f.second);
}

COleDateTime Make(const Fields& f) {
  return COleDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// The cases that must hold in any zone, run in UTC, two zones with daylight
// saving time and one whose 1899 offset was not a whole number of minutes
// (local mean time +05:41:16), which catches OLE dates taken from epoch
// seconds instead of calendar fields.
class COleDateTimeZoneTest : public testing::TestWithParam<const char*> {
 protected:
  ScopedTimeZone zone_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(
    Zones,
    COleDateTimeZoneTest,
    testing::Values("UTC", "Europe/Berlin", "America/New_York", "Asia/Kathmandu"),
    [](const testing::TestParamInfo<const char*>& info) {
      std::string name = info.param;
      for (char& c : name)
        if (c == '/')
          c = '_';
      return name;
    });

TEST_P(COleDateTimeZoneTest, DefaultIsTheBaseDate) {
  COleDateTime date;
  EXPECT_EQ(static_cast<double>(date), 0.0);
  EXPECT_EQ(date.Format("%Y-%m-%d %H:%M:%S"), "1899-12-30 00:00:00");
  EXPECT_EQ(date, COleDateTime(1899, 12, 30, 0, 0, 0));
  EXPECT_EQ(date, COleDateTime(0.0));
}

struct OleCase {
  double ole;
  Fields fields;
};

const OleCase kOleCases[] = {
    {0.0, {1899, 12, 30, 0, 0, 0}},
    {1.5, {1899, 12, 31, 12, 0, 0}},
    {-0.5, {1899, 12, 29, 12, 0, 0}},
    // The fraction counts forward from the earlier day.
    {-1.25, {1899, 12, 28, 18, 0, 0}},
    {2.0, {1900, 1, 1, 0, 0, 0}},
    // 1900 is no leap year.
    {60.0, {1900, 2, 28, 0, 0, 0}},
    {61.0, {1900, 3, 1, 0, 0, 0}},
    {18415.75, {1950, 6, 1, 18, 0, 0}},
    {45488.5625, {2024, 7, 15, 13, 30, 0}},
    {45658.375, {2025, 1, 1, 9, 0, 0}},
};

TEST_P(COleDateTimeZoneTest, OleDatesRoundTrip) {
  for (const OleCase& c : kOleCases) {
    SCOPED_TRACE(testing::Message() << "OLE date " << c.ole);
    COleDateTime date;
    date = c.ole;
    ExpectFields(date, c.fields);
    EXPECT_NEAR(static_cast<double>(date), c.ole, 1e-9);

    COleDateTime from_fields = Make(c.fields);
    EXPECT_EQ(from_fields, date);
    EXPECT_NEAR(static_cast<double>(from_fields), c.ole, 1e-9);
    EXPECT_EQ(COleDateTime(c.ole), date);
  }
}

// Dates travel through the cache files as OLE dates: every whole second of a
// day must come back as the same instant, not a hair early (which would read
// one second less). The one exception is the second pass of an hour the
// clock repeats, which reads as the first: the same on the clock, an hour
// earlier.
TEST_P(COleDateTimeZoneTest, WholeSecondsSurviveTheOleRoundTrip) {
  const Fields days[] = {{1899, 12, 31, 0, 0, 0},
                         {1950, 6, 1, 0, 0, 0},
                         {2024, 3, 31, 0, 0, 0},
                         {2024, 11, 3, 0, 0, 0},
                         {2090, 12, 31, 0, 0, 0}};
  for (const Fields& day : days) {
    for (int32_t second = 0; second < 86400; second += 37) {
      COleDateTime date(day.year, day.month, day.day, 0, 0, second);
      COleDateTime back;
      back = static_cast<double>(date);
      const double ahead = (date - back).GetSpan() * 86400.0;
      ASSERT_TRUE(back == date || std::fabs(ahead - 3600.0) < 1e-3)
          << day.year << "-" << day.month << "-" << day.day << " +" << second << " s";
      ASSERT_EQ(back.Format("%Y-%m-%d %H:%M:%S"), date.Format("%Y-%m-%d %H:%M:%S"));
    }
  }
}

TEST_P(COleDateTimeZoneTest, OneAndAHalfIsExact) {
  COleDateTime date;
  date = 1.5;
  EXPECT_EQ(date.Format("%Y-%m-%d %H:%M:%S"), "1899-12-31 12:00:00");
  EXPECT_EQ(static_cast<double>(date), 1.5);
}

TEST_P(COleDateTimeZoneTest, SecondsAreCutNotRounded) {
  // 10:00:59.9 on days after and before 1970 (negative epoch seconds).
  for (Fields f : {Fields{2024, 5, 6, 10, 0, 59}, Fields{1950, 6, 1, 10, 0, 59}}) {
    SCOPED_TRACE(f.year);
    COleDateTime date = Make(f);
    date = static_cast<double>(date) + 0.9 * kSecond;
    ExpectFields(date, f);
    EXPECT_EQ(date.Format("%H:%M:%S"), "10:00:59");
  }
}

TEST_P(COleDateTimeZoneTest, DayOfWeekAndOfYear) {
  struct Case {
    Fields fields;
    int32_t day_of_week;
    int32_t day_of_year;
  };
  const Case cases[] = {
      {{2024, 5, 5, 23, 59, 59}, 1, 126},  // Sunday
      {{2024, 5, 6, 0, 0, 0}, 2, 127},     // Monday
      {{2024, 5, 11, 12, 0, 0}, 7, 132},   // Saturday
      {{1899, 12, 30, 0, 0, 0}, 7, 364},   // Saturday
      {{1899, 12, 31, 0, 0, 0}, 1, 365},   // Sunday
      {{2024, 1, 1, 0, 0, 0}, 2, 1},      {{2024, 12, 31, 0, 0, 0}, 3, 366},
      {{2023, 12, 31, 0, 0, 0}, 1, 365},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.fields.year << "-" << c.fields.month << "-" << c.fields.day);
    COleDateTime date = Make(c.fields);
    EXPECT_EQ(date.GetDayOfWeek(), c.day_of_week);
    EXPECT_EQ(date.GetDayOfYear(), c.day_of_year);
  }
}

// All the fields from one reading are the six getters' answers, on either
// side of the year's two clock changes and at the day's edges.
TEST_P(COleDateTimeZoneTest, LocalFieldsAreTheGettersAnswers) {
  const Fields cases[] = {
      {2024, 3, 10, 1, 59, 59},   {2024, 3, 10, 3, 0, 0},   {2024, 3, 31, 1, 30, 0},
      {2024, 3, 31, 3, 30, 0},    {2024, 10, 27, 2, 30, 0}, {2024, 11, 3, 1, 30, 0},
      {2024, 12, 31, 23, 59, 59}, {1899, 12, 30, 0, 0, 0},  {2038, 1, 19, 3, 14, 8},
  };
  for (const Fields& f : cases) {
    const COleDateTime date = Make(f);
    SCOPED_TRACE(testing::Message() << f.year << "-" << f.month << "-" << f.day << " " << f.hour);
    const COleDateTime::LocalFields fields = date.GetLocalFields();
    EXPECT_EQ(fields.year, date.GetYear());
    EXPECT_EQ(fields.month, date.GetMonth());
    EXPECT_EQ(fields.day, date.GetDay());
    EXPECT_EQ(fields.hour, date.GetHour());
    EXPECT_EQ(fields.minute, date.GetMinute());
    EXPECT_EQ(fields.second, date.GetSecond());
  }
}

TEST_P(COleDateTimeZoneTest, FormatsInUse) {
  COleDateTime date(2024, 5, 6, 9, 5, 7);
  struct Case {
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {"%Y-%m-%d %H:%M:%S", "2024-05-06 09:05:07"},
      {"%#I:%M %p", "09:05 AM"},
      {"%#d/%m %H:%M", "06/05 09:05"},
      {"\n%A, %B %#d  %#I:%M %p", "\nMonday, May 06  09:05 AM"},
      {"%j %w", "127 1"},
      {"%#", "%"},
      // Empty results cannot be told from failure.
      {"", "Invalid Time"},
      {"%p", "AM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(date.Format(c.format), c.expected);
  }
  EXPECT_EQ(COleDateTime(2024, 5, 6, 21, 5, 7).Format("%#I:%M %p"), "09:05 PM");
}

TEST_P(COleDateTimeZoneTest, FormatResultMustFitIn1023Bytes) {
  COleDateTime date(2024, 5, 6, 9, 5, 7);
  // 1019 bytes of text and a four-digit year: exactly 1023 bytes.
  std::string fits = std::string(1019, 'x') + "%Y";
  CString result = date.Format(fits.c_str());
  EXPECT_EQ(result.GetLength(), 1023);
  EXPECT_EQ(result.Right(4), "2024");

  std::string too_long = std::string(1020, 'x') + "%Y";
  EXPECT_EQ(date.Format(too_long.c_str()), "Invalid Time");
  std::string expands = "";
  for (int i = 0; i < 300; ++i)
    expands += "%Y";
  EXPECT_EQ(date.Format(expands.c_str()), "Invalid Time");
}

TEST_P(COleDateTimeZoneTest, AssignmentAndSelfAssignment) {
  COleDateTime date(2024, 5, 6, 9, 5, 7);
  COleDateTime copy(date);
  EXPECT_EQ(copy, date);

  COleDateTime& alias = date;
  date = alias;
  ExpectFields(date, {2024, 5, 6, 9, 5, 7});
  EXPECT_EQ(date, copy);

  COleDateTime other;
  other = date;
  EXPECT_EQ(other, date);
  EXPECT_EQ(date.SetDateTime(2001, 2, 3, 4, 5, 6), 0);
  ExpectFields(date, {2001, 2, 3, 4, 5, 6});
  ExpectFields(other, {2024, 5, 6, 9, 5, 7});
}

TEST_P(COleDateTimeZoneTest, Comparisons) {
  COleDateTime early(2024, 5, 6, 9, 0, 0);
  COleDateTime late(2024, 5, 6, 9, 0, 1);
  COleDateTime same(early);
  EXPECT_TRUE(early == same);
  EXPECT_FALSE(early == late);
  EXPECT_TRUE(early < late);
  EXPECT_FALSE(late < early);
  EXPECT_FALSE(early < same);
  EXPECT_TRUE(late > early);
  EXPECT_FALSE(early > late);
  EXPECT_FALSE(early > same);
  EXPECT_TRUE(early <= same);
  EXPECT_TRUE(early <= late);
  EXPECT_FALSE(late <= early);
  EXPECT_TRUE(early >= same);
  EXPECT_TRUE(late >= early);
  EXPECT_FALSE(early >= late);
}

TEST_P(COleDateTimeZoneTest, DifferenceAndAddition) {
  COleDateTime start(2024, 1, 15, 8, 0, 0);
  COleDateTime end(2024, 1, 16, 20, 0, 0);
  EXPECT_DOUBLE_EQ((end - start).GetSpan(), 1.5);
  EXPECT_DOUBLE_EQ((start - end).GetSpan(), -1.5);

  EXPECT_EQ(start + COleDateTimeSpan(1.5), end);
  EXPECT_EQ(start + COleDateTimeSpan(1, 2, 3, 4), COleDateTime(2024, 1, 16, 10, 3, 4));
  // Finer than a second is rounded away, not carried into the date.
  EXPECT_EQ(start + COleDateTimeSpan(10.4 * kSecond), COleDateTime(2024, 1, 15, 8, 0, 10));
  // Month and year ends are crossed by the calendar.
  EXPECT_EQ(COleDateTime(2023, 12, 31, 23, 0, 0) + COleDateTimeSpan(0, 2, 0, 0),
            COleDateTime(2024, 1, 1, 1, 0, 0));
  EXPECT_EQ(COleDateTime(2024, 2, 28, 12, 0, 0) + COleDateTimeSpan(1.0),
            COleDateTime(2024, 2, 29, 12, 0, 0));

  COleDateTime moving = start;
  COleDateTime& returned = (moving += COleDateTimeSpan(0, 0, 30, 0));
  EXPECT_EQ(&returned, &moving);
  EXPECT_EQ(moving, COleDateTime(2024, 1, 15, 8, 30, 0));
}

TEST_P(COleDateTimeZoneTest, NegativeSpansMoveExactlyByThemselves) {
  // -1.5 days: one calendar day back, then twelve hours.
  COleDateTime start(2024, 1, 15, 8, 0, 0);
  EXPECT_EQ(start + COleDateTimeSpan(-1.5), COleDateTime(2024, 1, 13, 20, 0, 0));
}

// Date plus a span of signed seconds, stepped in whole calendar days and then
// elapsed seconds, in a zone whose autumn change (2024-10-27, 03:00 CEST
// becomes 02:00 CET) falls inside the table.
TEST(COleDateTimeTest, SignedSpansMoveByThemselves) {
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    Fields from;
    double seconds;
    const char* expected;  // "%Y-%m-%d %H:%M:%S %Z"
  };
  const Case cases[] = {
      {{2024, 1, 15, 12, 0, 0}, -600, "2024-01-15 11:50:00 CET"},
      {{2024, 1, 15, 12, 0, 0}, -90, "2024-01-15 11:58:30 CET"},
      {{2024, 1, 15, 12, 0, 0}, -1, "2024-01-15 11:59:59 CET"},
      {{2024, 1, 15, 12, 0, 0}, 1, "2024-01-15 12:00:01 CET"},
      {{2024, 1, 15, 12, 0, 0}, 90, "2024-01-15 12:01:30 CET"},
      {{2024, 1, 15, 12, 0, 0}, 0.4, "2024-01-15 12:00:00 CET"},
      {{2024, 1, 15, 12, 0, 0}, -0.6, "2024-01-15 11:59:59 CET"},
      // Across midnight, both ways.
      {{2024, 1, 16, 0, 0, 30}, -60, "2024-01-15 23:59:30 CET"},
      {{2024, 1, 15, 23, 59, 30}, 60, "2024-01-16 00:00:30 CET"},
      // Whole days step the calendar; a day and a second, both signs.
      {{2024, 1, 15, 12, 0, 0}, -86400, "2024-01-14 12:00:00 CET"},
      {{2024, 1, 15, 12, 0, 0}, -86401, "2024-01-14 11:59:59 CET"},
      {{2024, 1, 15, 12, 0, 0}, 86401, "2024-01-16 12:00:01 CET"},
      // A hair under a day is a day once rounded to the second.
      {{2024, 1, 15, 12, 0, 0}, 86399.99, "2024-01-16 12:00:00 CET"},
      {{2024, 1, 15, 12, 0, 0}, -86399.99, "2024-01-14 12:00:00 CET"},
      // The autumn day: a calendar day keeps the wall clock (25 hours pass),
      // seconds pass as elapsed time through the repeated hour.
      {{2024, 10, 26, 12, 0, 0}, 86400, "2024-10-27 12:00:00 CET"},
      {{2024, 10, 28, 12, 0, 0}, -86400, "2024-10-27 12:00:00 CET"},
      {{2024, 10, 27, 1, 30, 0}, 3600, "2024-10-27 02:30:00 CEST"},
      {{2024, 10, 27, 1, 30, 0}, 7200, "2024-10-27 02:30:00 CET"},
      {{2024, 10, 27, 12, 0, 0}, -12 * 3600, "2024-10-27 01:00:00 CEST"},
      {{2024, 10, 27, 4, 0, 0}, -3 * 3600, "2024-10-27 02:00:00 CEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s");
    const COleDateTime moved = Make(c.from) + COleDateTimeSpan(c.seconds / 86400.0);
    EXPECT_EQ(moved.Format("%Y-%m-%d %H:%M:%S %Z"), c.expected);
    COleDateTime in_place = Make(c.from);
    in_place += COleDateTimeSpan(c.seconds / 86400.0);
    EXPECT_EQ(in_place, moved);
  }
}

TEST_P(COleDateTimeZoneTest, OutOfRangeFieldsAreNormalised) {
  struct Case {
    Fields given;
    Fields meant;
  };
  const Case cases[] = {
      {{2024, 13, 1, 0, 0, 0}, {2025, 1, 1, 0, 0, 0}},
      {{2024, 0, 15, 0, 0, 0}, {2023, 12, 15, 0, 0, 0}},
      {{2024, -11, 1, 0, 0, 0}, {2023, 1, 1, 0, 0, 0}},
      {{2024, 3, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0}},
      {{2023, 2, 29, 0, 0, 0}, {2023, 3, 1, 0, 0, 0}},
      {{2024, 1, 1, 24, 0, 0}, {2024, 1, 2, 0, 0, 0}},
      {{2024, 1, 1, 0, -1, 0}, {2023, 12, 31, 23, 59, 0}},
      {{2024, 1, 1, 0, 0, 3600}, {2024, 1, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.given.year << "-" << c.given.month << "-" << c.given.day << " "
                 << c.given.hour << ":" << c.given.minute << ":" << c.given.second);
    COleDateTime date = Make(c.given);
    ExpectFields(date, c.meant);
    COleDateTime set;
    EXPECT_EQ(set.SetDateTime(c.given.year, c.given.month, c.given.day, c.given.hour,
                              c.given.minute, c.given.second),
              0);
    EXPECT_EQ(set, date);
  }
}

// Fields and OLE dates come from servers and cache files unchecked: absurd
// ones give some date and nothing undefined (the sanitizer build watches).
TEST_P(COleDateTimeZoneTest, AbsurdInputGivesSomeDate) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const Fields absurd[] = {
      {kMax, kMax, kMax, kMax, kMax, kMax},
      {kMin, kMin, kMin, kMin, kMin, kMin},
      {kMax, 1, 1, 0, 0, 0},
      {kMin, 1, 1, 0, 0, 0},
      {2024, kMax, kMin, kMax, kMin, kMax},
  };
  for (const Fields& f : absurd) {
    COleDateTime date = Make(f);
    EXPECT_TRUE(std::isfinite(static_cast<double>(date)));
    EXPECT_GE(date.GetMonth(), 1);
    EXPECT_LE(date.GetMonth(), 12);
    EXPECT_NE(date.Format("%Y"), "Invalid Time");
    COleDateTime later = date + COleDateTimeSpan(1e300);
    EXPECT_GE(later, date);
    COleDateTime earlier = date + COleDateTimeSpan(-1e300);
    EXPECT_LE(earlier, date);
  }

  const double ole_values[] = {1e300,
                               -1e300,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               3e9,
                               -3e9};
  for (double v : ole_values) {
    SCOPED_TRACE(v);
    COleDateTime date;
    date = v;
    EXPECT_TRUE(std::isfinite(static_cast<double>(date)));
  }

  // Unreadable numbers count as no date at all: the base date.
  COleDateTime nan_date;
  nan_date = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(nan_date, COleDateTime());

  COleDateTime date(2024, 5, 6, 9, 0, 0);
  EXPECT_EQ(date + COleDateTimeSpan(std::numeric_limits<double>::quiet_NaN()), date);
}

TEST(COleDateTimeTest, CurrentTimeComesFromTheInstalledClock) {
  ScopedTimeZone zone("UTC");
  platform::ScopedManualClock clock;  // 2026-01-05 09:00:00 UTC, a Monday.
  COleDateTime now = COleDateTime::GetCurrentTime();
  ExpectFields(now, {2026, 1, 5, 9, 0, 0});
  EXPECT_EQ(now.GetDayOfWeek(), 2);

  clock->AdvanceSeconds(61.9);
  COleDateTime later = COleDateTime::GetCurrentTime();
  ExpectFields(later, {2026, 1, 5, 9, 1, 1});
  EXPECT_NEAR((later - now).GetSpan() * 86400.0, 61.9, 1e-6);

  zone.Set("Europe/Berlin");
  ExpectFields(COleDateTime::GetCurrentTime(), {2026, 1, 5, 10, 1, 1});
}

TEST(COleDateTimeTest, ZoneChangesShowAtOnce) {
  ScopedTimeZone zone("UTC");
  COleDateTime noon(2024, 7, 1, 12, 0, 0);
  COleDateTime utc_base;
  double ole_in_utc = noon;

  zone.Set("Europe/Berlin");
  ExpectFields(noon, {2024, 7, 1, 14, 0, 0});
  EXPECT_EQ(noon.Format("%Z %z"), "CEST +0200");
  // The OLE date is local, so the same instant has another one.
  EXPECT_NEAR(static_cast<double>(noon) - ole_in_utc, 2.0 / 24.0, 1e-9);

  // The base date is local too, and follows the zone: Kathmandu kept local
  // mean time (+05:41:16) in 1899.
  zone.Set("Asia/Kathmandu");
  EXPECT_EQ((COleDateTime() - utc_base).GetTotalSeconds(), -(5 * 3600 + 41 * 60 + 16));
  ExpectFields(utc_base, {1899, 12, 30, 5, 41, 16});
  EXPECT_NEAR(static_cast<double>(utc_base), (5 * 3600 + 41 * 60 + 16) * kSecond, 1e-9);
}

// Reading the zone stats the system's zone file, so it is read again only when
// TZ changes, or once a second has passed on the monotonic clock (a change of
// the system zone leaves TZ as it was).
TEST(COleDateTimeTest, ZoneIsReadAgainWhenTzChangesOrASecondHasPassed) {
  platform::ScopedManualClock clock;
  ScopedTimeZone zone("UTC");
  COleDateTime noon(2024, 7, 1, 12, 0, 0);
  EXPECT_EQ(noon.GetHour(), 12);
  const int64_t reads = COleDateTimeZoneReadsForTesting();

  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(noon.Format("%H:%M:%S"), "12:00:00");
  clock->Advance(999999);
  EXPECT_EQ(noon.GetHour(), 12);
  EXPECT_EQ(COleDateTimeZoneReadsForTesting(), reads);

  clock->Advance(1);
  EXPECT_EQ(noon.GetHour(), 12);
  EXPECT_EQ(COleDateTimeZoneReadsForTesting(), reads + 1);

  // No waiting when TZ changes, in either direction.
  zone.Set("Asia/Tokyo");
  EXPECT_EQ(noon.GetHour(), 21);
  zone.Set("UTC");
  EXPECT_EQ(noon.GetHour(), 12);
  EXPECT_EQ(COleDateTimeZoneReadsForTesting(), reads + 3);
}

// A date read from a file or a packet (an OLE date) and a date written out
// look at the zone once each, whatever conversions they take; so does every
// calendar reading. A date on a daylight-saving change takes the most.
TEST(COleDateTimeTest, ReadingOrWritingAStoredDateLooksAtTheZoneOnce) {
  platform::ScopedManualClock clock;
  ScopedTimeZone zone("Europe/Berlin");
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  COleDateTime date;
  const Step steps[] = {
      {"an OLE date made into a date", [] { COleDateTime made(46027.5); }},
      {"an OLE date assigned", [&] { date = 46027.25; }},
      {"an OLE date on the day the clocks go back", [&] { date = 45592.125; }},
      {"a date written as an OLE date",
       [&] { EXPECT_NEAR(static_cast<double>(date), 45592.125, 1e-6); }},
      {"a date made from its fields", [] { COleDateTime made(2024, 10, 27, 2, 30, 0); }},
      {"a calendar field", [&] { EXPECT_EQ(date.GetHour(), 3); }},
      {"a date formatted", [&] { EXPECT_EQ(date.Format("%H:%M"), "03:00"); }},
  };
  for (const Step& step : steps) {
    const int64_t before = COleDateTimeZoneRefreshesForTesting();
    step.run();
    EXPECT_EQ(COleDateTimeZoneRefreshesForTesting() - before, 1) << step.what;
  }
}

// The wall clock being set (even back) is no reason to read the zone again;
// only monotonic time counts.
TEST(COleDateTimeTest, SettingTheWallClockDoesNotRereadTheZone) {
  platform::ScopedManualClock clock;
  ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(COleDateTime::GetCurrentTime().GetHour(), 10);
  const int64_t reads = COleDateTimeZoneReadsForTesting();
  clock->SetWallMicros(platform::ManualClock::kDefaultWallMicros - 3600LL * 1000000);
  EXPECT_EQ(COleDateTime::GetCurrentTime().GetHour(), 9);
  EXPECT_EQ(COleDateTimeZoneReadsForTesting(), reads);
}

// One calendar day across each change of daylight-saving time.
struct DstCase {
  const char* zone;
  Fields day_before;  // Noon before the change.
  Fields day_of;      // Noon after it.
  double elapsed_hours;
  const char* zone_before;
  const char* zone_after;
};

const DstCase kDstCases[] = {
    {"Europe/Berlin",
     {2024, 3, 30, 12, 0, 0},
     {2024, 3, 31, 12, 0, 0},
     23,
     "CET +0100",
     "CEST +0200"},
    {"Europe/Berlin",
     {2024, 10, 26, 12, 0, 0},
     {2024, 10, 27, 12, 0, 0},
     25,
     "CEST +0200",
     "CET +0100"},
    {"America/New_York",
     {2024, 3, 9, 12, 0, 0},
     {2024, 3, 10, 12, 0, 0},
     23,
     "EST -0500",
     "EDT -0400"},
    {"America/New_York",
     {2024, 11, 2, 12, 0, 0},
     {2024, 11, 3, 12, 0, 0},
     25,
     "EDT -0400",
     "EST -0500"},
};

TEST(COleDateTimeTest, DaylightSavingChangesElapsedButNotWallClock) {
  for (const DstCase& c : kDstCases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.day_of.month);
    ScopedTimeZone zone(c.zone);
    COleDateTime before = Make(c.day_before);
    COleDateTime after = Make(c.day_of);

    double days = (after - before).GetSpan();
    EXPECT_NEAR(days, c.elapsed_hours / 24.0, 1e-9);
    EXPECT_NEAR(days, c.elapsed_hours < 24 ? 0.9583 : 1.0417, 1e-4);

    // Adding a day keeps the wall clock; taking it away again too.
    EXPECT_EQ(before + COleDateTimeSpan(1.0), after);
    EXPECT_EQ(after + COleDateTimeSpan(-1.0), before);
    // Hours pass as elapsed time: 20 hours after noon, the clock reads 09:00
    // when an hour was lost and 07:00 when one was gained.
    ExpectFields(before + COleDateTimeSpan(0, 20, 0, 0),
                 {c.day_of.year, c.day_of.month, c.day_of.day,
                  static_cast<int32_t>(8 + 24 - c.elapsed_hours), 0, 0});

    // The OLE fraction is the time elapsed since local midnight, but never
    // more than the clock shows: the hour lost in spring counts, the hour
    // repeated in autumn does not.
    double ole = after;
    EXPECT_NEAR(ole - std::floor(ole), std::min(c.elapsed_hours - 12, 12.0) / 24.0, 1e-9);
    EXPECT_NEAR(ole - static_cast<double>(before), std::min(days, 1.0), 1e-9);
    COleDateTime back;
    back = static_cast<double>(after);
    EXPECT_EQ(back, after);

    EXPECT_EQ(before.Format("%Z %z"), c.zone_before);
    EXPECT_EQ(after.Format("%Z %z"), c.zone_after);
    std::string noon = std::string(Make(c.day_of).Format("%Y-%m-%d")) + " 12:00:00";
    EXPECT_EQ(after.Format("%Y-%m-%d %H:%M:%S"), noon.c_str());
  }
}

TEST(COleDateTimeTest, OleFractionOnADstDayIsElapsedSinceMidnightButNoMoreThanTheClock) {
  ScopedTimeZone zone("Europe/Berlin");
  // Two hours after midnight, the clock reads 03:00 CEST.
  COleDateTime three(2024, 3, 31, 3, 0, 0);
  double ole = three;
  EXPECT_NEAR(ole - std::floor(ole), 2.0 / 24.0, 1e-9);
  COleDateTime back;
  back = ole;
  EXPECT_EQ(back, three);
  ExpectFields(back, {2024, 3, 31, 3, 0, 0});

  // In autumn the day has 25 hours: 03:00 CET is 4 h in, but the clock's
  // 3 h count, or the day's last hour would read as the next day's first.
  COleDateTime autumn(2024, 10, 27, 3, 0, 0);
  ole = autumn;
  EXPECT_NEAR(ole - std::floor(ole), 3.0 / 24.0, 1e-9);
  back = ole;
  EXPECT_EQ(back, autumn);
}

// Every time of both days of a daylight-saving change, in zones that change
// by an hour both ways round the year and by half an hour, goes through the
// stored form and back: as the clock read it, and as the same instant, but
// for the second pass of the hour the clock repeats, which reads as the
// first. The stored dates of a day stay on that day, in order.
TEST(COleDateTimeTest, EveryTimeOfADaylightSavingChangeDayRoundTrips) {
  struct ChangeDay {
    const char* zone;
    Fields day;
    bool clock_goes_back;
  };
  const ChangeDay days[] = {
      {"Europe/Berlin", {2026, 3, 29, 0, 0, 0}, false},
      {"Europe/Berlin", {2026, 10, 25, 0, 0, 0}, true},
      {"America/New_York", {2026, 3, 8, 0, 0, 0}, false},
      {"America/New_York", {2026, 11, 1, 0, 0, 0}, true},
      {"Australia/Lord_Howe", {2026, 4, 5, 0, 0, 0}, true},
      {"Australia/Lord_Howe", {2026, 10, 4, 0, 0, 0}, false},
  };
  for (const ChangeDay& c : days) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.day.month << "/" << c.day.day);
    ScopedTimeZone zone(c.zone);
    platform::ScopedManualClock clock;
    clock->SetWallMicros(ravelo_test::LocalWallMicros(c.day.year, c.day.month, c.day.day, 0, 0, 0));
    const double this_day = COleDateTime(c.day.year, c.day.month, c.day.day, 0, 0, 0);
    double last_stored = -1.0;
    int repeated = 0;
    int failures = 0;
    // Every 61 seconds of elapsed time from midnight to the next midnight.
    for (COleDateTime t = COleDateTime::GetCurrentTime(); t.GetDay() == c.day.day && failures < 5;
         clock->AdvanceSeconds(61), t = COleDateTime::GetCurrentTime()) {
      const double stored = t;
      COleDateTime back;
      back = stored;
      const bool same_clock = back.GetDay() == t.GetDay() && back.GetHour() == t.GetHour() &&
                              back.GetMinute() == t.GetMinute() &&
                              back.GetSecond() == t.GetSecond();
      const double ahead = (t - back).GetSpan() * 86400.0;
      const bool reads_as_first_pass = ahead > 0 && ahead <= 3600.0 && c.clock_goes_back;
      repeated += reads_as_first_pass ? 1 : 0;
      const bool ok = same_clock && (back == t || reads_as_first_pass) &&
                      (stored >= last_stored || reads_as_first_pass) &&
                      std::floor(stored) == this_day;
      if (!ok) {
        ++failures;
        ADD_FAILURE() << t.Format("%Y-%m-%d %H:%M:%S %Z").c_str() << " reads back as "
                      << back.Format("%Y-%m-%d %H:%M:%S %Z").c_str() << " (stored " << stored
                      << ", day " << this_day << ")";
      }
      last_stored = stored;
    }
    // The repeated hour (half an hour at Lord Howe) reads as its first pass.
    if (c.clock_goes_back) {
      EXPECT_GE(repeated, 29);
      EXPECT_LE(repeated, 60);
    } else {
      EXPECT_EQ(repeated, 0);
    }

    // And every time of day the clock shows, made from its fields.
    for (int minute = 0; minute < 24 * 60; ++minute) {
      const Fields wall{c.day.year, c.day.month, c.day.day, minute / 60, minute % 60, 13};
      COleDateTime made = Make(wall);
      if (made.GetHour() != wall.hour || made.GetMinute() != wall.minute)
        continue;  // a time the clock skips
      COleDateTime back;
      back = static_cast<double>(made);
      ASSERT_EQ(back.Format("%Y-%m-%d %H:%M:%S"), made.Format("%Y-%m-%d %H:%M:%S"));
    }
  }
}

// The time the soak found: the 25th hour of the autumn day read back as the
// first hour of the next.
TEST(COleDateTimeTest, TheLastHourOfTheAutumnDayStaysOnItsDay) {
  ScopedTimeZone zone("Europe/Berlin");
  COleDateTime late(2026, 10, 25, 23, 29, 13);
  COleDateTime back;
  back = static_cast<double>(late);
  EXPECT_EQ(back, late);
  ExpectFields(back, {2026, 10, 25, 23, 29, 13});
  EXPECT_LT(static_cast<double>(late), static_cast<double>(COleDateTime(2026, 10, 26, 0, 0, 0)));
}

// Every day without a change of the clock keeps the stored form it always had.
TEST(COleDateTimeTest, StoredDatesOfOrdinaryDaysAreUnchanged) {
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    Fields fields;
    double stored;
  };
  const Case cases[] = {
      {{2026, 10, 24, 23, 29, 13}, 46319.0 + (23 * 3600 + 29 * 60 + 13) / 86400.0},
      {{2026, 10, 26, 0, 29, 13}, 46321.0 + (29 * 60 + 13) / 86400.0},
      {{2026, 7, 1, 12, 0, 0}, 46204.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(static_cast<double>(Make(c.fields)), c.stored);
    COleDateTime back;
    back = c.stored;
    ExpectFields(back, c.fields);
  }
}

TEST(COleDateTimeTest, WallTimesInAGapOrOverlap) {
  ScopedTimeZone zone("Europe/Berlin");
  // 02:30 on 31 March 2024 never happened; mktime reads it as 02:30 CET,
  // which the clock shows as 03:30 CEST.
  COleDateTime gap(2024, 3, 31, 2, 30, 0);
  ExpectFields(gap, {2024, 3, 31, 3, 30, 0});
  EXPECT_EQ(gap.Format("%Z"), "CEST");
  EXPECT_NEAR((gap - COleDateTime(2024, 3, 31, 0, 0, 0)).GetSpan() * 24.0, 2.5, 1e-9);

  // 02:30 on 27 October 2024 happened twice; either one will do, but it must
  // be one of them.
  COleDateTime overlap(2024, 10, 27, 2, 30, 0);
  ExpectFields(overlap, {2024, 10, 27, 2, 30, 0});
  double hours = (overlap - COleDateTime(2024, 10, 27, 0, 0, 0)).GetSpan() * 24.0;
  EXPECT_TRUE(std::fabs(hours - 2.5) < 1e-9 || std::fabs(hours - 3.5) < 1e-9) << hours;

  // Within the repeated hour, an hour of elapsed time goes from the first
  // 02:30 to the second, though both read the same.
  COleDateTime first = COleDateTime(2024, 10, 27, 1, 30, 0) + COleDateTimeSpan(0, 1, 0, 0);
  // glibc's mktime remembers the offset it used last; after a winter date it
  // guesses standard time, so looking the wall time up again would land on
  // the second 02:30 and end at 03:30.
  COleDateTime winter(2024, 12, 1, 0, 0, 0);
  COleDateTime second = first + COleDateTimeSpan(0, 1, 0, 0);
  ExpectFields(first, {2024, 10, 27, 2, 30, 0});
  ExpectFields(second, {2024, 10, 27, 2, 30, 0});
  EXPECT_EQ(first.Format("%Z"), "CEST");
  EXPECT_EQ(second.Format("%Z"), "CET");
  EXPECT_NEAR((second - first).GetSpan() * 24.0, 1.0, 1e-9);

  // Hours added across the spring gap are elapsed: 01:00 + 2 h is 04:00.
  ExpectFields(COleDateTime(2024, 3, 31, 1, 0, 0) + COleDateTimeSpan(0, 2, 0, 0),
               {2024, 3, 31, 4, 0, 0});
}

}  // namespace
