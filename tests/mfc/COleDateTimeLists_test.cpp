// Long lists of dates, as the cache files hold them, read back on several
// threads at once: every day must come back as its own calendar date,
// whatever other days were read between (the zone's answers for one day must
// never serve another) and across the changes of daylight-saving time.

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/mfc/COleDateTime.h"
#include "tests/support/local_time.h"

namespace {

using ravelo_test::ScopedZone;

struct CivilDate {
  int32_t year, month, day;
  bool operator==(const CivilDate&) const = default;
};

// The calendar date of OLE day |ole_day| (0 is 30 December 1899), by
// arithmetic alone.
CivilDate DateOfOleDay(int ole_day) {
  using namespace std::chrono;
  const year_month_day date{sys_days{1899y / December / 30} + days{ole_day}};
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day()))};
}

// Each of |threads| threads reads the OLE dates of |days| days from |first|,
// in its own order, |hour| hours after midnight; every date must read back as
// its day and write back as the same OLE date, and show |hour| on the clock
// when |wall_hour_checked| (a day of a change of time shows elapsed hours on a
// clock that jumped).
void ReadDaysOnThreads(int first, int days, int threads, int hour, bool wall_hour_checked) {
  std::vector<std::vector<std::string>> failures(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < days; ++i) {
        // A different walk through the days on every thread.
        const int ole_day = first + (i * (2 * t + 1) + t * 37) % days;
        const double ole = ole_day + hour / 24.0;
        const COleDateTime date(ole);
        const CivilDate read{date.GetYear(), date.GetMonth(), date.GetDay()};
        const CivilDate expected = DateOfOleDay(ole_day);
        if (!(read == expected) || (wall_hour_checked && date.GetHour() != hour) ||
            static_cast<double>(date) != ole) {
          failures[static_cast<size_t>(t)].push_back(
              "OLE day " + std::to_string(ole_day) + " read as " + std::to_string(read.year) + "-" +
              std::to_string(read.month) + "-" + std::to_string(read.day) + " " +
              std::to_string(date.GetHour()) + "h, back " +
              std::to_string(static_cast<double>(date)));
        }
      }
    });
  }
  for (std::thread& worker : workers)
    worker.join();
  for (const auto& thread_failures : failures) {
    EXPECT_TRUE(thread_failures.empty())
        << thread_failures.size() << " wrong, first: " << thread_failures.front();
  }
}

TEST(COleDateTimeListsTest, TwoYearsOfDaysReadOnFourThreadsEachComeBackAsThemselves) {
  // Two calendar years, four changes of daylight-saving time among them.
  ScopedZone zone("Europe/Berlin");
  ReadDaysOnThreads(/*first=*/45292, /*days=*/731, /*threads=*/4, /*hour=*/12,
                    /*wall_hour_checked=*/false);
}

TEST(COleDateTimeListsTest, EarlyHoursOfEveryDayAcrossTheChangesOfTime) {
  // 01:00 comes before both of Berlin's changes (02:00 and 03:00), so a day's
  // midnight taken from the wrong side of a change shows as the wrong hour.
  ScopedZone zone("Europe/Berlin");
  ReadDaysOnThreads(/*first=*/45292, /*days=*/366, /*threads=*/3, /*hour=*/1,
                    /*wall_hour_checked=*/true);
}

// Another part of the process loads another zone into the C library (a tzset
// or mktime while TZ said something else) and puts TZ back: the dates made
// next are in the zone TZ names, not in the one the library was left holding,
// though that zone's answer for the same wall time was had before.
TEST(COleDateTimeListsTest, AZoneLoadedBehindItsBackIsNotUsed) {
  ScopedZone zone("Asia/Tokyo");
  const COleDateTime tokyo_noon(2024, 7, 1, 12, 0, 0);
  // Berlin, on another date, so that the noon above is not asked for again.
  setenv("TZ", "Europe/Berlin", 1);
  EXPECT_EQ(COleDateTime(2024, 1, 15, 9, 0, 0).Format("%H:%M %Z"), "09:00 CET");

  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  setenv("TZ", "Europe/Berlin", 1);

  const COleDateTime noon(2024, 7, 1, 12, 0, 0);
  EXPECT_EQ((noon - tokyo_noon).GetTotalSeconds(), 7 * 3600);
  EXPECT_EQ(noon.GetHour(), 12);
  EXPECT_EQ(noon.Format("%H:%M %Z"), "12:00 CEST");
}

}  // namespace
