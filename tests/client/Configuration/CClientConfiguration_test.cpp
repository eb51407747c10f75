/*
 * Tests CClientConfiguration, a record of client settings that is fetched with getclientconfig,
 * saved to a cache file and read back by later instances. ConfigScenario prefixes the verb to a
 * canned reply built from ConfigReply, and the fixture's Load passes three checksum outputs. The
 * tests check default values, how reply fields map onto getters (minutes to seconds, flag bits),
 * and the persistence of each outcome. Outcomes covered are status 514 disabling, status 515
 * redirecting to another host, and other failures leaving everything as it was. Further cases
 * cover Enable and Disable, a push racing a fetch, the archive's item order, password hiding in
 * the dump, and damaged or short files.
 */
#include "client/Configuration/CClientConfiguration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/Misc.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/support/test_root.h"

namespace {

using config_test::ArchiveProbe;
using config_test::ConfigReply;
using config_test::ConfigResponse;
using config_test::ServerLink;

// Every reply script starts with the getclientconfig verb, and ConfigResponse supplies the body
// from the reply's fields.
std::string ConfigScenario(const ConfigReply& reply) {
  return "verb getclientconfig\n" + ConfigResponse(reply);
}

class CClientConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    config_test::MakeCacheFolder();
  }

  // Loads from |link| into |config|; the checksums land in the members.
  bool Load(CClientConfiguration& config) {
    // LoadFromServer writes the three checksums through these pointers on success. The 514 test
    // shows that a refusal leaves them alone.
    return config.LoadFromServer(&access_crc_, &prompts_crc_, &notice_crc_);
  }

  // Plain members, so a test can preset them, as the 514 test does with 77, and see whether a load
  // overwrote them.
  uint32_t access_crc_ = 0;
  uint32_t prompts_crc_ = 0;
  uint32_t notice_crc_ = 0;
  comms_test::CaptureLog log_;
};

TEST_F(CClientConfigurationTest, DefaultsWithoutCacheFile) {
  // An empty script: nothing is loaded from the server, so only the defaults and any cache file
  // apply.
  ServerLink link("");
  CClientConfiguration config(link.client(), &link.info());
  EXPECT_FALSE(config.IsLoaded());
  // With no record, the display name defaults to the machine's short host name.
  EXPECT_EQ(std::string(GetShortHostName().c_str()), config.GetDisplayName().c_str());
  EXPECT_FALSE(config.IsActive());
  EXPECT_FALSE(config.IsStandaloneAllowed());
  EXPECT_EQ(600, config.GetIdleTimeout());
  EXPECT_EQ(600, config.GetLockTimeout());
  EXPECT_EQ(30, config.GetLogonTimeout());
  EXPECT_EQ(1, config.GetLogonType());
  EXPECT_EQ(3600, config.GetMaxReservationDuration());
  EXPECT_EQ(60, config.GetQueuedReservationTimeout());
  EXPECT_EQ(60, config.GetScheduledReservationTimeout());
  EXPECT_EQ(600, config.GetTimeLowMark());
  EXPECT_EQ(300, config.GetTimeCriticalMark());
  // -1 reads as disabled. The flag cases below show 0, 30 and 120 reading as enabled.
  EXPECT_EQ(-1, config.GetAutomaticShutdown());
  EXPECT_FALSE(config.IsAutomaticShutdownEnabled());
  EXPECT_FALSE(config.IsImmediateReservationAllowed());
}

TEST_F(CClientConfigurationTest, ReplyMapsToEveryField) {
  ServerLink link(ConfigScenario(ConfigReply()));
  CClientConfiguration config(link.client(), &link.info());

  ASSERT_TRUE(Load(config));

  EXPECT_EQ(2002u, access_crc_);
  EXPECT_EQ(3003u, prompts_crc_);
  EXPECT_EQ(1001u, notice_crc_);
  EXPECT_TRUE(config.IsLoaded());
  EXPECT_TRUE(config.IsStandaloneAllowed());
  EXPECT_STREQ("Reading Room PC 1", config.GetDisplayName().c_str());
  EXPECT_STREQ("Adults", config.GetGroupName().c_str());
  EXPECT_STREQ("Public Internet", config.GetTypeName().c_str());
  EXPECT_TRUE(config.IsActive());
  // Flags 5: express and librarian log-ons, but no recovered express session.
  EXPECT_TRUE(config.IsExpressLogonAllowed());
  EXPECT_FALSE(config.IsRecoveredExpressSessionKept());
  EXPECT_TRUE(config.IsLibrarianLogonAllowed());
  EXPECT_EQ(900, config.GetIdleTimeout());  // 15 minutes
  EXPECT_EQ(180, config.GetLockTimeout());
  EXPECT_TRUE(config.IsRebootOnLogoff());
  EXPECT_EQ(45, config.GetLogonTimeout());  // seconds already
  EXPECT_EQ(0, config.GetLogonType());
  // The duration stays 3600 seconds, the same as the default.
  EXPECT_EQ(3600, config.GetMaxReservationDuration());
  EXPECT_EQ(300, config.GetQueuedReservationTimeout());
  EXPECT_EQ(600, config.GetScheduledReservationTimeout());
  EXPECT_TRUE(config.IsImmediateReservationAllowed());
  EXPECT_FALSE(config.IsShutdownButtonEnabled());
  EXPECT_EQ(300, config.GetTimeLowMark());
  EXPECT_EQ(60, config.GetTimeCriticalMark());
  EXPECT_STREQ("startup.sh", config.GetStartupFile().c_str());
  EXPECT_STREQ("guest", config.GetNetworkLogonId().c_str());
  EXPECT_STREQ("s3cret-pw", config.GetNetworkPassword().c_str());
  EXPECT_TRUE(config.HasGroupPermission());
  EXPECT_FALSE(config.HasTypePermission());
  EXPECT_EQ(30, config.GetAutomaticShutdown());
  EXPECT_TRUE(config.IsAutomaticShutdownEnabled());
  EXPECT_TRUE(log_.Contains("Client Configuration - Loaded from RVServer"));

  // The whole value at once holds the same.
  const CClientConfigurationValues values = config.GetValues();
  EXPECT_STREQ("Reading Room PC 1", values.mDisplayName.c_str());
  EXPECT_EQ(900, values.mIdleTimeout);
  EXPECT_EQ(60, values.mTimeCriticalMark);
  EXPECT_STREQ("s3cret-pw", values.mNetworkPassword.c_str());
  EXPECT_EQ(30, values.mAutomaticShutdown);

  // The file holds the same record: a daemon restarted without the server
  // starts with it.
  ServerLink offline("");
  CClientConfiguration restarted(offline.client(), &offline.info());
  EXPECT_TRUE(restarted.IsLoaded());
  EXPECT_STREQ("Reading Room PC 1", restarted.GetDisplayName().c_str());
  EXPECT_EQ(900, restarted.GetIdleTimeout());
  EXPECT_STREQ("s3cret-pw", restarted.GetNetworkPassword().c_str());
  EXPECT_TRUE(log_.Contains("Client Configuration - Loaded from file"));
}

TEST_F(CClientConfigurationTest, FlagsButtonsAndShutdownCases) {
  struct Case {
    int32_t config_flags;
    int32_t security_buttons;
    int32_t reservation_types;
    int32_t power_off;
    bool express, keep_express, librarian, shutdown_button, immediate, auto_shutdown;
    const char* buttons_line;
  };
  // The expected flags give the bit values used here. Config flags: 1 is express, 2 keeps
  // recovered express, 4 is librarian. Buttons: 1 Lock, 2 Task, 8 Shutdown, so 11 prints all
  // three. Reservation types: bit 1 allows immediate, so 6 does not.
  const Case cases[] = {
      {0, 0, 0, -1, false, false, false, false, false, false, "Security Buttons   : \n"},
      {5, 9, 1, 0, true, false, true, true, true, true, "Security Buttons   : Lock Shutdown \n"},
      {2, 2, 6, 120, false, true, false, false, false, true, "Security Buttons   : Task \n"},
      {7, 11, 7, -1, true, true, true, true, true, false,
       "Security Buttons   : Lock Task Shutdown \n"},
  };
  ServerLink link("");
  // A single object is reloaded for each case, so each case checks that the load overwrites every
  // flag rather than accumulating them.
  CClientConfiguration config(link.client(), &link.info());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.config_flags << " buttons "
                                    << c.security_buttons << " power off " << c.power_off);
    ConfigReply reply;
    reply.config_flags = c.config_flags;
    reply.security_buttons = c.security_buttons;
    reply.reservation_types = c.reservation_types;
    reply.power_off = c.power_off;
    // Switches the script the same link answers with, without building a new server.
    link.UseScenario(ConfigScenario(reply));
    comms_test::CaptureLog log;
    ASSERT_TRUE(Load(config));
    EXPECT_EQ(c.express, config.IsExpressLogonAllowed());
    EXPECT_EQ(c.keep_express, config.IsRecoveredExpressSessionKept());
    EXPECT_EQ(c.librarian, config.IsLibrarianLogonAllowed());
    EXPECT_EQ(c.shutdown_button, config.IsShutdownButtonEnabled());
    EXPECT_EQ(c.immediate, config.IsImmediateReservationAllowed());
    EXPECT_EQ(c.power_off, config.GetAutomaticShutdown());
    EXPECT_EQ(c.auto_shutdown, config.IsAutomaticShutdownEnabled());
    EXPECT_TRUE(log.Contains(c.buttons_line)) << log.Text();
  }
}

// Minutes far beyond any real setting become "very long", never a negative
// or wrapped number of seconds.
TEST_F(CClientConfigurationTest, HugeMinutesAreHeldToTheIntegerRange) {
  ConfigReply reply;
  // INT32_MAX minutes would overflow when multiplied by 60, and is held at INT32_MAX seconds.
  reply.idle_timeout = INT32_MAX;
  // 40000000 minutes × 60 = 2.4e9, which is above INT32_MAX, so the result is held at INT32_MAX.
  reply.max_duration = 40000000;
  // A negative extreme is held at INT32_MIN rather than wrapping.
  reply.lock_timeout = INT32_MIN;
  // 35791394 is the largest whole number of minutes that fits: 35791394 × 60 = 2147483640.
  reply.early_mark = 35791394;  // 2147483640 seconds: still fits
  ServerLink link(ConfigScenario(reply));
  CClientConfiguration config(link.client(), &link.info());
  ASSERT_TRUE(Load(config));
  EXPECT_EQ(INT32_MAX, config.GetIdleTimeout());
  EXPECT_EQ(INT32_MAX, config.GetMaxReservationDuration());
  EXPECT_EQ(INT32_MIN, config.GetLockTimeout());
  EXPECT_EQ(2147483640, config.GetTimeLowMark());
}

TEST_F(CClientConfigurationTest, UnknownClientDisablesAndSavesKeepingTheRest) {
  ServerLink link(ConfigScenario(ConfigReply()));
  {
    // A fresh record: 514 alone makes it loaded.
    link.UseScenario("verb getclientconfig\n  status 514 \"Unknown computer\"\n");
    CClientConfiguration fresh(link.client(), &link.info());
    ASSERT_FALSE(fresh.IsLoaded());
    // Status 514 makes Load return false, yet the fresh record counts as loaded afterwards.
    EXPECT_FALSE(Load(fresh));
    EXPECT_TRUE(fresh.IsLoaded());
  }
  link.UseScenario(ConfigScenario(ConfigReply()));
  CClientConfiguration config(link.client(), &link.info());
  ASSERT_TRUE(Load(config));
  ASSERT_TRUE(config.IsActive());

  link.UseScenario("verb getclientconfig\n  status 514 \"Unknown computer\"\n");
  // Presets the checksum outputs so the next checks can see that the refusal does not write them.
  access_crc_ = prompts_crc_ = notice_crc_ = 77;
  EXPECT_FALSE(Load(config));

  EXPECT_FALSE(config.IsActive());
  EXPECT_EQ(77u, access_crc_) << "no checksums come with a refusal";
  // Only the active state changes; the display name, timeouts and reboot flag from the earlier
  // reply remain.
  EXPECT_STREQ("Reading Room PC 1", config.GetDisplayName().c_str());
  EXPECT_EQ(900, config.GetIdleTimeout());
  EXPECT_TRUE(config.IsRebootOnLogoff());
  ServerLink offline("");
  CClientConfiguration restarted(offline.client(), &offline.info());
  EXPECT_FALSE(restarted.IsActive()) << "the disabling reached the file";
  EXPECT_EQ(900, restarted.GetIdleTimeout());
}

TEST_F(CClientConfigurationTest, OtherStatusOrFailureChangesNothing) {
  // The three cases are a non-zero status, a server error, and a reply that ends after its first
  // string.
  const std::vector<std::string> scenarios = {
      "verb getclientconfig\n  status 513 \"No database\"\n",
      "verb getclientconfig\n  error \"Down for maintenance\"\n",
      // A reply cut short after the display name.
      "verb getclientconfig\n  status 0\n    string \"Half a reply\"\n",
  };
  const std::vector<std::string> expected_lines = {
      "CClientConfiguration::LoadFromServer - Error: 'text 513'",
      "CClientConfiguration::LoadFromServer - HXException: Down for maintenance",
      "CClientConfiguration::LoadFromServer - HXException: ",
  };
  for (size_t i = 0; i < scenarios.size(); ++i) {
    SCOPED_TRACE(scenarios[i]);
    ServerLink link(scenarios[i]);
    CClientConfiguration config(link.client(), &link.info());
    comms_test::CaptureLog log;
    EXPECT_FALSE(Load(config));
    EXPECT_TRUE(log.Contains(expected_lines[i])) << log.Text();
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(3600, config.GetMaxReservationDuration());
    EXPECT_EQ(std::string(GetShortHostName().c_str()), config.GetDisplayName().c_str());
    // No cache file is created by a failed load.
    EXPECT_FALSE(std::filesystem::exists(config_test::CacheFile(kClientConfigurationFileName)));
  }
}

TEST_F(CClientConfigurationTest, WrongServerMovesToTheNamedHost) {
  // The script answers the first request with 515 naming localhost, then serves a full reply to
  // the retried request.
  ServerLink link("verb getclientconfig\n  status 515 \"localhost\"\n" +
                  ConfigResponse(ConfigReply()));
  CClientConfiguration config(link.client(), &link.info());

  ASSERT_TRUE(Load(config));

  // The connection info now points at the named host.
  EXPECT_STREQ("localhost", link.info().PeekHostAddress().c_str());
  bool saved = false;
  for (const auto& [key, value] : link.store().Writes()) {
    // The host is saved only if a store write pairs kHostKey with the new name.
    saved |= key == CRVServerInfo::kHostKey && value == "localhost";
  }
  EXPECT_TRUE(saved) << "the new host is saved";
  EXPECT_EQ((std::vector<std::string>{"getclientconfig", "getclientconfig"}), link.Verbs());
  EXPECT_STREQ("Reading Room PC 1", config.GetDisplayName().c_str());
}

TEST_F(CClientConfigurationTest, WrongServerNamingTheSameHostStoresNothing) {
  ServerLink link("verb getclientconfig\n  status 515 \"127.0.0.1\"\n" +
                  ConfigResponse(ConfigReply()));
  CClientConfiguration config(link.client(), &link.info());
  ASSERT_TRUE(Load(config));
  EXPECT_TRUE(link.store().Writes().empty());
  EXPECT_EQ(2u, link.server().GetRequestCount());
}

TEST_F(CClientConfigurationTest, EndlessOrEmptyRedirectionsGiveUp) {
  struct Case {
    const char* scenario;
    size_t requests;
  };
  // A script that always redirects to the same host stops after kMaxRedirections + 1 requests. An
  // empty or blank host name stops after the first request.
  const Case cases[] = {
      {"verb getclientconfig\n  status 515 \"127.0.0.1\"\n",
       CClientConfiguration::kMaxRedirections + 1},
      {"verb getclientconfig\n  status 515 \"\"\n", 1},
      {"verb getclientconfig\n  status 515 \"   \"\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ServerLink link(c.scenario);
    CClientConfiguration config(link.client(), &link.info());
    comms_test::CaptureLog log;
    EXPECT_FALSE(Load(config));
    EXPECT_EQ(c.requests, link.server().GetRequestCount());
    EXPECT_TRUE(log.Contains("CClientConfiguration::LoadFromServer - Error: 'text 515'"))
        << log.Text();
    // Giving up leaves the host address as it was.
    EXPECT_STREQ("127.0.0.1", link.info().PeekHostAddress().c_str());
    EXPECT_FALSE(config.IsLoaded());
  }
}

TEST_F(CClientConfigurationTest, EnableAndDisableSaveTheRecord) {
  ServerLink link("");
  {
    CClientConfiguration config(link.client(), &link.info());
    // Enable alone makes the record loaded and saves it, so the next instance starts active.
    config.Enable();
    EXPECT_TRUE(config.IsActive());
    EXPECT_TRUE(config.IsLoaded());
  }
  {
    CClientConfiguration config(link.client(), &link.info());
    EXPECT_TRUE(config.IsActive());
    config.Disable();
    EXPECT_FALSE(config.IsActive());
  }
  CClientConfiguration config(link.client(), &link.info());
  EXPECT_FALSE(config.IsActive());
  // Enabling and disabling touch only the file; no request reaches the server.
  EXPECT_TRUE(link.Verbs().empty());
}

// The server disables (or enables) the computer while a refresh's reply is
// on its way: the push is newer than the record the reply carries, so the
// computer stays as pushed, in memory and in the file; the reply's other
// values are taken.
TEST_F(CClientConfigurationTest, AnEnableOrDisablePushedDuringAFetchStands) {
  for (const bool pushed : {false, true}) {
    SCOPED_TRACE(pushed ? "enabled meanwhile" : "disabled meanwhile");
    ConfigReply reply;
    reply.active = !pushed;
    // The delay keeps the reply in flight long enough for the push to land mid-fetch. The reply's
    // active value is the opposite of the pushed one, so a reply that won would fail the check.
    ServerLink link(ConfigScenario(reply) + "  delay 300\n");
    CClientConfiguration config(link.client(), &link.info());
    bool loaded = false;
    // The refresh runs on its own thread. loaded is read only after join, so there is no
    // concurrent access to it.
    std::thread refresh([&] { loaded = Load(config); });
    // Waits until the server has seen the verb, which guarantees the push happens after the fetch
    // began.
    while (link.Verbs().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pushed) {
      config.Enable();
    } else {
      config.Disable();
    }
    refresh.join();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(config.IsActive(), pushed);
    EXPECT_STREQ(config.GetDisplayName().c_str(), "Reading Room PC 1");
    ServerLink offline("");
    CClientConfiguration restarted(offline.client(), &offline.info());
    EXPECT_EQ(restarted.IsActive(), pushed) << "the file holds the pushed state";
  }
}

// The file is the 28 items in their fixed order and types; every one read
// back gives the value written.
TEST_F(CClientConfigurationTest, ArchiveHoldsTheItemsInOrder) {
  ServerLink link(ConfigScenario(ConfigReply()));
  {
    CClientConfiguration config(link.client(), &link.info());
    ASSERT_TRUE(Load(config));
  }
  std::vector<std::string> items;
  // Reads the saved file back item by item using the same type sequence the save used. A wrong
  // type or a shifted item shows up as a mismatched value or a leftover position.
  ArchiveProbe probe([&items](RVMemoryFile& archive, bool storing) {
    ASSERT_FALSE(storing);
    auto b = [&] {
      bool v = false;
      archive.ReadBool(v);
      items.push_back(v ? "true" : "false");
    };
    auto s = [&] {
      CString v;
      archive.ReadString(v);
      items.push_back(v.c_str());
    };
    auto i = [&] {
      int32_t v = 0;
      archive.ReadInt32(v);
      items.push_back(std::to_string(v));
    };
    // Items 1-8, 9-17, 18-23, 24-28.
    b(), s(), s(), s(), b(), b(), b(), b();
    i(), i(), b(), i(), i(), i(), i(), i(), i();
    s(), s(), s(), b(), b(), b();
    i(), i(), i(), s(), i();
    EXPECT_EQ(archive.GetBuffer().GetSize(), archive.GetPosition()) << "nothing after item 28";
  });
  ASSERT_TRUE(probe.Load(kClientConfigurationFileName));
  // The values line up with the getters checked above. Items 9 and 10 are the idle and lock
  // seconds (900 and 180), items 25 and 26 the low and critical marks, item 27 the type name, and
  // item 28 the automatic shutdown value.
  const std::vector<std::string> expected = {"true",   "Main Library", "Reading Room PC 1",
                                             "Adults", "true",         "true",
                                             "false",  "true",         "900",
                                             "180",    "true",         "45",
                                             "0",      "3600",         "300",
                                             "1",      "600",          "startup.sh",
                                             "guest",  "s3cret-pw",    "true",
                                             "false",  "false",        "0",
                                             "300",    "60",           "Public Internet",
                                             "30"};
  EXPECT_EQ(expected, items);
}

TEST_F(CClientConfigurationTest, DefaultsRoundTripAndDumpHidesThePassword) {
  ServerLink link("");
  {
    CClientConfiguration config(link.client(), &link.info());
    // Saving a record that was never loaded writes the defaults, and the next instance loads them.
    ASSERT_TRUE(config.SaveToFile());
  }
  CClientConfiguration config(link.client(), &link.info());
  EXPECT_TRUE(config.IsLoaded());
  EXPECT_EQ(std::string(GetShortHostName().c_str()), config.GetDisplayName().c_str());
  EXPECT_EQ(600, config.GetIdleTimeout());
  EXPECT_EQ(30, config.GetLogonTimeout());
  EXPECT_EQ(-1, config.GetAutomaticShutdown());
  // The dump logs a placeholder in place of the password field.
  EXPECT_TRUE(log_.Contains("              Network Password   : *** hidden ***\n"));

  // A password from the server is never written to the log.
  link.UseScenario(ConfigScenario(ConfigReply()));
  ASSERT_TRUE(Load(config));
  // The placeholder line appears once per dump so far, two in all, and the server's password never
  // appears.
  EXPECT_EQ(2u, log_.Count("Network Password   : *** hidden ***"));
  EXPECT_FALSE(log_.Contains("s3cret-pw"));
  EXPECT_TRUE(log_.Contains("              LAN Logon Type     : LAN Account\n"));
  EXPECT_TRUE(log_.Contains("Timeouts    - Scheduled Res.     : 600\n"));
}

TEST_F(CClientConfigurationTest, DamagedFileLeavesTheRecordUnloaded) {
  // Plain text at the cache file's path under the test root fails to load as an archive.
  ravelo_test::WriteFileUnderRoot(
      "/Library/Caches/com.halvex.ravelo." + std::string(kClientConfigurationFileName),
      "not a cache file");
  ServerLink link("");
  CClientConfiguration config(link.client(), &link.info());
  EXPECT_FALSE(config.IsLoaded());
  EXPECT_EQ(600, config.GetIdleTimeout());
}

// A file whose digest is valid but whose archive ends early (or has another
// layout) changes nothing: the record loads whole or not at all.
TEST_F(CClientConfigurationTest, ShortArchiveLeavesEveryDefault) {
  // Only the first five items are written, so the archive ends long before item 28.
  ArchiveProbe probe([](RVMemoryFile& archive, bool) {
    archive.WriteBool(true);
    archive.WriteString("Main");
    archive.WriteString("Reading Room PC 1");
    archive.WriteString("Adults");
    archive.WriteBool(true);
  });
  ASSERT_TRUE(probe.Save(kClientConfigurationFileName));
  ServerLink link("");
  CClientConfiguration config(link.client(), &link.info());
  EXPECT_FALSE(config.IsLoaded());
  EXPECT_FALSE(config.IsStandaloneAllowed());
  EXPECT_FALSE(config.IsActive());
  // Even the leading items that were readable are not applied; every value stays at its default.
  EXPECT_STREQ(GetShortHostName().c_str(), config.GetDisplayName().c_str());
  EXPECT_STREQ("", config.GetGroupName().c_str());
}

}  // namespace
