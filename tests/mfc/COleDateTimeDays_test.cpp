// Stored dates read back through a day's remembered midnight give exactly
// what the step-by-step conversion gives, on every hour of a year, across
// both changes of daylight-saving time, and after the zone itself changes.

#include <time.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "library/mfc/COleDateTime.h"
#include "platform/time/clock.h"
#include "tests/support/local_time.h"

namespace {

// The stored form of the instant |seconds| (since 1970 UTC), as a list
// writes it.
double Stored(int64_t seconds, int64_t micros) {
  platform::ScopedManualClock clock;
  clock->SetWallMicros(seconds * 1000000 + micros);
  return static_cast<double>(COleDateTime::GetCurrentTime());
}

COleDateTime ReadBack(double stored, bool rememberDays) {
  COleDateTimeRememberDaysForTesting(rememberDays);
  const COleDateTime date(stored);
  COleDateTimeRememberDaysForTesting(true);
  return date;
}

// The wall-clock reading of |seconds| in the zone, by localtime_r alone.
std::string Plain(time_t seconds) {
  tm fields;
  localtime_r(&seconds, &fields);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &fields);
  return text;
}

struct Zone {
  const char* name;
  // Where its clocks go forward and back in 2026, local time, for the
  // message of a failure there.
  const char* changes;
  // The year from its end: the days the zone before read last come first.
  bool backwards;
};

TEST(COleDateTimeDaysTest, EveryHourOfAYearReadsBackAsTheStepByStepConversionGivesIt) {
  const Zone zones[] = {
      {"Europe/London", "29 March 01:00, 25 October 02:00", false},
      {"America/New_York", "8 March 02:00, 1 November 02:00", false},
      // Back to the first: what was remembered for the other zone must not
      // be used for this one.
      {"Europe/London", "29 March 01:00, 25 October 02:00", true},
  };
  // On the hour, and at a time of day with minutes, seconds and
  // milliseconds in it.
  const int64_t offsets[][2] = {{0, 0}, {29 * 60 + 59, 250000}};
  for (const Zone& zone : zones) {
    const ravelo_test::ScopedZone scoped(zone.name);
    const int64_t first = ravelo_test::LocalWallMicros(2026, 1, 1, 0, 0, 0) / 1000000;
    const int64_t last = ravelo_test::LocalWallMicros(2027, 1, 1, 0, 0, 0) / 1000000;
    int compared = 0;
    for (int64_t n = 0; n < (last - first) / 3600; ++n) {
      const int64_t hour = zone.backwards ? last - 3600 * (n + 1) : first + 3600 * n;
      for (const auto& [seconds, micros] : offsets) {
        const int64_t at = hour + seconds;
        const double stored = Stored(at, micros);
        const COleDateTime remembered = ReadBack(stored, true);
        const COleDateTime stepwise = ReadBack(stored, false);
        ASSERT_TRUE(remembered == stepwise)
            << zone.name << " (changes " << zone.changes << "): " << Plain(at) << " stored as "
            << stored << " reads back " << (remembered - stepwise).GetTotalSeconds()
            << " s off the step-by-step conversion";
        // And as localtime_r reads the instant (the second pass of the hour
        // the clock goes back reads as the first, with the same wall time).
        ASSERT_EQ(Plain(at), std::string(remembered.Format("%Y-%m-%d %H:%M:%S").c_str()))
            << zone.name << ", stored as " << stored;
        ++compared;
      }
    }
    EXPECT_EQ(2 * 8760, compared) << zone.name;
  }
}

TEST(COleDateTimeDaysTest, AZoneChangedUnderAReadDayIsReadAfresh) {
  // 2026-07-01 12:00 stored in one zone and read in another: the wall time
  // stays, the instant moves with the zone, at once.
  const ravelo_test::ScopedZone london("Europe/London");
  const double stored = Stored(ravelo_test::LocalWallMicros(2026, 7, 1, 12, 0, 0) / 1000000, 0);
  const COleDateTime inLondon(stored);
  const ravelo_test::ScopedZone newYork("America/New_York");
  const COleDateTime inNewYork(stored);
  EXPECT_EQ(5 * 3600.0, (inNewYork - inLondon).GetTotalSeconds());
  EXPECT_TRUE(inNewYork == ReadBack(stored, false));
  EXPECT_EQ(12, inNewYork.GetHour());
}

}  // namespace
