/*
 * Tests the client prompts record: loading it from its cache file, saving it back, filling each
 * prompt's variables and refreshing it from the server's getclientprompts table. The helpers write
 * and read the cache file item by item through ArchiveProbe, in the fixed order kFileOrder gives.
 * This lets a test set up a file before Make builds the records and then check what the record
 * saved. Make builds the access periods and configuration records first, because the prompts
 * record is handed both. Every test starts from an emptied cache folder, a hand-set clock and the
 * zone forced to UTC.
 */
#include "client/Configuration/CClientPrompts.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/Configuration/CClientAccessPeriods.h"
#include "client/Configuration/CClientConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/Log.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "platform/time/clock.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/support/test_root.h"

namespace {

using config_test::ArchiveProbe;
using config_test::ServerLink;

// The prompt ids in the order of "RVClientPrompts.bin".
const std::vector<int32_t> kFileOrder = {21, 19, 20, 16, 3,  4, 2, 1,  10, 13,
                                         12, 9,  5,  7,  15, 6, 8, 14, 29, 30};

// Converts a record's text to UTF-8 so expectations can compare it with std::string literals.
std::string Text(const CString& text) {
  return text.ToUtf8();
}

// Marker text for a slot: id 12 gives "prompt 12", so a test can tell which file slot a getter
// read.
std::string IdText(int32_t id) {
  return "prompt " + std::to_string(id);
}

// Writes the prompts file item by item: |checksum|, then each prompt's text
// from |texts| (empty when absent) in the file's order.
void WritePromptsFile(uint32_t checksum, const std::map<int32_t, std::string>& texts) {
  // The lambda holds the whole item layout. Save writes it as the named cache file, and the ASSERT
  // marks the test failed if that write fails.
  ArchiveProbe probe([&](RVMemoryFile& archive, bool) {
    archive.WriteUInt32(checksum);
    for (int32_t id : kFileOrder) {
      const auto found = texts.find(id);
      // Ids missing from |texts| still take their slot as an empty string, so the file always
      // holds all twenty prompts.
      archive.WriteString(CString::FromUtf8(found == texts.end() ? "" : found->second));
    }
  });
  ASSERT_TRUE(probe.Save(kClientPromptsFileName));
}

// Every prompt holding its own id's text.
std::map<int32_t, std::string> AllIdTexts() {
  std::map<int32_t, std::string> texts;
  for (int32_t id : kFileOrder) {
    texts[id] = IdText(id);
  }
  return texts;
}

// Reads the prompts file back item by item.
bool ReadPromptsFile(uint32_t* checksum, std::map<int32_t, std::string>* texts) {
  // Reads the same layout WritePromptsFile writes: the checksum, then twenty strings mapped back
  // to their ids through kFileOrder. The result is whether Load succeeded.
  ArchiveProbe probe([&](RVMemoryFile& archive, bool) {
    archive.ReadUInt32(*checksum);
    for (int32_t id : kFileOrder) {
      CString text;
      archive.ReadString(text);
      (*texts)[id] = Text(text);
    }
  });
  return probe.Load(kClientPromptsFileName);
}

// Builds a scripted server reply for getclientprompts: a table with prompt_id and prompt columns
// around |rows|. Each row must already be indented and end in a line end.
std::string PromptsScenario(const std::string& rows) {
  return "verb getclientprompts\n  reply\n    table prompt_id prompt\n" + rows + "    end\n";
}

class CClientPromptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    config_test::MakeCacheFolder();
    // Tests of one binary share the root when run together.
    for (const char* name :
         {kClientPromptsFileName, kClientConfigurationFileName, kClientAccessPeriodsFileName}) {
      std::filesystem::remove(config_test::CacheFile(name));
    }
    SetReportFormat(0);
    // Remembers the caller's zone so TearDown can restore it, or unset TZ when there was none;
    // forcing UTC keeps the times derived from the manual clock the same on every machine.
    if (const char* zone = getenv("TZ")) {
      oldZone_ = zone;
    }
    setenv("TZ", "UTC", 1);
    // tzset makes the C library pick up the changed TZ; without it the old zone would stay in
    // effect.
    tzset();
  }
  void TearDown() override {
    if (oldZone_) {
      setenv("TZ", oldZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // The records a prompts record reads, made from whatever cache files the
  // test wrote, and the prompts record itself over |link|'s server client.
  void Make(ServerLink* link = nullptr) {
    // Without a link every record gets a null client, so each one reads only its cache file.
    CRVComClient* client = link != nullptr ? link->client() : nullptr;
    periods_ = std::make_unique<CClientAccessPeriods>(client);
    configuration_ = std::make_unique<CClientConfiguration>(client);
    // The prompts record is handed raw pointers to periods_ and configuration_, so both are built
    // first and kept as fixture members for as long as it lives.
    prompts_ = std::make_unique<CClientPrompts>(client, periods_.get(), configuration_.get());
  }

  // The log's lines, without the line ends.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string text = log_.Text();
    size_t start = 0;
    // Splits on each '\n'; any text after the final line end is dropped.
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // The lines of the last dump, from its title line to its closing line.
  std::vector<std::string> LastDump() const {
    const std::vector<std::string> lines = LogLines();
    // title starts at lines.size() as a not-found mark, and the loop keeps the last match, so a
    // record that dumped twice yields only its latest dump.
    size_t title = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("Client Prompts (abbreviated) - ") != std::string::npos) {
        title = i;
      }
    }
    std::vector<std::string> dump;
    // A title on the first line has no separator line above it, so it is treated like no dump at
    // all.
    if (title == lines.size() || title == 0) {
      return dump;
    }
    // Starts one line above the title to include the opening separator. It takes up to 25 lines:
    // the 24-line dump (separator, title, rule, twenty prompts, closing separator) plus one
    // following line.
    for (size_t i = title - 1; i < lines.size() && dump.size() < 25; ++i) {
      dump.push_back(lines[i]);
    }
    return dump;
  }

  // Manual clock that tests move by hand to change the current time the records see.
  platform::ScopedManualClock clock_;
  // Captures log output so that dumps and error messages can be checked.
  comms_test::CaptureLog log_;
  std::optional<std::string> oldZone_;
  std::unique_ptr<CClientAccessPeriods> periods_;
  std::unique_ptr<CClientConfiguration> configuration_;
  std::unique_ptr<CClientPrompts> prompts_;
};

TEST_F(CClientPromptsTest, WithoutAFileEveryPromptIsEmptyAndTheRecordUnloaded) {
  Make();
  EXPECT_FALSE(prompts_->IsLoaded());
  EXPECT_EQ(prompts_->GetChecksum(), 0u);
  EXPECT_EQ(Text(prompts_->GetPromptWhenClosed()), "");
  EXPECT_EQ(Text(prompts_->GetPasswordPrompt()), "");
  // An empty log-on prompt falls back to the daemon's own text.
  EXPECT_EQ(Text(prompts_->GetLogonIdPrompt()), "text 60100");
}

TEST_F(CClientPromptsTest, ReadsEachPromptFromItsPlaceInTheFile) {
  WritePromptsFile(4242, AllIdTexts());
  Make();
  ASSERT_TRUE(prompts_->IsLoaded());
  EXPECT_EQ(prompts_->GetChecksum(), 4242u);

  // A default reservation is enough here because the marker texts for 6 and 29 hold no variables,
  // so its fields never reach the result.
  const CReservation reservation;
  // Twenty minutes left; the marker texts have no %1, so this value never shows in the result.
  const COleDateTimeSpan remaining(0, 0, 20, 0);
  EXPECT_EQ(Text(prompts_->GetWarningTimeLow(remaining)), IdText(1));
  EXPECT_EQ(Text(prompts_->GetWarningTimeCritical(remaining)), IdText(2));
  EXPECT_EQ(Text(prompts_->GetWarningEnteringExtendedMode()), IdText(3));
  EXPECT_EQ(Text(prompts_->GetWarningExitingExtendedMode()), IdText(4));
  EXPECT_EQ(Text(prompts_->GetPromptWhenFree(600)), IdText(5));
  EXPECT_EQ(Text(prompts_->GetPromptWhenReserved(reservation)), IdText(6));
  EXPECT_EQ(Text(prompts_->GetPromptWhenDisabled()), IdText(7));
  EXPECT_EQ(Text(prompts_->GetPromptWhenUnavailable()), IdText(8));
  EXPECT_EQ(Text(prompts_->GetPromptWhenClosed()), IdText(9));
  EXPECT_EQ(Text(prompts_->GetWarningUserInactivity()), IdText(10));
  EXPECT_EQ(Text(prompts_->GetLogonIdPrompt()), IdText(12));
  EXPECT_EQ(Text(prompts_->GetPasswordPrompt()), IdText(13));
  EXPECT_EQ(Text(prompts_->GetClockStartupPrompt()), IdText(16));
  EXPECT_EQ(Text(prompts_->GetExpressPatronDescription()), IdText(19));
  EXPECT_EQ(Text(prompts_->GetPromptWhenBlockReserved(reservation)), IdText(29));
  EXPECT_EQ(Text(prompts_->GetBlockPasswordPrompt()), IdText(30));
}

TEST_F(CClientPromptsTest, SavesTheChecksumAndTwentyPromptsInTheFileOrder) {
  WritePromptsFile(99, AllIdTexts());
  Make();
  ASSERT_TRUE(prompts_->IsLoaded());
  // Removing the file means the read below can only see what SaveToFile wrote, not the file the
  // test started from.
  std::filesystem::remove(config_test::CacheFile(kClientPromptsFileName));

  ASSERT_TRUE(RVArchive::SaveToFile(RVCachePath(kClientPromptsFileName), *prompts_));
  uint32_t checksum = 0;
  std::map<int32_t, std::string> texts;
  ASSERT_TRUE(ReadPromptsFile(&checksum, &texts));
  EXPECT_EQ(checksum, 99u);
  // Comparing the whole map checks that every text went back to its own slot; two swapped prompts
  // would fail here.
  EXPECT_EQ(texts, AllIdTexts());
}

TEST_F(CClientPromptsTest, AFileOfAnotherLayoutChangesNothing) {
  // A valid cache file whose items run out after the first prompts.
  ArchiveProbe probe([](RVMemoryFile& archive, bool) {
    // Checksum 5, one string, then an int32 where the second string should be.
    archive.WriteUInt32(5);
    archive.WriteString("express reminder");
    archive.WriteInt32(3);
  });
  ASSERT_TRUE(probe.Save(kClientPromptsFileName));
  Make();
  // Although the checksum item itself was readable, the record reports unloaded and a zero
  // checksum.
  EXPECT_FALSE(prompts_->IsLoaded());
  EXPECT_EQ(prompts_->GetChecksum(), 0u);
}

TEST_F(CClientPromptsTest, GettersFillTheVariablesOfTheirPrompts) {
  std::map<int32_t, std::string> texts = AllIdTexts();
  texts[1] = "Only %1 minutes left.";
  texts[2] = "%1 minutes!";
  texts[3] = "Extended; %1 minutes warning.";
  texts[5] = "Free for %1.";
  texts[6] = "Reserved for %2 %3 (%1) %5";
  texts[29] = "Booked for %1 by %2.";
  texts[9] = "Closed %1";  // no parser: stays as written
  WritePromptsFile(1, texts);
  Make();

  // The figure filled into %1 is not the remaining time itself: 25 minutes left shows 10, while 4
  // min 40 s shows 5.
  EXPECT_EQ(Text(prompts_->GetWarningTimeLow(COleDateTimeSpan(0, 0, 25, 0))),
            "Only 10 minutes left.");
  EXPECT_EQ(Text(prompts_->GetWarningTimeLow(COleDateTimeSpan(0, 0, 4, 40))),
            "Only 5 minutes left.");
  // The critical warning with 25 minutes left shows 5, and the extended-mode warning, which takes
  // no argument, also fills in 5.
  EXPECT_EQ(Text(prompts_->GetWarningTimeCritical(COleDateTimeSpan(0, 0, 25, 0))), "5 minutes!");
  EXPECT_EQ(Text(prompts_->GetWarningEnteringExtendedMode()), "Extended; 5 minutes warning.");
  // No access periods: outside every period the time shown is the minimum.
  EXPECT_EQ(Text(prompts_->GetPromptWhenFree(5400)), "Free for 1 minute.");
  EXPECT_EQ(Text(prompts_->GetPromptWhenClosed()), "Closed %1");

  CReservation patron;
  patron.mLogonId = "p1234";
  patron.mLastName = "Lovelace";
  // %1 and %2 both take the logon id and %3 the last name, while %5 is left as written.
  EXPECT_EQ(Text(prompts_->GetPromptWhenReserved(patron)),
            "Reserved for p1234 Lovelace (p1234) %5");

  CReservation block;
  block.mDescription = "Class";
  block.mOwner = "Adult Services";
  // For a block reservation, %1 is the description and %2 the owner.
  EXPECT_EQ(Text(prompts_->GetPromptWhenBlockReserved(block)),
            "Booked for Class by Adult Services.");
}

TEST_F(CClientPromptsTest, PromptWhenFreeReadsTheAccessPeriodsAtTheCurrentTime) {
  // Monday 08:00 to 10:30; the clock stands at Monday 09:00.
  ArchiveProbe periods([](RVMemoryFile& archive, bool) {
    archive.WriteUInt32(7);
    // Days run 1 to 7, each giving a count of periods. Only day 2, Monday, has one, written as 2,
    // 480 and 630.
    for (int32_t day = 1; day <= 7; ++day) {
      archive.WriteInt32(day == 2 ? 1 : 0);
      if (day == 2) {
        archive.WriteInt32(2);
        // 480 = 8 × 60 for 08:00, and 630 = 10 × 60 + 30 for 10:30.
        archive.WriteInt32(480);
        archive.WriteInt32(630);
      }
    }
  });
  ASSERT_TRUE(periods.Save(kClientAccessPeriodsFileName));
  WritePromptsFile(1, {{5, "You may use this computer for %1."}});
  // A configuration file is written too, in the configuration record's own item order, so that
  // record loads alongside the periods.
  ArchiveProbe configuration([](RVMemoryFile& a, bool) {
    a.WriteBool(false);
    a.WriteString("");
    a.WriteString("pc1");
    a.WriteString("");
    for (bool flag : {true, false, false, false}) {
      a.WriteBool(flag);
    }
    a.WriteInt32(600);
    a.WriteInt32(600);
    a.WriteBool(false);
    a.WriteInt32(30);
    a.WriteInt32(1);
    a.WriteInt32(7200);  // max reservation duration
    a.WriteInt32(60);
    a.WriteInt32(0);
    a.WriteInt32(60);
    for (int i = 0; i < 3; ++i) {
      a.WriteString("");
    }
    for (bool flag : {false, false, true}) {
      a.WriteBool(flag);
    }
    a.WriteInt32(0);
    a.WriteInt32(600);
    a.WriteInt32(300);
    a.WriteString("Public");
    a.WriteInt32(-1);
  });
  ASSERT_TRUE(configuration.Save(kClientConfigurationFileName));
  Make();
  // Both files must load for the free prompt to see the Monday period.
  ASSERT_TRUE(periods_->IsLoaded());
  ASSERT_TRUE(configuration_->IsLoaded());

  // At 09:00 the period has 90 minutes left, far under the 100000 seconds passed in, and the
  // prompt shows 1 hour and 30 minutes.
  EXPECT_EQ(Text(prompts_->GetPromptWhenFree(100000)),
            "You may use this computer for 1 hour and 30 minutes.");
  // Moving the clock on by 3600 × 1000000 microseconds makes it 10:00, leaving the 30 minutes up
  // to 10:30.
  clock_->SetWallMicros(platform::ManualClock::kDefaultWallMicros + 3600LL * 1000000);
  EXPECT_EQ(Text(prompts_->GetPromptWhenFree(100000)), "You may use this computer for 30 minutes.");
}

// One reserved-prompt text and the answer IsPatronShownWhenReserved should give for it.
struct ShownCase {
  const char* prompt;
  bool shown;
};

TEST_F(CClientPromptsTest, TellsWhetherTheReservedPromptShowsThePatron) {
  // Going by these cases, %1 counts when it ends the text or is followed by a full stop, comma,
  // blank or line break. Inside parentheses it does not count, and neither do other variables or
  // the empty text.
  const ShownCase cases[] = {
      {"Reserved for %1.", true},
      {"Reserved for %1, wait", true},
      {"%1 only", true},
      {"For\r\n%1\r\n", true},
      {"Reserved for %1", true},
      {"Reserved (%1)", false},
      {"Reserved for %2 %3", false},
      {"", false},
  };
  for (const ShownCase& c : cases) {
    // Each case rewrites the file and rebuilds all three records, so no case sees the previous
    // case's prompt.
    WritePromptsFile(1, {{6, c.prompt}});
    Make();
    EXPECT_EQ(prompts_->IsPatronShownWhenReserved(), c.shown) << c.prompt;
  }
}

TEST_F(CClientPromptsTest, LoadsTheServersTableAndSavesIt) {
  std::map<int32_t, std::string> before = AllIdTexts();
  WritePromptsFile(10, before);
  // Besides the valid rows for 5 and 7, the table holds ids naming no prompt (11, 31, 0), a null
  // id, a null text for 13 and a second row for 7.
  ServerLink link(
      PromptsScenario("      row int32 5 string \"Welcome. Free for %1.\"\n"
                      "      row int32 7 string \"First text\"\n"
                      "      row int32 11 string \"not a prompt\"\n"
                      "      row int32 31 string \"not a prompt either\"\n"
                      "      row int32 0 string \"nor this\"\n"
                      "      row null int32 string \"nor a null id\"\n"
                      "      row int32 13 null string\n"
                      "      row int32 7 string \"Out of service\"\n"));
  Make(&link);
  // The file's checksum 10 differs from the 3003 passed below, so the load must ask the server.
  ASSERT_EQ(prompts_->GetChecksum(), 10u);

  prompts_->LoadFromServer(3003);

  EXPECT_EQ(link.Verbs(), std::vector<std::string>{"getclientprompts"});
  EXPECT_EQ(prompts_->GetChecksum(), 3003u);
  EXPECT_TRUE(prompts_->IsLoaded());
  // A later row for the same id wins; a null text is the empty text; ids
  // that name no prompt change nothing; prompts the table leaves out keep
  // their texts.
  std::map<int32_t, std::string> expected = before;
  expected[5] = "Welcome. Free for %1.";
  expected[7] = "Out of service";
  expected[13] = "";
  uint32_t checksum = 0;
  std::map<int32_t, std::string> saved;
  ASSERT_TRUE(ReadPromptsFile(&checksum, &saved));
  EXPECT_EQ(checksum, 3003u);
  // The saved file must hold the merged texts, not only the server's rows.
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(Text(prompts_->GetPromptWhenDisabled()), "Out of service");
  EXPECT_EQ(Text(prompts_->GetPromptWhenUnavailable()), IdText(8));

  // The last dump must be the one logged after the server load, which its title line shows.
  const std::vector<std::string> dump = LastDump();
  ASSERT_EQ(dump.size(), 25u);
  EXPECT_EQ(dump[1], "Client Prompts (abbreviated) - Loaded from RVServer");
}

TEST_F(CClientPromptsTest, TheStoredChecksumSendsNoRequest) {
  WritePromptsFile(3003, AllIdTexts());
  ServerLink link(PromptsScenario("      row int32 7 string \"changed\"\n"));
  Make(&link);

  // With the file already at checksum 3003 no request goes out, so the row for 7 is never seen.
  prompts_->LoadFromServer(3003);

  EXPECT_EQ(link.server().GetRequestCount(), 0u);
  EXPECT_TRUE(log_.Contains("Client Prompts - Load not required (CRCs match)"));
  EXPECT_EQ(Text(prompts_->GetPromptWhenDisabled()), IdText(7));
}

TEST_F(CClientPromptsTest, AMalformedTableChangesNothingAndIsFetchedAgain) {
  WritePromptsFile(10, AllIdTexts());
  // The raw file bytes are kept to show later that a failed load does not rewrite the cache.
  const std::string fileBefore = ravelo_test::ReadFileUnderRoot(
      "/Library/Caches/com.halvex.ravelo." + std::string(kClientPromptsFileName));
  // The rows carry their text in a column of another name.
  ServerLink link(
      "verb getclientprompts\n"
      "  reply\n"
      "    table prompt_id text\n"
      "      row int32 7 string \"half way\"\n"
      "    end\n");
  Make(&link);

  prompts_->LoadFromServer(3003);

  EXPECT_TRUE(log_.Contains("CClientPrompts::LoadFromServer - HXException: "));
  EXPECT_EQ(prompts_->GetChecksum(), 10u);
  EXPECT_EQ(Text(prompts_->GetPromptWhenDisabled()), IdText(7));
  EXPECT_EQ(ravelo_test::ReadFileUnderRoot("/Library/Caches/com.halvex.ravelo." +
                                           std::string(kClientPromptsFileName)),
            fileBefore);

  // The checksum did not move, so the next refresh asks again.
  link.UseScenario(PromptsScenario("      row int32 7 string \"fixed\"\n"));
  prompts_->LoadFromServer(3003);
  // Two requests: the failed one and this one.
  EXPECT_EQ(link.server().GetRequestCount(), 2u);
  EXPECT_EQ(prompts_->GetChecksum(), 3003u);
  EXPECT_EQ(Text(prompts_->GetPromptWhenDisabled()), "fixed");
}

TEST_F(CClientPromptsTest, AFailedRequestIsLoggedNotRaised) {
  WritePromptsFile(10, AllIdTexts());
  ServerLink link("verb getclientprompts\n  error \"database is down\"\n");
  Make(&link);

  // The error reply is caught inside LoadFromServer and logged, so the test goes on with the
  // checksum and texts unchanged.
  prompts_->LoadFromServer(3003);

  EXPECT_TRUE(log_.Contains("CClientPrompts::LoadFromServer - HXException: "));
  EXPECT_EQ(prompts_->GetChecksum(), 10u);
  EXPECT_EQ(Text(prompts_->GetPromptWhenDisabled()), IdText(7));
}

TEST_F(CClientPromptsTest, TheDumpShowsEachPromptAbbreviatedInItsOrder) {
  std::map<int32_t, std::string> texts;
  texts[1] = "0123456789012345678901234567890123456789";  // 40 characters
  texts[9] = "Closed.\r\nCome back tomorrow.";            // CR LF becomes a blank
  texts[5] = "exactly 32 characters long......";
  texts[6] = "33 characters with a CR LF \r\n end";
  WritePromptsFile(1, texts);
  Make();

  const std::vector<std::string> dump = LastDump();
  // Texts longer than 32 characters keep their first 32 and gain "..."; a text of exactly 32 stays
  // whole. The length is taken before CR LF becomes a blank: the Reserved text is 33 characters,
  // 32 after the swap, and still gets "...".
  const std::vector<std::string> expected = {
      "===========================================================",
      "Client Prompts (abbreviated) - Loaded from file",
      "-----------------------------------------------------------",
      "Express Password Reminder Prompt : ''",
      "Express Patron Description       : ''",
      "Express Patron Confirmation      : ''",
      "Clock Startup Prompt             : ''",
      "Warning Entering Extended Mode   : ''",
      "Warning Exiting Extended Mode    : ''",
      "Warning Time Critical            : ''",
      "Warning Time Low                 : '01234567890123456789012345678901...'",
      "Warning User Inactivity          : ''",
      "Prompt When Closed               : 'Closed. Come back tomorrow.'",
      "Prompt When Free                 : 'exactly 32 characters long......'",
      "Prompt When Disabled             : ''",
      "Prompt When Locked               : ''",
      // Longer than 32 before the pair became one blank.
      "Prompt When Reserved             : '33 characters with a CR LF   end...'",
      "Prompt When Unavailable          : ''",
      "Password Prompt                  : ''",
      "Logon ID Prompt                  : ''",
      "Error Startup File Unavailable   : ''",
      "Prompt When Block Reserved       : ''",
      "Block Password Prompt            : ''",
      "===========================================================",
  };
  // Only the first 24 lines are the dump itself; LastDump may include one line beyond it.
  EXPECT_EQ(
      std::vector<std::string>(dump.begin(), dump.begin() + std::min<size_t>(dump.size(), 24)),
      expected);
}

}  // namespace
