/*
 * Tests how prompt parsers fill "%1" to "%9" in prompt texts. A subclass that names each variable
 * checks the base scanning rules: "%%" escapes, stray "%" signs and the order of lookups. The
 * concrete parsers are then checked: the reserved parser fills the patron's names and judges
 * whether "%1" stands alone, and the block reserved parser fills description and owner. The time
 * parsers read marks from the configuration, and the free parser takes the shortest of the maximum
 * duration, the period close and a cap. The configured tests write the cache files before making
 * the records, because the records read them when made, and pin the time zone to UTC.
 */
#include "client/Configuration/CPromptParser.h"

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Configuration/CClientAccessPeriods.h"
#include "client/Configuration/CClientConfiguration.h"
#include "client/Configuration/CComputerBlockReservedPromptParser.h"
#include "client/Configuration/CComputerFreePromptParser.h"
#include "client/Configuration/CComputerReservedPromptParser.h"
#include "client/Configuration/CExtendedModePromptParser.h"
#include "client/Configuration/CTimeCriticalPromptParser.h"
#include "client/Configuration/CTimeLowPromptParser.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "platform/time/clock.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"

namespace {

std::string Text(const CString& text) {
  return text.ToUtf8();
}

std::string Parse(CPromptParser& parser, const CString& prompt) {
  // Seeding the output with text shows that Parse replaces it rather than appending; the empty
  // prompt case expects "" back.
  CString out = "left over";
  parser.Parse(out, prompt);
  return Text(out);
}

// Variable n is "<n>"; variable 9 holds a text that looks like a variable.
class NamingParser : public CPromptParser {
 public:
  // Records each requested number in calls so a test can check lookup order. Variable 9 returns
  // text full of "%" signs, which shows that substituted text is not parsed a second time.
  CString GetVariable(int number) override {
    calls.push_back(number);
    if (number == 9) {
      return "%1%%";
    }
    CString text;
    text.Format("<%d>", number);
    return text;
  }
  std::vector<int> calls;
};

struct ParseCase {
  const char* prompt;
  const char* expected;
};

// Test names show the prompt on one line.
void PrintPrompt(const char* prompt, std::ostream* os) {
  *os << '"';
  // Escapes CR and LF so a prompt with line breaks prints on one line in gtest's parameter output.
  for (const char* c = prompt; *c != '\0'; ++c) {
    if (*c == '\r') {
      *os << "\\r";
    } else if (*c == '\n') {
      *os << "\\n";
    } else {
      *os << *c;
    }
  }
  *os << '"';
}

// gtest finds this overload by argument-dependent lookup and uses it to print the parameter when a
// case fails.
void PrintTo(const ParseCase& c, std::ostream* os) {
  PrintPrompt(c.prompt, os);
}

class PromptParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PromptParseTest, FillsTheVariables) {
  NamingParser parser;
  EXPECT_EQ(Parse(parser, GetParam().prompt), GetParam().expected)
      << "prompt: " << GetParam().prompt;
}

// Worked example: in "%%%1" the "%%" yields "%" and "%1" yields "<1>", giving "%<1>". In "%%%" the
// pair yields "%" and the final lone "%" is kept, giving "%%".
INSTANTIATE_TEST_SUITE_P(
    Prompts,
    PromptParseTest,
    ::testing::Values(ParseCase{"", ""},
                      ParseCase{"No variables at all.", "No variables at all."},
                      ParseCase{"%1", "<1>"},
                      ParseCase{"Free for %1.", "Free for <1>."},
                      ParseCase{"%1%2 and %3, %4 %5 %6 %7 %8",
                                "<1><2> and <3>, <4> <5> <6> <7> <8>"},
                      ParseCase{"100%% sure", "100% sure"},
                      ParseCase{"%%1", "%1"},
                      ParseCase{"%%%1", "%<1>"},
                      // A final "%" keeps the text before it and itself.
                      ParseCase{"Almost done 50%", "Almost done 50%"},
                      ParseCase{"%", "%"},
                      // "%" before anything but a digit 1 to 9 or "%" stays as written.
                      ParseCase{"%d items", "%d items"},
                      ParseCase{"%0 and %1", "%0 and <1>"},
                      ParseCase{"%%%", "%%"},
                      ParseCase{"%a%1", "%a<1>"},
                      // A variable's text is never scanned again.
                      ParseCase{"[%9]", "[%1%%]"}));

// UTF-8 text outside Latin-1 survives the round trip through FromUtf8, the parse and ToUtf8
// unchanged around the substituted variable.
TEST(PromptParserTest, KeepsCharactersOutsideLatin1) {
  NamingParser parser;
  const CString prompt = CString::FromUtf8("Привет %1 — €5 ✓");
  EXPECT_EQ(Parse(parser, prompt), "Привет <1> — €5 ✓");
}

// Each occurrence triggers its own lookup, so "%2" is asked for twice. The escaped "%%3" and the
// out-of-range "%0" trigger none.
TEST(PromptParserTest, AsksForEachVariableWhereItStands) {
  NamingParser parser;
  Parse(parser, "%2 %1 %2 %%3 %0");
  EXPECT_EQ(parser.calls, (std::vector<int>{2, 1, 2}));
}

// Sets only the logon id and the three name fields; everything else keeps the reservation's
// defaults.
CReservation Patron(const char* logonId,
                    const char* firstName,
                    const char* lastName,
                    const char* alias) {
  CReservation reservation;
  reservation.mLogonId = logonId;
  reservation.mFirstName = firstName;
  reservation.mLastName = lastName;
  reservation.mAlias = alias;
  return reservation;
}

TEST(ComputerReservedPromptParserTest, FillsThePatronsNames) {
  const CReservation patron = Patron("p1234", "Ada", "Lovelace", "Countess");
  CComputerReservedPromptParser parser(&patron);
  EXPECT_EQ(Parse(parser, "Reserved for %1 (%2 %3, known as %4)."),
            "Reserved for p1234 (Ada Lovelace, known as Countess).");
}

// An empty first name, last name or alias is each replaced by the logon id on its own. In the
// second case only the empty first name falls back, and "Byron" is kept.
TEST(ComputerReservedPromptParserTest, EmptyNamesShowTheLogonId) {
  const CReservation patron = Patron("p1234", "", "", "");
  CComputerReservedPromptParser parser(&patron);
  EXPECT_EQ(Parse(parser, "%2 %3 %4"), "p1234 p1234 p1234");

  const CReservation lastOnly = Patron("p77", "", "Byron", "");
  CComputerReservedPromptParser other(&lastOnly);
  EXPECT_EQ(Parse(other, "Hello %2 %3"), "Hello p77 Byron");
}

// With this parser "%5" and "%9" stay literal, even though they are in the digit range the base
// scanner accepts. "%1" is still filled.
TEST(ComputerReservedPromptParserTest, UnknownVariablesStayAsWritten) {
  const CReservation patron = Patron("p1234", "Ada", "Lovelace", "Countess");
  CComputerReservedPromptParser parser(&patron);
  EXPECT_EQ(Parse(parser, "%5 %9 %0 %1"), "%5 %9 %0 p1234");
}

struct ShownCase {
  const char* prompt;
  bool shown;
};

void PrintTo(const ShownCase& c, std::ostream* os) {
  PrintPrompt(c.prompt, os);
}

class PatronShownTest : public ::testing::TestWithParam<ShownCase> {};

// By these cases "%1" counts as standing alone after a space, the start or CR LF. It must be
// followed by ".", ",", a space, CR LF or the end. Brackets around it, or a lone LF after it, make
// it fail, and only the first "%1" is judged.
TEST_P(PatronShownTest, SaysWhetherTheLogonIdStandsAlone) {
  // An empty reservation is enough here, because the expected results vary only with the prompt.
  const CReservation nobody;
  CComputerReservedPromptParser parser(&nobody);
  EXPECT_EQ(parser.IsPatronShown(GetParam().prompt), GetParam().shown)
      << "prompt: " << GetParam().prompt;
}

INSTANTIATE_TEST_SUITE_P(Prompts,
                         PatronShownTest,
                         ::testing::Values(ShownCase{"Reserved for %1.", true},
                                           ShownCase{"Reserved for %1, please wait", true},
                                           ShownCase{"%1 may log on", true},
                                           ShownCase{"Reserved for\r\n%1\r\nThanks", true},
                                           ShownCase{"Reserved for %1", true},
                                           ShownCase{"%1", true},
                                           ShownCase{"Reserved (%1)", false},
                                           ShownCase{"Reserved for %2 %3", false},
                                           ShownCase{"Reserved for %1\n", false},
                                           ShownCase{"", false},
                                           // Only the first "%1" may end the prompt.
                                           ShownCase{"(%1) or %1", false}));

// "%1" is the description and "%2" the owner, while "%3" is left as written. IsPatronShown returns
// false for "Booked for %1.", a prompt the reserved parser accepts.
TEST(ComputerBlockReservedPromptParserTest, FillsDescriptionAndOwner) {
  CReservation block;
  block.mDescription = "Computer class";
  block.mOwner = "Adult Services";
  CComputerBlockReservedPromptParser parser(&block);
  EXPECT_EQ(Parse(parser, "Booked: %1 by %2 %3"), "Booked: Computer class by Adult Services %3");
  EXPECT_FALSE(parser.IsPatronShown("Booked for %1."));
}

// The configuration and access-period records read their cache files when
// they are made, so each test writes the files first.
class ConfiguredParserTest : public ::testing::Test {
 protected:
  // Deletes any earlier configuration and access-period files, so a record cannot load a previous
  // test's data when it is made.
  void SetUp() override {
    config_test::MakeCacheFolder();
    // Tests of one binary share the root when run together.
    for (const char* name : {kClientConfigurationFileName, kClientAccessPeriodsFileName}) {
      std::filesystem::remove(config_test::CacheFile(name));
    }
    // Copies the old value before setenv, because setenv may invalidate the pointer getenv
    // returned. TearDown restores it from this copy.
    if (const char* zone = getenv("TZ")) {
      oldZone_ = zone;
    }
    // With TZ set to UTC, the manual clock's wall time reads as 09:00 local time. The period tests
    // depend on that.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Restores the saved zone, or unsets TZ if there was none. tzset makes later tests in the same
  // process see the restored zone.
  void TearDown() override {
    if (oldZone_) {
      setenv("TZ", oldZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // The 28 items of "RVClientConfiguration.bin" with the values the prompts
  // read; the others at their defaults.
  static void WriteConfiguration(int32_t maxDuration,
                                 int32_t lowMark,
                                 int32_t criticalMark,
                                 const char* typeName) {
    // The write order must match the configuration record's own archive. The maximum duration is
    // item 14, the low and critical marks are items 25 and 26, and the type name is item 27. The
    // marks are in seconds: 600 shows as "10 minutes".
    config_test::ArchiveProbe probe([&](RVMemoryFile& a, bool) {
      a.WriteBool(false);    // standalone allowed
      a.WriteString("");     // branch name
      a.WriteString("pc1");  // display name
      a.WriteString("");     // group name
      a.WriteBool(true);     // active
      a.WriteBool(false);    // express logon allowed
      a.WriteBool(false);    // keep recovered express session
      a.WriteBool(false);    // librarian logon allowed
      a.WriteInt32(600);     // idle time-out
      a.WriteInt32(600);     // lock time-out
      a.WriteBool(false);    // reboot on logoff
      a.WriteInt32(30);      // logon time-out
      a.WriteInt32(1);       // logon type
      a.WriteInt32(maxDuration);
      a.WriteInt32(60);    // queued reservation time-out
      a.WriteInt32(0);     // reservation types
      a.WriteInt32(60);    // scheduled reservation time-out
      a.WriteString("");   // startup file
      a.WriteString("");   // network logon id
      a.WriteString("");   // network password
      a.WriteBool(false);  // group permission
      a.WriteBool(false);  // type permission
      a.WriteBool(true);   // startup to be used
      a.WriteInt32(0);     // security buttons
      a.WriteInt32(lowMark);
      a.WriteInt32(criticalMark);
      a.WriteString(typeName);
      a.WriteInt32(-1);  // automatic shutdown
    });
    ASSERT_TRUE(probe.Save(kClientConfigurationFileName));
  }

  struct Period {
    int32_t day;
    int32_t start;
    int32_t end;
  };
  // Writes a leading UInt32, then for days 1 to 7 a count followed by that day's periods. The
  // periods are grouped by day whatever their input order, and a day with none gets count 0. Start
  // and end are minutes past midnight, so 480 means 08:00.
  static void WritePeriods(const std::vector<Period>& periods) {
    config_test::ArchiveProbe probe([&](RVMemoryFile& a, bool) {
      a.WriteUInt32(77);
      for (int32_t day = 1; day <= 7; ++day) {
        std::vector<Period> ofDay;
        for (const Period& period : periods) {
          if (period.day == day) {
            ofDay.push_back(period);
          }
        }
        a.WriteInt32(static_cast<int32_t>(ofDay.size()));
        for (const Period& period : ofDay) {
          a.WriteInt32(period.day);
          a.WriteInt32(period.start);
          a.WriteInt32(period.end);
        }
      }
    });
    ASSERT_TRUE(probe.Save(kClientAccessPeriodsFileName));
  }

  // Monday 2026-01-05, 09:00:00 UTC (day of week 2).
  platform::ScopedManualClock clock_;
  // Stays empty when TZ was unset, so TearDown unsets TZ rather than setting it to an empty value.
  std::optional<std::string> oldZone_;
};

// "%1" is min(remaining, low mark), with 30 seconds added before truncating to whole minutes.
// Worked numbers: 25:00 is held to the 600 s mark, which gives 10; 4:40 plus 0:30 is 5:10, which
// gives 5; 4:29 plus 0:30 is 4:59, which gives 4. "%2" is not filled.
TEST_F(ConfiguredParserTest, TimeLowShowsMinutesLeftHeldToTheMark) {
  WriteConfiguration(3600, 600, 300, "");
  CClientConfiguration configuration(nullptr);
  ASSERT_TRUE(configuration.IsLoaded());

  struct {
    COleDateTimeSpan remaining;
    const char* expected;
  } cases[] = {
      {COleDateTimeSpan(0, 0, 25, 0), "Only 10 minutes left."},
      // The 30 seconds added round 4:40 up to 5.
      {COleDateTimeSpan(0, 0, 4, 40), "Only 5 minutes left."},
      {COleDateTimeSpan(0, 0, 4, 29), "Only 4 minutes left."},
      {COleDateTimeSpan(0, 0, 0, 0), "Only 0 minutes left."},
      // Far beyond any session: still the mark, nothing overflows.
      {COleDateTimeSpan(1.0e9), "Only 10 minutes left."},
  };
  for (const auto& c : cases) {
    CTimeLowPromptParser parser(&configuration, c.remaining);
    EXPECT_EQ(Parse(parser, "Only %1 minutes left.%2"), std::string(c.expected) + "%2")
        << c.remaining.GetSpan();
  }
}

// With a critical mark of 120 s, 25 minutes gives 2, and 1:29 plus 0:30 gives 1. The low parser
// still uses its own 900 s mark and gives 15. The extended mode parser needs no remaining time and
// shows the critical mark.
TEST_F(ConfiguredParserTest, TimeCriticalAndExtendedModeUseTheCriticalMark) {
  WriteConfiguration(3600, 900, 120, "");
  CClientConfiguration configuration(nullptr);
  ASSERT_TRUE(configuration.IsLoaded());

  CTimeCriticalPromptParser critical(&configuration, COleDateTimeSpan(0, 0, 25, 0));
  EXPECT_EQ(Parse(critical, "%1 min"), "2 min");
  CTimeCriticalPromptParser soon(&configuration, COleDateTimeSpan(0, 0, 1, 29));
  EXPECT_EQ(Parse(soon, "%1 min"), "1 min");

  CTimeLowPromptParser low(&configuration, COleDateTimeSpan(0, 0, 25, 0));
  EXPECT_EQ(Parse(low, "%1 min"), "15 min");

  CExtendedModePromptParser extended(&configuration);
  EXPECT_EQ(Parse(extended, "Extended: ends %1 minutes before. %2"),
            "Extended: ends 2 minutes before. %2");
}

// At 09:00 the close at 10:30 is 5400 s away. That is under both the 7200 s maximum and the 100000
// cap, so it gives "1 hour and 30 minutes". A cap of 1200 wins with 20 minutes. "%2" is the
// configured type name.
TEST_F(ConfiguredParserTest, ComputerFreeShowsTheShortestOfDurationCloseAndCap) {
  // Monday 08:00 to 10:30: at 09:00, 5400 seconds until the close.
  WritePeriods({{2, 480, 630}});
  WriteConfiguration(7200, 600, 300, "Public Internet");
  CClientAccessPeriods periods(nullptr);
  CClientConfiguration configuration(nullptr);
  ASSERT_TRUE(periods.IsLoaded());
  ASSERT_TRUE(configuration.IsLoaded());

  CComputerFreePromptParser byClose(&periods, &configuration, 100000);
  EXPECT_EQ(Parse(byClose, "This %2 computer is free for %1."),
            "This Public Internet computer is free for 1 hour and 30 minutes.");

  CComputerFreePromptParser byCap(&periods, &configuration, 1200);
  EXPECT_EQ(Parse(byCap, "%1"), "20 minutes");

  // 08:00: the close is 2.5 hours off, longer than a session may last.
  clock_->SetWallMicros(platform::ManualClock::kDefaultWallMicros - 3600LL * 1000000);
  CComputerFreePromptParser byDuration(&periods, &configuration, 100000);
  EXPECT_EQ(Parse(byDuration, "%1 %3"), "2 hours %3");
}

// At 09:00 the only period, 10:00 to 11:40, has not opened, and the prompt shows "1 minute".
TEST_F(ConfiguredParserTest, ComputerFreeOutsideEveryPeriodShowsOneMinute) {
  WritePeriods({{2, 600, 700}});
  WriteConfiguration(7200, 600, 300, "Kiosk");
  CClientAccessPeriods periods(nullptr);
  CClientConfiguration configuration(nullptr);

  CComputerFreePromptParser parser(&periods, &configuration, 100000);
  EXPECT_EQ(Parse(parser, "%1"), "1 minute");
}

// With every day open all day, INT32_MAX seconds as both the maximum and the cap gives 2147483647
// s. That is 596523 h, with 847 s left over, which is 14 min. The large value comes through
// without wrapping, and a 5400 s cap still wins.
TEST_F(ConfiguredParserTest, ComputerFreeThatNeverClosesDoesNotOverflow) {
  std::vector<Period> always;
  for (int32_t day = 1; day <= 7; ++day) {
    always.push_back({day, 0, 1440});
  }
  WritePeriods(always);
  const int32_t noLimit = std::numeric_limits<int32_t>::max();
  WriteConfiguration(noLimit, 600, 300, "Kiosk");
  CClientAccessPeriods periods(nullptr);
  CClientConfiguration configuration(nullptr);

  CComputerFreePromptParser parser(&periods, &configuration, noLimit);
  EXPECT_EQ(Parse(parser, "%1"), "596523 hours and 14 minutes");
  CComputerFreePromptParser capped(&periods, &configuration, 5400);
  EXPECT_EQ(Parse(capped, "%1"), "1 hour and 30 minutes");
}

}  // namespace
