/*
 * Tests RVStringLoader, which maps numeric ids to string-table keys and looks those keys up in a
 * Localizable.strings table that WriteTable places under the test root. The cases cover each
 * fallback. Unknown ids give the "Internal Error" text, and known ids the table lacks give their
 * keys. A missing resources folder gives one fixed text, and a malformed table gives keys plus one
 * log line. Other tests check Unicode text, the installed global loader behind LoadString and
 * FormatResource, concurrent lookups, and the id-to-key map itself through GetStringKey.
 */
#include "client/Utilities/RVStringLoader.h"

#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_root.h"

namespace {

constexpr char kTablePath[] =
    "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/English.lproj/"
    "Localizable.strings";
constexpr char kResourcesPath[] =
    "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources";
// Returned for every id when the resources folder is absent.
constexpr char kNoBundleText[] = "Internal error: Could not access string resources.";

// The table has one entry from each id range, the "Internal Error" fallback and a two-argument
// format. The last value mixes escapes and raw bytes to test how text is decoded.
constexpr char kTable[] =
    "/* test table */\n"
    "\"Internal Error\" = \"Something went wrong.\";\n"
    "\"seNoError\" = \"All is well.\";\n"
    "\"seUnknownClient\" = \"Who are you?\";\n"
    "\"IDS_DEFAULT_LOGONID_PROMPT\" = \"Library card\";\n"
    "\"IDS_ERROR_USER_PC_GROUP\" = \"Not in %s (%s).\";\n"
    "\"IDS_ICONINFOTITLE\" = \"Caf\\u00e9 \\u2014 \xE2\x82\xAC\";\n";

using RecordingLog = ravelo_test::CapturedLog;

class RVStringLoaderTest : public testing::Test {
 protected:
  void WriteTable(const std::string& contents) {
    ravelo_test::WriteFileUnderRoot(kTablePath, contents);
  }
};

struct IdCase {
  int64_t id;  // as the caller passes it, before the cast to uint32_t
  const char* text;
};

TEST_F(RVStringLoaderTest, TextsByIdWithTheirFallbacks) {
  WriteTable(kTable);
  RVStringLoader loader;
  // Each id is cast to uint32_t before the call, so -1 and INT32_MIN arrive as large unsigned
  // values and still fall back.
  const IdCase cases[] = {
      {0, "All is well."},
      {514, "Who are you?"},
      {60100, "Library card"},
      // Unknown ids of every range, the gaps and the far ends: "Internal Error".
      {50018, "Something went wrong."},
      {60002, "Something went wrong."},
      {60111, "Something went wrong."},
      {1, "Something went wrong."},
      {512, "Something went wrong."},
      {573, "Something went wrong."},
      {49999, "Something went wrong."},
      {50316, "Something went wrong."},
      {60000, "Something went wrong."},
      {60128, "Something went wrong."},
      {70000, "Something went wrong."},
      {-1, "Something went wrong."},
      {INT32_MIN, "Something went wrong."},
      {INT32_MAX, "Something went wrong."},
      // Known ids the table lacks come back as their keys.
      {60006, "IDS_RESERVED"},
      {513, "seDbConnectFail"},
      {50315, "IDS_ERROR_COMPUTER_GROUP_CLOSED_HOLIDAY"},
  };
  for (const IdCase& c : cases) {
    EXPECT_EQ(loader.LoadString(static_cast<uint32_t>(c.id)), c.text) << "id " << c.id;
  }
}

// When the table lacks "Internal Error" itself, unknown ids get that key as their text.
TEST_F(RVStringLoaderTest, TableWithoutInternalErrorGivesItsKey) {
  WriteTable("\"seNoError\" = \"ok\";");
  RVStringLoader loader;
  EXPECT_EQ(loader.LoadString(50018), "Internal Error");
  EXPECT_EQ(loader.LoadString(static_cast<uint32_t>(-1)), "Internal Error");
  EXPECT_EQ(loader.LoadString(0), "ok");
}

// No file is written, so the resources folder does not exist.
TEST_F(RVStringLoaderTest, WithoutTheBundleEveryIdGivesTheFixedText) {
  RVStringLoader loader;
  for (int64_t id : {0, 514, 50018, 60100, -1}) {
    EXPECT_EQ(loader.LoadString(static_cast<uint32_t>(id)), kNoBundleText) << id;
  }
}

TEST_F(RVStringLoaderTest, BundleWithoutTableGivesKeys) {
  // An empty file in Resources makes the folder exist without a table. Known ids then give their
  // keys, and unknown ids give the "Internal Error" key.
  ravelo_test::WriteFileUnderRoot(std::string(kResourcesPath) + "/RaveloLogout", "");
  RVStringLoader loader;
  EXPECT_EQ(loader.LoadString(60100), "IDS_DEFAULT_LOGONID_PROMPT");
  EXPECT_EQ(loader.LoadString(514), "seUnknownClient");
  EXPECT_EQ(loader.LoadString(12345), "Internal Error");
}

TEST_F(RVStringLoaderTest, MalformedTableGivesKeysAndIsReportedOnce) {
  // The second value is never closed, so the whole table is rejected. Even the well-formed first
  // entry gives its key, and the error is logged once rather than on every lookup.
  WriteTable("\"seNoError\" = \"ok\";\n\"seUnknownClient\" = \"unfinished;\n");
  RecordingLog log;
  RVStringLoader loader;
  EXPECT_EQ(loader.LoadString(0), "seNoError");
  EXPECT_EQ(loader.LoadString(514), "seUnknownClient");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("RVStringLoader - Cannot read the strings table: "),
            std::string::npos)
      << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("Localizable.strings: line 2: unterminated string"),
            std::string::npos)
      << log.lines()[0];
}

TEST_F(RVStringLoaderTest, GoodTableLogsNothing) {
  WriteTable(kTable);
  RecordingLog log;
  RVStringLoader loader;
  loader.LoadString(0);
  // 60006 is known but absent from the table, and falling back to its key logs nothing.
  loader.LoadString(60006);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(RVStringLoaderTest, KeepsUnicodeText) {
  WriteTable(kTable);
  RVStringLoader loader;
  // Id 60059 reads the IDS_ICONINFOTITLE entry. Its escapes and its raw bytes must both come
  // through as this UTF-16 text.
  EXPECT_EQ(loader.LoadString(60059).GetUnicode(), u"Caf\u00e9 \u2014 \u20ac");
}

TEST_F(RVStringLoaderTest, InstalledLoaderFeedsFormatResource) {
  WriteTable(kTable);
  static RVStringLoader* loader = new RVStringLoader();  // installed loaders live forever
  SetStringLoader(loader);
  EXPECT_EQ(LoadString(514), "Who are you?");
  // 50218 reaches the IDS_ERROR_USER_PC_GROUP entry, and its two %s slots take the two arguments
  // in order.
  EXPECT_EQ(FormatResource(50218, CString("Teens"), CString("Teens")), "Not in Teens (Teens).");
}

TEST_F(RVStringLoaderTest, ThreadsLoadAtOnce) {
  WriteTable(kTable);
  RVStringLoader loader;
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // Eight threads share one loader. Each thread counts mismatches only in its own slot of wrong,
    // so no counter is shared between threads.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (loader.LoadString(514) != "Who are you?" ||
            loader.LoadString(60006) != "IDS_RESERVED") {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// Every id the loader knows, by range, from a sweep over all ids that can
// reach it from the server or the daemon.
std::map<int32_t, std::string> KnownIds() {
  std::map<int32_t, std::string> known;
  // The sweep keeps each id whose key differs from kInternalErrorKey, which is what GetStringKey
  // returns for an id it does not know.
  for (int64_t id = -70000; id <= 70000; ++id) {
    const char* key = RVStringLoader::GetStringKey(static_cast<int32_t>(id));
    if (std::string(key) != RVStringLoader::kInternalErrorKey) {
      known[static_cast<int32_t>(id)] = key;
    }
  }
  return known;
}

// Known ids fall only in 0, 513 to 572, 50000 to 50315 and 60001 to 60127. The count of 60 fills
// its range exactly, while 125 and 108 leave gaps in theirs. The distinct-key check shows no two
// ids share a key.
TEST(RVStringLoaderKeysTest, RangesHoldTheListedCounts) {
  std::map<int32_t, std::string> known = KnownIds();
  int statuses = 0;
  int messages = 0;
  int texts = 0;
  std::set<std::string> keys;
  for (const auto& [id, key] : known) {
    keys.insert(key);
    if (id == 0) {
      EXPECT_EQ(key, "seNoError");
    } else if (id >= 513 && id <= 572) {
      ++statuses;
      EXPECT_EQ(key.substr(0, 2), "se") << id;
    } else if (id >= 50000 && id <= 50315) {
      ++messages;
      EXPECT_EQ(key.substr(0, 4), "IDS_") << id;
    } else if (id >= 60001 && id <= 60127) {
      ++texts;
      EXPECT_EQ(key.substr(0, 4), "IDS_") << id;
    } else {
      ADD_FAILURE() << "id " << id << " outside the ranges has key " << key;
    }
  }
  EXPECT_EQ(statuses, 60);
  EXPECT_EQ(messages, 125);
  EXPECT_EQ(texts, 108);
  EXPECT_EQ(known.size(), 1u + 60 + 125 + 108);
  EXPECT_EQ(keys.size(), known.size()) << "two ids share a key";
  EXPECT_EQ(keys.count(RVStringLoader::kInternalErrorKey), 0u);
}

TEST(RVStringLoaderKeysTest, KeysKeepTheTablesSpelling) {
  // The strings table is keyed by these exact spellings, slips included; a
  // "corrected" key would lose its text.
  const std::map<int32_t, std::string> spelled = {
      {535, "sePcGroupQueueUnabled"},
      {548, "sePcGroupScheduleUnabled"},
      {559, "seStartpNoticeNotFound"},
      {50276, "IDS_IDS_ERROR_SCHEDULE_IN_PAST"},
      {50308, "IDS_ERROR_INCORRCT_COMPUTER_GROUP"},
      {50309, "IDS_ERROR_DB_UNABLE_INSRERT_BLOCK_RESERVATION"},
      {50017, "IDS_ALERT_RAVELO_UNKNOWN_USER_SESSION"},
      {50200, "IDS_ERROR_RAVELO_UNABLE_FIND_CLIENT"},
      {60001, "IDS_INVALID_LOGONID_OR_PASSWORD"},
      {60127, "IDS_BLOCKGUESTACCOUNTINCORRECT"},
  };
  for (const auto& [id, key] : spelled) {
    EXPECT_EQ(RVStringLoader::GetStringKey(id), key) << id;
  }
}

}  // namespace
