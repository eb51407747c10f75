/*
 * Checks CRVServerInfo, which most tests build over a MapStore, so that settings come from an
 * in-memory map and each write can be read back in order through Writes(). The tests move from
 * reading settings (defaults, numbers read by their leading integer, a blank host) to
 * SetHostAddress, which raises a one-shot change flag and saves the whole set of settings. They
 * then cover the process-wide Instance, which works on the real preference domain and needs
 * InstanceRestore to undo what it stores. CaptureLog collects the log text that some tests look
 * for. The last tests race a writer thread against readers and check the static LeadingInteger
 * parser.
 */
#include "client/Comms/CRVServerInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library/hx/HXException.h"
#include "platform/plist/preferences.h"
#include "tests/client/Comms/CommsTestUtil.h"

namespace {

using comms_test::CaptureLog;
using comms_test::MapStore;
using Writes = std::vector<std::pair<std::string, std::string>>;

// With an empty store, each getter gives its default, and building the object writes nothing back.
// With no millisecond value set, GetTimeoutMillis is the seconds times 1000, so 30 gives 30000.
TEST(CRVServerInfoTest, DefaultsWithoutAnyPreference) {
  MapStore store;
  CRVServerInfo info(&store);
  EXPECT_STREQ(CRVServerInfo::kDefaultHost, info.PeekHostAddress().c_str());
  EXPECT_STREQ("2351", info.GetPort().c_str());
  EXPECT_EQ(30, info.GetTimeout());
  EXPECT_EQ(30000, info.GetTimeoutMillis());
  EXPECT_EQ(3, info.GetPingTries());
  EXPECT_EQ(2, info.GetPingTimeout());
  EXPECT_TRUE(info.GetPushAddresses().empty());
  EXPECT_FALSE(info.HasHostChanged());
  EXPECT_FALSE(info.IsNetworkAvailable());
  EXPECT_TRUE(store.Writes().empty());
}

TEST(CRVServerInfoTest, ReadsEverySetting) {
  // The push addresses are one string split at runs of spaces and tabs, with the outer blanks
  // dropped, which yields three entries here.
  MapStore store({{"Server Address", "ravelo.library.example"},
                  {"Server Port", "4000"},
                  {"Server Timeout", "45"},
                  {"Server Ping Tries", "5"},
                  {"Server Ping Timeout", "7"},
                  {"Server Push Addresses", "  10.0.0.5   push.library.example\t10.0.0.6 "}});
  CRVServerInfo info(&store);
  EXPECT_STREQ("ravelo.library.example", info.GetHostAddress().c_str());
  EXPECT_STREQ("4000", info.GetPort().c_str());
  EXPECT_EQ(45, info.GetTimeout());
  EXPECT_EQ(45000, info.GetTimeoutMillis());
  EXPECT_EQ(5, info.GetPingTries());
  EXPECT_EQ(7, info.GetPingTimeout());
  EXPECT_EQ((std::vector<std::string>{"10.0.0.5", "push.library.example", "10.0.0.6"}),
            info.GetPushAddresses());
}

struct NumberCase {
  const char* key;
  const char* text;
  int32_t expected;
};

TEST(CRVServerInfoTest, NumbersReadAsTheirLeadingInteger) {
  // Each case gets a fresh store holding only its key, so the other settings stay at their
  // defaults. For example, "12abc" reads as 12, while "abc" reads as 0, which is not positive, so
  // the time-out falls back to 30.
  const NumberCase cases[] = {
      {"Server Ping Tries", "5x", 5},
      {"Server Ping Tries", "x", 0},
      {"Server Ping Tries", " 4", 4},
      {"Server Ping Tries", "-2", -2},
      {"Server Ping Timeout", "9s", 9},
      {"Server Ping Timeout", "", 0},
      {"Server Timeout", "12abc", 12},
      // A time-out that is not a number, or not positive, means the default.
      {"Server Timeout", "abc", 30},
      {"Server Timeout", "0", 30},
      {"Server Timeout", "-5", 30},
      // Far beyond what an int32 holds: the largest one, not a wrapped value.
      {"Server Ping Tries", "99999999999999999999999", 2147483647},
  };
  for (const NumberCase& c : cases) {
    // All cases share one EXPECT, so the trace names the key and the text of the case that failed.
    SCOPED_TRACE(std::string(c.key) + " = \"" + c.text + "\"");
    MapStore store({{c.key, c.text}});
    CRVServerInfo info(&store);
    const std::string key = c.key;
    // Any key other than the two ping keys is read through GetTimeout.
    const int32_t value = key == "Server Ping Tries"     ? info.GetPingTries()
                          : key == "Server Ping Timeout" ? info.GetPingTimeout()
                                                         : info.GetTimeout();
    EXPECT_EQ(c.expected, value);
  }
}

TEST(CRVServerInfoTest, BlankHostSettingKeepsThePlaceholder) {
  // An empty string, spaces and a lone tab all count as blank and leave kDefaultHost in place.
  for (const char* text : {"", "   ", "\t"}) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    CaptureLog log;
    MapStore store({{"Server Address", text}});
    CRVServerInfo info(&store);
    EXPECT_STREQ(CRVServerInfo::kDefaultHost, info.GetHostAddress().c_str());
    EXPECT_TRUE(log.Contains("\"Server Address\" is empty")) << log.Text();
  }
}

// The write list shows the save order and shows that stored texts are kept. The stored ping tries
// "4" is written as "4", while the absent port is written as "2351". Push addresses are not among
// the writes.
TEST(CRVServerInfoTest, NewHostIsStoredFlaggedAndSavedWithTheOtherSettings) {
  MapStore store({{"Server Address", "ravelo.library.example"}, {"Server Ping Tries", "4"}});
  CRVServerInfo info(&store);
  info.SetHostAddress("10.1.1.7");
  EXPECT_TRUE(info.HasHostChanged());
  // Absent settings are written with their defaults.
  EXPECT_EQ((Writes{{"Server Address", "10.1.1.7"},
                    {"Server Port", "2351"},
                    {"Server Timeout", "30"},
                    {"Server Ping Tries", "4"},
                    {"Server Ping Timeout", "2"}}),
            store.Writes());
  // Only the first read after the change sees the flag.
  EXPECT_STREQ("10.1.1.7", info.GetHostAddress().c_str());
  // The GetHostAddress just above cleared the flag, and a further read leaves it cleared.
  EXPECT_FALSE(info.HasHostChanged());
  EXPECT_STREQ("10.1.1.7", info.GetHostAddress().c_str());
  EXPECT_FALSE(info.HasHostChanged());
}

// Saving writes back what the administrator wrote, not the values in effect:
// a time-out of "0" means the default but stays "0".
TEST(CRVServerInfoTest, SaveKeepsTheStoredTexts) {
  MapStore store({{"Server Address", "ravelo.library.example"},
                  {"Server Port", "2351"},
                  {"Server Timeout", "0"},
                  {"Server Ping Tries", "5x"},
                  {"Server Ping Timeout", " 7"}});
  // The values in effect differ from the texts: "0" reads as 30 and "5x" reads as 5, yet the save
  // after the host change writes "0" and "5x" back unchanged.
  CRVServerInfo info(&store);
  EXPECT_EQ(30, info.GetTimeout());
  EXPECT_EQ(5, info.GetPingTries());
  info.SetHostAddress("10.1.1.7");
  EXPECT_EQ((Writes{{"Server Address", "10.1.1.7"},
                    {"Server Port", "2351"},
                    {"Server Timeout", "0"},
                    {"Server Ping Tries", "5x"},
                    {"Server Ping Timeout", " 7"}}),
            store.Writes());
}

// Unlike GetHostAddress, PeekHostAddress returns the host without clearing the change flag.
TEST(CRVServerInfoTest, PeekLeavesTheChangeForTheServerLink) {
  MapStore store;
  CRVServerInfo info(&store);
  info.SetHostAddress("10.1.1.7");
  EXPECT_STREQ("10.1.1.7", info.PeekHostAddress().c_str());
  EXPECT_TRUE(info.HasHostChanged());
}

// Hosts are compared without regard to letter case, so this call raises no flag, writes nothing
// and keeps the old spelling.
TEST(CRVServerInfoTest, SameHostInOtherLetterCaseChangesNothing) {
  MapStore store({{"Server Address", "ravelo.library.example"}});
  CRVServerInfo info(&store);
  info.SetHostAddress("RAVELO.Library.EXAMPLE");
  EXPECT_FALSE(info.HasHostChanged());
  EXPECT_STREQ("ravelo.library.example", info.GetHostAddress().c_str());
  EXPECT_TRUE(store.Writes().empty());
}

TEST(CRVServerInfoTest, NullEmptyOrBlankHostIsRefused) {
  // Each bad host throws an HXException with the same message. It also leaves the host, the flag
  // and the store as they were, and logs the method name and a file reference.
  const char* hosts[] = {nullptr, "", "  \t "};
  for (const char* host : hosts) {
    SCOPED_TRACE(host == nullptr ? "null" : std::string("\"") + host + "\"");
    CaptureLog log;
    MapStore store({{"Server Address", "ravelo.library.example"}});
    CRVServerInfo info(&store);
    try {
      info.SetHostAddress(host);
      ADD_FAILURE() << "no exception";
    } catch (const HXException& e) {
      EXPECT_STREQ("Host address is invalid.", e.GetMessageText());
    }
    EXPECT_STREQ("ravelo.library.example", info.GetHostAddress().c_str());
    EXPECT_FALSE(info.HasHostChanged());
    EXPECT_TRUE(store.Writes().empty());
    EXPECT_TRUE(log.Contains("CRVServerInfo::SetHostAddress - Host address is invalid."))
        << log.Text();
    EXPECT_TRUE(log.Contains("File client/Comms/RVServerInfo")) << log.Text();
  }
}

// The millisecond time-out lives only in memory, so nothing is written. A value of 50 ms reads
// back as a time-out of 1 second. Setting 0 goes back to 30000, which comes from the seconds
// setting.
TEST(CRVServerInfoTest, TestTimeOutInMillisecondsIsNotSaved) {
  MapStore store;
  CRVServerInfo info(&store);
  info.SetTimeoutMillis(50);
  EXPECT_EQ(50, info.GetTimeoutMillis());
  EXPECT_EQ(1, info.GetTimeout());
  EXPECT_TRUE(store.Writes().empty());
  info.SetTimeoutMillis(0);
  EXPECT_EQ(30000, info.GetTimeoutMillis());
}

// The watcher's value is an int; 2 counts as available and 0 does not.
TEST(CRVServerInfoTest, NetworkAvailableFollowsTheWatcher) {
  MapStore store;
  CRVServerInfo info(&store);
  info.SetNetworkAvailable(2);
  EXPECT_TRUE(info.IsNetworkAvailable());
  info.SetNetworkAvailable(0);
  EXPECT_FALSE(info.IsNetworkAvailable());
}

// The process's instance outlives every test: another test of this program
// (the server link, the listener) may have made it first, and what this one
// stores in it would reach the tests after it. So it reads the preferences
// again here, and is put back to the defaults (the first use under an empty
// root) on the way out, failed or not.
class InstanceRestore {
 public:
  InstanceRestore() = default;
  InstanceRestore(const InstanceRestore&) = delete;
  InstanceRestore& operator=(const InstanceRestore&) = delete;
  // The five saved keys are removed from the domain, then Load reads the defaults back in. The
  // host read that follows clears any change flag that Load or the test left pending.
  ~InstanceRestore() {
    for (const char* key :
         {CRVServerInfo::kHostKey, CRVServerInfo::kPortKey, CRVServerInfo::kTimeoutKey,
          CRVServerInfo::kPingTriesKey, CRVServerInfo::kPingTimeoutKey}) {
      platform::Preferences::Remove(CRVServerInfo::kDomain, key);
    }
    CRVServerInfo::Instance().Load();
    CRVServerInfo::Instance().GetHostAddress();  // No host change left pending.
  }
};

// Instance gives the same object on every call. Load is called so that values stored after the
// instance was first made take effect. After SetHostAddress, the domain holds all five settings,
// with the defaults "3" and "2" for the ping settings never set.
TEST(CRVServerInfoTest, InstanceReadsAndWritesTheDaemonsPreferenceDomain) {
  InstanceRestore restore;
  ASSERT_TRUE(platform::Preferences::SetString("com.halvex.ravelo", "Server Address",
                                               "ravelo.library.example"));
  ASSERT_TRUE(platform::Preferences::SetString("com.halvex.ravelo", "Server Timeout", "12"));
  CRVServerInfo& info = CRVServerInfo::Instance();
  EXPECT_EQ(&info, &CRVServerInfo::Instance());
  info.Load();
  EXPECT_STREQ("ravelo.library.example", info.PeekHostAddress().c_str());
  EXPECT_EQ(12, info.GetTimeout());

  info.SetHostAddress("10.1.1.7");
  EXPECT_EQ("10.1.1.7", platform::Preferences::GetString("com.halvex.ravelo", "Server Address"));
  EXPECT_EQ("2351", platform::Preferences::GetString("com.halvex.ravelo", "Server Port"));
  EXPECT_EQ("12", platform::Preferences::GetString("com.halvex.ravelo", "Server Timeout"));
  EXPECT_EQ("3", platform::Preferences::GetString("com.halvex.ravelo", "Server Ping Tries"));
  EXPECT_EQ("2", platform::Preferences::GetString("com.halvex.ravelo", "Server Ping Timeout"));
}

// The reader checks every host it sees against the three whole values, while calling
// HasHostChanged so the flag is contended too. The writer's last pass is i = 199, which is odd, so
// the final host is "server.library.example".
TEST(CRVServerInfoTest, ChangesAndReadsFromSeveralThreadsStayWhole) {
  MapStore store;
  CRVServerInfo info(&store);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      info.SetHostAddress(i % 2 == 0 ? "10.0.0.1" : "server.library.example");
    }
    done = true;
  });
  while (!done) {
    const std::string host = info.GetHostAddress().ToUtf8();
    EXPECT_TRUE(host == CRVServerInfo::kDefaultHost || host == "10.0.0.1" ||
                host == "server.library.example")
        << host;
    info.HasHostChanged();
  }
  writer.join();
  EXPECT_STREQ("server.library.example", info.GetHostAddress().c_str());
}

// LeadingInteger returns an int64. It skips leading spaces, accepts a sign, gives 0 when no digit
// follows (as with "-"), and clamps overflow to INT64_MAX. The settings above clamp further, to
// the int32 range.
TEST(CRVServerInfoTest, LeadingInteger) {
  const std::pair<const char*, int64_t> cases[] = {
      {"28202", 28202}, {"  17x", 17}, {"+5", 5}, {"-12", -12},
      {"abc", 0},       {"", 0},       {"-", 0},  {"99999999999999999999999", INT64_MAX},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(expected, CRVServerInfo::LeadingInteger(text)) << '"' << text << '"';
  }
}

}  // namespace
