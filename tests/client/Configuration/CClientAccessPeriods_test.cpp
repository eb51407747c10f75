/*
 * Tests a weekly table of access periods, where each period is a day number from 1 to 7 with start
 * and end minutes. The table is cached in a file and replaced from a scripted server.
 * WriteWeekFile and ReadWeekFile produce and inspect the cache file in its archive layout: a
 * checksum, then seven day lists. TableScenario builds the server script. Local times become
 * COleDateTime values through Date, or clock microseconds through WallMicros. Each case writes the
 * file before constructing CClientAccessPeriods, so the week the object holds is the one just
 * written. The fixture fixes the time zone and a manual clock, so IsOpen and the daylight-saving
 * cases see controlled wall times.
 */
#include "client/Configuration/CClientAccessPeriods.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/mfc/COleDateTime.h"
#include "platform/time/clock.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"

namespace {

using config_test::ArchiveProbe;
using config_test::ServerLink;

// Day of week, start minute, end minute.
using Row = std::tuple<int32_t, int32_t, int32_t>;

// Day numbers run from Sunday = 1 to Saturday = 7, and Friday appears only as the literal 6. They
// agree with the calendar used below, where the 5th is a Monday, so kMon = 2 lines up with it.
constexpr int32_t kSun = 1, kMon = 2, kTue = 3, kWed = 4, kThu = 5, kSat = 7;

// A wall time with a 1-based month, read in the zone SetUp installs.
struct Local {
  int year, month, day, hour, minute, second;
};

// Builds the calendar value passed to GetClosingTime and GetTimeUntilClose, with no zone
// conversion involved.
COleDateTime Date(const Local& t) {
  return COleDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Microseconds since the epoch of a wall time in the test's zone.
int64_t WallMicros(const Local& t) {
  // Zero-initialising the struct leaves no unset fields for mktime to read.
  tm fields = {};
  // struct tm counts years from 1900 and months from 0, so the 5th of month 1 becomes tm_mon 0,
  // tm_mday 5.
  fields.tm_year = t.year - 1900;
  fields.tm_mon = t.month - 1;
  fields.tm_mday = t.day;
  fields.tm_hour = t.hour;
  fields.tm_min = t.minute;
  fields.tm_sec = t.second;
  // -1 lets mktime decide whether daylight saving applies at that wall time, which the
  // clock-change tests depend on.
  fields.tm_isdst = -1;
  // mktime yields seconds, and the manual clock takes microseconds.
  return static_cast<int64_t>(mktime(&fields)) * 1000000;
}

// Writes the cache file as the file format has it: the checksum, then per
// day 1 to 7 a count and three Int32 items per period.
void WriteWeekFile(uint32_t checksum, const std::vector<Row>& rows) {
  ArchiveProbe probe([&](RVMemoryFile& archive, bool storing) {
    // The callback is only meant to run for a save, and this assertion stops a load from silently
    // writing nothing.
    ASSERT_TRUE(storing);
    archive.WriteUInt32(checksum);
    // Every day from 1 to 7 gets a count, even when it is zero, so the reader can walk all seven
    // lists without any other marker.
    for (int32_t day = 1; day <= 7; ++day) {
      std::vector<Row> of_day;
      // Rows are grouped by their day whatever order the caller lists them in, and they keep that
      // input order within the day.
      for (const Row& row : rows) {
        if (std::get<0>(row) == day) {
          of_day.push_back(row);
        }
      }
      archive.WriteInt32(static_cast<int32_t>(of_day.size()));
      for (const auto& [d, start, end] : of_day) {
        // Each triple repeats its day number, which ReadWeekFile checks against the list it sits
        // in.
        archive.WriteInt32(d);
        archive.WriteInt32(start);
        archive.WriteInt32(end);
      }
    }
  });
  // Overwrites the previous case's file, so a loop can reuse the same name.
  ASSERT_TRUE(probe.Save(kClientAccessPeriodsFileName));
}

// The file's checksum and every period, day by day in list order.
std::pair<uint32_t, std::vector<Row>> ReadWeekFile() {
  uint32_t checksum = 0;
  std::vector<Row> rows;
  // The storing flag is ignored because this probe is only used with Load.
  ArchiveProbe probe([&](RVMemoryFile& archive, bool) {
    archive.ReadUInt32(checksum);
    for (int32_t day = 1; day <= 7; ++day) {
      int32_t count = 0;
      archive.ReadInt32(count);
      for (int32_t i = 0; i < count; ++i) {
        int32_t d = 0, start = 0, end = 0;
        archive.ReadInt32(d);
        archive.ReadInt32(start);
        archive.ReadInt32(end);
        EXPECT_EQ(day, d) << "a period sits in its own day's list";
        rows.emplace_back(d, start, end);
      }
    }
    // A read position short of the buffer size would mean trailing bytes the layout does not
    // account for.
    EXPECT_EQ(archive.GetBuffer().GetSize(), archive.GetPosition());
  });
  EXPECT_TRUE(probe.Load(kClientAccessPeriodsFileName));
  return {checksum, rows};
}

// Builds a server script answering getaccesstime with status 0 and a three-column int32 table. For
// example, {kMon, 540, 1020} becomes "row int32 2 int32 540 int32 1020".
std::string TableScenario(const std::vector<Row>& rows) {
  std::string s = "verb getaccesstime\n  status 0\n    table day_of_week start_min end_min\n";
  for (const auto& [day, start, end] : rows) {
    s += "      row int32 " + std::to_string(day) + " int32 " + std::to_string(start) + " int32 " +
         std::to_string(end) + "\n";
  }
  return s + "    end\n";
}

class CClientAccessPeriodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Day boundaries, mktime and the clock-change cases all follow New York rules, whatever zone
    // the machine uses.
    setenv("TZ", "America/New_York", 1);
    tzset();
    comms_test::InstallIdStringLoader();
    // The cache files written by the helpers need this folder to exist.
    config_test::MakeCacheFolder();
  }

  // IsOpen takes no time argument, so the tests move this clock before each call.
  platform::ScopedManualClock clock_;
  // Collects log output for the Contains and Text checks.
  comms_test::CaptureLog log_;
};

TEST_F(CClientAccessPeriodsTest, OpenAndClosingCases) {
  const std::vector<Row> all_week = {{1, 0, 1440}, {2, 0, 1440}, {3, 0, 1440}, {4, 0, 1440},
                                     {5, 0, 1440}, {6, 0, 1440}, {7, 0, 1440}};
  // until is the expected GetTimeUntilClose result. Every closing case expects a first member of
  // 1, and only the never-closing week expects {0, 2147483647}.
  struct Case {
    const char* name;
    std::vector<Row> week;
    Local time;  // January 2026: the 5th is a Monday
    bool contained;
    bool always_open;
    Local closing;
    DurationLimit until;
    bool open_with_end, open_without_end;
  };
  const Case cases[] = {
      {"inside, a second before the end",
       {{kMon, 540, 1020}},
       {2026, 1, 5, 16, 59, 59},
       true,
       false,
       {2026, 1, 5, 17, 0, 0},
       {1, 1},
       true,
       true},
      {"the end minute itself",
       {{kMon, 540, 1020}},
       {2026, 1, 5, 17, 0, 0},
       true,
       false,
       {2026, 1, 5, 17, 0, 0},
       {1, 0},
       true,
       false},
      {"within the end minute: no time left, never a negative time",
       {{kMon, 540, 1020}},
       {2026, 1, 5, 17, 0, 30},
       true,
       false,
       {2026, 1, 5, 17, 0, 0},
       {1, 0},
       true,
       false},
      {"the start minute",
       {{kMon, 540, 1020}},
       {2026, 1, 5, 9, 0, 30},
       true,
       false,
       {2026, 1, 5, 17, 0, 0},
       {1, 28770},
       true,
       true},
      {"before every period",
       {{kMon, 540, 1020}},
       {2026, 1, 5, 8, 59, 59},
       false,
       false,
       {},
       {1, 0},
       false,
       false},
      {"another day's period",
       {{kTue, 0, 1440}},
       {2026, 1, 5, 12, 0, 0},
       false,
       false,
       {},
       {1, 0},
       false,
       false},
      {"runs to midnight into the next day",
       {{kMon, 480, 1440}, {kTue, 0, 120}},
       {2026, 1, 5, 23, 0, 0},
       true,
       false,
       {2026, 1, 6, 2, 0, 0},
       {1, 10800},
       true,
       true},
      {"runs to midnight, nothing the next day",
       {{kWed, 600, 1440}},
       {2026, 1, 7, 20, 0, 0},
       true,
       false,
       {2026, 1, 8, 0, 0, 0},
       {1, 14400},
       true,
       true},
      {"next day starts later: no chain",
       {{kWed, 600, 1440}, {kThu, 60, 600}},
       {2026, 1, 7, 20, 0, 0},
       true,
       false,
       {2026, 1, 8, 0, 0, 0},
       {1, 14400},
       true,
       true},
      {"overlapping periods: the later one counts",
       {{kMon, 480, 720}, {kMon, 600, 1020}},
       {2026, 1, 5, 11, 0, 0},
       true,
       false,
       {2026, 1, 5, 17, 0, 0},
       {1, 21600},
       true,
       true},
      {"Saturday chains into Sunday and Monday",
       {{kSat, 480, 1440}, {kSun, 0, 1440}, {kMon, 0, 60}},
       {2026, 1, 10, 22, 0, 0},
       true,
       false,
       {2026, 1, 12, 1, 0, 0},
       {1, 97200},
       true,
       true},
      {"six days around the clock",
       {{1, 0, 1440}, {2, 0, 1440}, {3, 0, 1440}, {4, 0, 1440}, {5, 0, 1440}, {6, 0, 1440}},
       {2026, 1, 5, 12, 0, 0},
       true,
       false,
       {2026, 1, 10, 0, 0, 0},
       {1, 388800},
       true,
       true},
      {"never closes",
       all_week,
       {2026, 1, 5, 12, 0, 0},
       true,
       true,
       {},
       {0, 2147483647},
       true,
       true},
  };
  // Each case rewrites the file and builds a fresh object, so no week leaks from one case into the
  // next. For example, Monday 09:00 to 17:00 checked at 09:00:30 leaves 7h59m30s, which is 28770
  // seconds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWeekFile(1, c.week);
    CClientAccessPeriods periods(nullptr);
    ASSERT_TRUE(periods.IsLoaded());

    // A sentinel value that lets the test prove GetClosingTime leaves closing alone when nothing
    // closes.
    COleDateTime closing(2000, 1, 1, 0, 0, 0);
    const COleDateTime untouched = closing;
    // Seeding this with true shows that the uncontained cases really write false.
    bool always_open = true;
    EXPECT_EQ(c.contained, periods.GetClosingTime(&closing, Date(c.time), &always_open));
    EXPECT_EQ(c.always_open, always_open);
    // For a chained week, the closing time lands on a later calendar day. Saturday 22:00 with
    // Saturday from 08:00, all of Sunday and Monday until 01:00 closes Monday 01:00, which is 27
    // hours or 97200 seconds away.
    if (c.contained && !c.always_open) {
      EXPECT_EQ(Date(c.closing).Format("%Y-%m-%d %H:%M:%S"), closing.Format("%Y-%m-%d %H:%M:%S"));
    } else {
      EXPECT_TRUE(closing == untouched);
    }
    EXPECT_EQ(c.until, periods.GetTimeUntilClose(Date(c.time)));

    // Sets the manual clock to the same local time, so IsOpen and the date-based calls judge the
    // same moment.
    clock_->SetWallMicros(WallMicros(c.time));
    // Passing true counts the end minute itself as open. At Monday 17:00:00 the flag decides the
    // answer, as the "end minute" case expects.
    EXPECT_EQ(c.open_with_end, periods.IsOpen(true));
    EXPECT_EQ(c.open_without_end, periods.IsOpen(false));
  }
}

// The chain runs from Saturday 22:00 to Monday 02:00, which is 28 hours on the wall clock.
// Spring-forward skips one hour, so the expected gap is 27 hours.
TEST_F(CClientAccessPeriodsTest, ChainAcrossDaylightSavingKeepsCalendarDays) {
  // New York moves its clocks forward at 02:00 on Sunday 8 March 2026.
  WriteWeekFile(1, {{kSat, 480, 1440}, {kSun, 0, 1440}, {kMon, 0, 120}});
  CClientAccessPeriods periods(nullptr);
  COleDateTime closing;
  bool always_open = false;
  const COleDateTime saturday_evening(2026, 3, 7, 22, 0, 0);
  ASSERT_TRUE(periods.GetClosingTime(&closing, saturday_evening, &always_open));
  EXPECT_EQ("2026-03-09 02:00:00", std::string(closing.Format("%Y-%m-%d %H:%M:%S").c_str()));
  // 28 hours on the clock face, one of which never happened.
  EXPECT_EQ((DurationLimit{1, 27 * 3600}), periods.GetTimeUntilClose(saturday_evening));
}

// From Sunday 00:30 to 03:00 is 2h30m on the wall clock. Fall-back repeats an hour, so the
// expected gap is 3h30m, or 12600 seconds.
TEST_F(CClientAccessPeriodsTest, ClosingOnTheMorningOfAChangeKeepsTheWallClockMinute) {
  // Clocks go back from 02:00 to 01:00 on Sunday 1 November 2026. A period
  // ending at minute 180 ends at 03:00 on the clock, when IsOpen says so.
  WriteWeekFile(1, {{kSun, 0, 180}});
  CClientAccessPeriods periods(nullptr);
  COleDateTime closing;
  bool always_open = false;
  const COleDateTime just_after_midnight(2026, 11, 1, 0, 30, 0);
  ASSERT_TRUE(periods.GetClosingTime(&closing, just_after_midnight, &always_open));
  EXPECT_EQ("2026-11-01 03:00:00", std::string(closing.Format("%Y-%m-%d %H:%M:%S").c_str()));
  EXPECT_EQ((DurationLimit{1, 3 * 3600 + 1800}), periods.GetTimeUntilClose(just_after_midnight));

  // The minute before the period's end is still open, and 03:00 itself is closed when the end
  // minute is not counted.
  clock_->SetWallMicros(WallMicros({2026, 11, 1, 2, 59, 0}));
  EXPECT_TRUE(periods.IsOpen(false));
  clock_->SetWallMicros(WallMicros({2026, 11, 1, 3, 0, 0}));
  EXPECT_FALSE(periods.IsOpen(false));
}

TEST_F(CClientAccessPeriodsTest, FormatClosingTime) {
  CClientAccessPeriods periods(nullptr);
  const COleDateTime reference(2026, 1, 5, 13, 0, 0);
  CString text;
  // A closing time on the reference day prints only the 12-hour time.
  periods.FormatClosingTime(&text, reference, COleDateTime(2026, 1, 5, 17, 0, 0));
  EXPECT_STREQ("05:00 PM", text.c_str());
  // A later day gets a newline, then the weekday, month and day, two spaces, and the time.
  periods.FormatClosingTime(&text, reference, COleDateTime(2026, 1, 6, 2, 30, 0));
  EXPECT_STREQ("\nTuesday, January 06  02:30 AM", text.c_str());
}

TEST_F(CClientAccessPeriodsTest, TodaysClosingTime) {
  struct Case {
    const char* name;
    std::vector<Row> week;
    bool result;
    Local closing;
  };
  // With no period on Monday, the result is true and closing is the start of Monday. Between
  // 08:00-20:00 and 10:00-15:00, the later-starting period gives 15:00, not 20:00. A last period
  // running to 1440 returns false and leaves closing as it was.
  const Case cases[] = {
      {"no period today", {{kTue, 540, 1020}}, true, {2026, 1, 5, 0, 0, 0}},
      {"last period ends at five",
       {{kMon, 480, 600}, {kMon, 780, 1020}},
       true,
       {2026, 1, 5, 17, 0, 0}},
      {"the latest start counts, not the latest end",
       {{kMon, 480, 1200}, {kMon, 600, 900}},
       true,
       {2026, 1, 5, 15, 0, 0}},
      {"last period runs to midnight", {{kMon, 480, 600}, {kMon, 780, 1440}}, false, {}},
  };
  // Every case is judged at Monday 10:15.
  clock_->SetWallMicros(WallMicros({2026, 1, 5, 10, 15, 0}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWeekFile(1, c.week);
    CClientAccessPeriods periods(nullptr);
    COleDateTime closing(2000, 1, 1, 0, 0, 0);
    EXPECT_EQ(c.result, periods.GetTodaysClosingTime(&closing));
    // In the false case the sentinel must survive untouched.
    const COleDateTime expected = c.result ? Date(c.closing) : COleDateTime(2000, 1, 1, 0, 0, 0);
    EXPECT_EQ(expected.Format("%Y-%m-%d %H:%M:%S"), closing.Format("%Y-%m-%d %H:%M:%S"));
  }
}

TEST_F(CClientAccessPeriodsTest, LoadReplacesTheWeekAndSkipsUnknownDays) {
  // The old file holds checksum 5 with periods on Sunday and Thursday, and the server load must
  // discard both.
  WriteWeekFile(5, {{kSun, 0, 1440}, {kThu, 60, 120}});
  // The rows include days 0 and 9, which are outside 1 to 7, and Monday's rows arrive out of start
  // order, 600 before 480.
  ServerLink link(TableScenario(
      {{kMon, 600, 1020}, {0, 0, 1440}, {kMon, 480, 720}, {9, 0, 1440}, {kSat, 0, 60}}));
  CClientAccessPeriods periods(link.client());
  ASSERT_EQ(5u, periods.GetChecksum());

  periods.LoadFromServer(2002);

  // The checksum passed to LoadFromServer is the one kept, in memory and in the rewritten file
  // alike.
  EXPECT_EQ(2002u, periods.GetChecksum());
  const auto [checksum, rows] = ReadWeekFile();
  EXPECT_EQ(2002u, checksum);
  // Ascending by start within the day; days 0 and 9 never reach a list.
  EXPECT_EQ((std::vector<Row>{{kMon, 480, 720}, {kMon, 600, 1020}, {kSat, 0, 60}}), rows);
  EXPECT_TRUE(log_.Contains("Client Access Periods - Loaded from RVServer"));
  // The log line right-aligns the start and end minutes in four-character fields.
  EXPECT_TRUE(log_.Contains("] Day: 2   Commencement:  480   Close:  720\n")) << log_.Text();
  EXPECT_TRUE(log_.Contains("] Day: 7   Commencement:    0   Close:   60\n"));
  COleDateTime closing;
  bool always_open = false;
  // Sunday noon is not contained because the load replaces the whole week rather than merging into
  // it.
  EXPECT_FALSE(periods.GetClosingTime(&closing, COleDateTime(2026, 1, 4, 12, 0, 0), &always_open))
      << "Sunday's old period is gone";
}

TEST_F(CClientAccessPeriodsTest, SameChecksumSendsNoRequest) {
  WriteWeekFile(2002, {{kMon, 540, 1020}});
  ServerLink link(TableScenario({{kTue, 0, 60}}));
  CClientAccessPeriods periods(link.client());
  // When the stored checksum already equals 2002, the server is never asked.
  periods.LoadFromServer(2002);
  EXPECT_EQ(0u, link.server().GetRequestCount());
  EXPECT_TRUE(log_.Contains("Client Access Periods - LoadFromServer not required (CRCs match)"));
}

TEST_F(CClientAccessPeriodsTest, NoPeriodsOnTheServerEmptiesTheWeek) {
  WriteWeekFile(5, {{kMon, 540, 1020}});
  // Status 538 counts as "no periods" rather than a failure: the week is emptied, the new checksum
  // is kept, and it is logged.
  ServerLink link("verb getaccesstime\n  status 538 \"No access times\"\n");
  CClientAccessPeriods periods(link.client());
  periods.LoadFromServer(6);
  EXPECT_EQ(6u, periods.GetChecksum());
  EXPECT_TRUE(periods.IsLoaded());
  const auto [checksum, rows] = ReadWeekFile();
  EXPECT_EQ(6u, checksum);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(log_.Contains("CClientAccessPeriods::LoadFromServer - Error: 'text 538'"));
  // With an empty week, every time is uncontained and gives {1, 0}.
  EXPECT_EQ((DurationLimit{1, 0}), periods.GetTimeUntilClose(COleDateTime(2026, 1, 5, 12, 0, 0)));
}

TEST_F(CClientAccessPeriodsTest, FailedLoadsChangeNothing) {
  struct Case {
    const char* scenario;
    const char* line;
  };
  // The failures covered are a non-zero status, a null where the status belongs, a server error, a
  // table missing its end-minute column, and a string in place of the table.
  const Case cases[] = {
      {"verb getaccesstime\n  status 513 \"No database\"\n",
       "CClientAccessPeriods::LoadFromServer - Error: 'text 513'"},
      {"verb getaccesstime\n  reply\n    null int32\n",
       "CClientAccessPeriods::LoadFromServer - Error: "},
      {"verb getaccesstime\n  error \"Down for maintenance\"\n",
       "CClientAccessPeriods::LoadFromServer - HXException: "},
      // The third column is missing: the good first row must not be applied.
      {"verb getaccesstime\n  status 0\n    table day_of_week start_min\n"
       "      row int32 2 int32 0\n    end\n",
       "CClientAccessPeriods::LoadFromServer - HXException: "},
      {"verb getaccesstime\n  status 0\n    string \"not a table\"\n",
       "CClientAccessPeriods::LoadFromServer - HXException: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    WriteWeekFile(5, {{kMon, 540, 1020}, {kTue, 0, 60}});
    ServerLink link(c.scenario);
    CClientAccessPeriods periods(link.client());
    // A log captured per case, so lines from earlier cases cannot satisfy this case's check.
    comms_test::CaptureLog log;
    periods.LoadFromServer(9);
    EXPECT_EQ(1u, link.server().GetRequestCount());
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    // Keeping checksum 5 rather than 9 makes the next LoadFromServer(9) request again.
    EXPECT_EQ(5u, periods.GetChecksum()) << "the next refresh asks again";
    // The old Monday 09:00-17:00 period is still in force: at 16:00 one hour, or 3600 seconds,
    // remains.
    EXPECT_EQ((DurationLimit{1, 3600}),
              periods.GetTimeUntilClose(COleDateTime(2026, 1, 5, 16, 0, 0)));
    const auto [checksum, rows] = ReadWeekFile();
    EXPECT_EQ(5u, checksum);
    EXPECT_EQ((std::vector<Row>{{kMon, 540, 1020}, {kTue, 0, 60}}), rows);
  }
}

TEST_F(CClientAccessPeriodsTest, FileMissingOrDamaged) {
  {
    // Nothing is written before construction here, and the object reports unloaded with checksum
    // 0.
    CClientAccessPeriods periods(nullptr);
    EXPECT_FALSE(periods.IsLoaded());
    EXPECT_EQ(0u, periods.GetChecksum());
  }
}

// A file whose digest is valid but whose archive is short (or of an older
// layout) loads whole or not at all: its checksum must not reach the record,
// or the server load would find the checksums equal and never fetch.
TEST_F(CClientAccessPeriodsTest, ShortArchiveLeavesTheRecordUnloadedAndTheServerLoadFetches) {
  // Monday's list is whole, Tuesday's count promises more than the file has.
  ArchiveProbe probe([](RVMemoryFile& archive, bool) {
    // The checksum is 4, and the next Int32 is Sunday's count of 0.
    archive.WriteUInt32(4);
    archive.WriteInt32(0);
    // Monday's count is 1, followed by its single triple.
    archive.WriteInt32(1);
    archive.WriteInt32(kMon);
    archive.WriteInt32(540);
    archive.WriteInt32(1020);
    // Tuesday's count is 3, but no triples follow, so reading runs past the end.
    archive.WriteInt32(3);
  });
  ASSERT_TRUE(probe.Save(kClientAccessPeriodsFileName));
  ServerLink link(TableScenario({{kTue, 0, 60}}));
  CClientAccessPeriods periods(link.client());
  EXPECT_FALSE(periods.IsLoaded());
  // A checksum of 0, not 4, makes LoadFromServer(4) below see a difference and fetch.
  EXPECT_EQ(0u, periods.GetChecksum());
  EXPECT_EQ((DurationLimit{1, 0}), periods.GetTimeUntilClose(COleDateTime(2026, 1, 5, 16, 0, 0)))
      << "none of the damaged file's days is kept";

  periods.LoadFromServer(4);

  EXPECT_EQ(1u, link.server().GetRequestCount());
  EXPECT_TRUE(periods.IsLoaded());
  EXPECT_EQ(4u, periods.GetChecksum());
  // Tuesday 00:00 inside the fetched 0-60 period leaves 3600 seconds.
  EXPECT_EQ((DurationLimit{1, 3600}), periods.GetTimeUntilClose(COleDateTime(2026, 1, 6, 0, 0, 0)));
  EXPECT_EQ((std::vector<Row>{{kTue, 0, 60}}), ReadWeekFile().second);
}

}  // namespace
