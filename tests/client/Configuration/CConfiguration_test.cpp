/*
 * Tests the configuration holder, which fetches the client configuration and then, by checksum,
 * the access periods, prompts and startup notice. Each suite runs once over a wire link and once
 * over a scripted one. Start loads on the caller's thread, announces the refresh and status
 * broadcasts, and starts a thread whose loop retries every 300 seconds while something is
 * unloaded. BroadcastCounter counts those announcements on the test thread, and FlushHolderLoop
 * waits for the holder's loop to run what the moved manual clock made due.
 */
#include "client/Configuration/CConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/RVLogout.h"
#include "platform/actions/system_actions.h"
#include "platform/notices/broadcast_center.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"

namespace {

using config_test::ConfigReply;
using config_test::ConfigResponse;
using config_test::LinkKind;
using config_test::TestLink;
using Verbs = std::vector<std::string>;

// The verbs a load sends when every record must be fetched, in the order they go out.
const Verbs kFullLoad = {"getclientconfig", "getaccesstime", "getclientprompts",
                         "getstartupnotice"};

// What the server answers for everything but the configuration.
std::string OtherRecords() {
  // Monday from minute 540 to 1020 (09:00 to 17:00), one prompt with id 9, the closed prompt, and
  // a startup notice whose third string is the OK button text.
  return "verb getaccesstime\n"
         "  status 0\n"
         "    table day_of_week start_min end_min\n"
         "      row int32 2 int32 540 int32 1020\n"
         "    end\n"
         "verb getclientprompts\n"
         "  reply\n"
         "    table prompt_id prompt\n"
         "      row int32 9 string \"The library is closed.\"\n"
         "    end\n"
         "verb getstartupnotice\n"
         "  status 0\n"
         "    string \"Acceptable use\"\n"
         "    string \"By using this computer you accept the rules.\"\n"
         "    string \"Accept\"\n"
         "    string \"Decline\"\n"
         "    int32 1\n"
         "    string \"Rules\"\n";
}

// ConfigReply's defaults carry the checksums 2002, 3003 and 1001, which the checksum test treats
// as already stored after the first load.
std::string FullScenario(const ConfigReply& reply = ConfigReply()) {
  return "verb getclientconfig\n" + ConfigResponse(reply) + OtherRecords();
}

// Counts deliveries of one broadcast on the test thread's loop.
class BroadcastCounter {
 public:
  explicit BroadcastCounter(const char* name) {
    // Deliveries go to the loop current at construction, the test thread's, so nothing is counted
    // until that loop runs.
    id_ = platform::BroadcastCenter::Instance().AddObserver(
        name, platform::RunLoop::Current(), [this](const std::string&) { ++count_; });
  }
  // The observer must be removed here because its callback captures this.
  ~BroadcastCounter() { platform::BroadcastCenter::Instance().RemoveObserver(id_); }

  int Count() {
    // Runs the queued deliveries posted by the holder so they are counted before the value is
    // read.
    platform::RunLoop::Current()->RunUntilIdle();
    return count_;
  }

 private:
  int id_ = 0;
  int count_ = 0;
};

class CConfigurationTest : public ::testing::TestWithParam<LinkKind> {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    config_test::MakeCacheFolder();
  }

  // Returns once the holder's loop has gone round twice: everything due on
  // it at the current virtual time (the retry timer among it) has run.
  static void FlushHolderLoop(CConfiguration& holder) {
    std::promise<void> done;
    // The holder's loop is only there after Start; the ASSERT stops this helper when it is null.
    platform::RunLoop* loop = holder.GetQueue();
    ASSERT_NE(nullptr, loop);
    // The inner task is posted only when the outer one runs, so it queues behind whatever the
    // outer task found pending, including a timer made due by the last clock move.
    loop->Post([loop, &done] { loop->Post([&done] { done.set_value(); }); });
    // Twenty real seconds guard against a hang; this limit is not virtual time.
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(20)));
  }

  platform::ScopedManualClock clock_;
  comms_test::CaptureLog log_;
  // Built with the fixture, before any holder exists, so no broadcast from the test's holders is
  // missed.
  BroadcastCounter refreshed_{kConfigRefreshedBroadcast};
  BroadcastCounter send_status_{kSendStatusBroadcast};
};

TEST_P(CConfigurationTest, StartLoadsOnTheCallersThreadThenStartsTheThread) {
  TestLink link(GetParam(), FullScenario());
  platform::RecordingSystemActions actions;
  actions.SetConsoleUser(platform::UserSession{"patron", 4242});
  // Installs recording system actions with a console user before the holder is created.
  platform::SetSystemActionsForTesting(&actions);
  {
    CConfiguration holder(link.client(), &link.info());
    EXPECT_FALSE(holder.IsLoaded());

    ASSERT_TRUE(holder.Start());

    // Everything was fetched before Start returned.
    EXPECT_EQ(kFullLoad, link.Verbs());
    EXPECT_TRUE(holder.IsLoaded());
    EXPECT_EQ(1, refreshed_.Count());
    EXPECT_EQ(1, send_status_.Count());
    EXPECT_EQ(900, holder.GetClientConfiguration().GetIdleTimeout());
    EXPECT_STREQ("The library is closed.", holder.GetClientPrompts().GetPromptWhenClosed().c_str());
    EXPECT_STREQ("Accept", holder.GetStartupNoticeConfiguration().GetOkButtonText().c_str());
    // The 09:00–17:00 Monday period, checked at 16:00 on a Monday, leaves 3600 seconds to close.
    EXPECT_EQ((DurationLimit{1, 3600}), holder.GetClientAccessPeriods().GetTimeUntilClose(
                                            COleDateTime(2026, 1, 5, 16, 0, 0)));
    // Forced log-outs now follow the configuration's "reboot on log-off".
    EXPECT_EQ(RVLogout::LogOutResult::kRestarting, RVLogout::ForceLogOut());
  }
  // Reset only after the holder's scope has ended, so the holder is gone before its actions are
  // removed.
  platform::SetSystemActionsForTesting(nullptr);
}

TEST_P(CConfigurationTest, UnreachableServerAtStartKeepsTheRecords) {
  TestLink link(GetParam(), FullScenario());
  // With the server stopped, Start still returns true and broadcasts once, and the default idle
  // timeout of 600 stays instead of the server's 900.
  link.StopServer();
  CConfiguration holder(link.client(), &link.info());

  ASSERT_TRUE(holder.Start());

  EXPECT_TRUE(log_.Contains("CClientConfiguration::LoadFromServer - HXException: "));
  EXPECT_EQ(1, refreshed_.Count());
  EXPECT_EQ(1, send_status_.Count());
  EXPECT_FALSE(holder.IsLoaded());
  EXPECT_EQ(600, holder.GetClientConfiguration().GetIdleTimeout());
  EXPECT_NE(nullptr, holder.GetQueue()) << "the thread runs all the same";
}

TEST_P(CConfigurationTest, RetriesEvery300SecondsOnlyWhileSomethingIsUnloaded) {
  // The first request fails; the server answers from then on.
  TestLink link(GetParam(), "verb getclientconfig\n  error \"Starting up\"\n" +
                                ConfigResponse(ConfigReply()) + OtherRecords());
  CConfiguration holder(link.client(), &link.info());
  ASSERT_TRUE(holder.Start());
  FlushHolderLoop(holder);  // the timer is in place
  // A failed configuration fetch sends nothing else.
  ASSERT_EQ(Verbs{"getclientconfig"}, link.Verbs());
  ASSERT_FALSE(holder.IsLoaded());

  // 299 seconds leaves the retry one second short.
  clock_->AdvanceSeconds(299);
  FlushHolderLoop(holder);
  EXPECT_EQ(1u, link.RequestCount()) << "not before 300 seconds";

  clock_->AdvanceSeconds(1);
  FlushHolderLoop(holder);
  Verbs expected = {"getclientconfig"};
  expected.insert(expected.end(), kFullLoad.begin(), kFullLoad.end());
  EXPECT_EQ(expected, link.Verbs());
  EXPECT_TRUE(holder.IsLoaded());
  // The retry is a full load, so both broadcasts fire a second time.
  EXPECT_EQ(2, refreshed_.Count());
  EXPECT_EQ(2, send_status_.Count()) << "the retry reports the state too";

  // Loaded: the timer keeps firing and does nothing.
  clock_->AdvanceSeconds(300);
  FlushHolderLoop(holder);
  clock_->AdvanceSeconds(300);
  FlushHolderLoop(holder);
  EXPECT_EQ(expected, link.Verbs());
  EXPECT_EQ(2, refreshed_.Count());
  EXPECT_EQ(2, send_status_.Count());
}

TEST_P(CConfigurationTest, ValidCacheFilesAreLoadedBeforeAnyServerContact) {
  TestLink link(GetParam(), FullScenario());
  {
    // The first holder loads from the server and leaves the cache files the second holder reads.
    CConfiguration first(link.client(), &link.info());
    first.LoadFromServer();
    ASSERT_TRUE(first.IsLoaded());
  }
  link.ClearRequests();
  // A fresh capture, so the checks below see only this holder's log.
  comms_test::CaptureLog log;

  CConfiguration holder(link.client(), &link.info());
  EXPECT_TRUE(holder.IsLoaded());
  EXPECT_EQ(0u, link.RequestCount());
  EXPECT_EQ(900, holder.GetClientConfiguration().GetIdleTimeout());
  EXPECT_STREQ("The library is closed.", holder.GetClientPrompts().GetPromptWhenClosed().c_str());

  // The same checksums: only the configuration itself is asked for.
  ASSERT_TRUE(holder.Start());
  EXPECT_EQ(Verbs{"getclientconfig"}, link.Verbs());
  EXPECT_TRUE(log.Contains("Client Access Periods - LoadFromServer not required (CRCs match)"));
  EXPECT_TRUE(log.Contains("Client Prompts - Load not required (CRCs match)"));
  EXPECT_TRUE(log.Contains("Startup Notice - Load not required (CRCs match)"));

  FlushHolderLoop(holder);
  clock_->AdvanceSeconds(300);
  FlushHolderLoop(holder);
  EXPECT_EQ(1u, link.RequestCount()) << "the timer never loads";
}

TEST_P(CConfigurationTest, OnlyRecordsWhoseChecksumChangedAreFetched) {
  TestLink link(GetParam(), FullScenario());
  CConfiguration holder(link.client(), &link.info());
  holder.LoadFromServer();
  ASSERT_EQ(kFullLoad, link.Verbs());

  struct Case {
    const char* name;
    uint32_t access, prompts, notice;
    Verbs verbs;
  };
  // Each case is compared with the checksums of the case before it, because the holder keeps them.
  // The "prompts" case keeps access at 2003 from the previous case, so only the prompts are
  // fetched.
  const Case cases[] = {
      {"nothing changed", 2002, 3003, 1001, {"getclientconfig"}},
      {"access periods", 2003, 3003, 1001, {"getclientconfig", "getaccesstime"}},
      {"prompts", 2003, 3004, 1001, {"getclientconfig", "getclientprompts"}},
      {"startup notice", 2003, 3004, 1002, {"getclientconfig", "getstartupnotice"}},
      {"all three", 1, 2, 3, kFullLoad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigReply reply;
    reply.access_time_crc = c.access;
    reply.prompts_crc = c.prompts;
    reply.startup_notice_crc = c.notice;
    link.UseScenario(FullScenario(reply));
    link.ClearRequests();
    holder.LoadFromServer();
    EXPECT_EQ(c.verbs, link.Verbs());
  }
  // One refresh broadcast for the first load and one for each case.
  EXPECT_EQ(1u + 5u, static_cast<unsigned>(refreshed_.Count()));
}

// A refresh tells whether the server gave a configuration, so that its
// caller knows the server answered.
TEST_P(CConfigurationTest, ARefreshSaysWhetherTheConfigurationCame) {
  struct Case {
    const char* name;
    std::string scenario;
    bool server_away;
    bool came;
  };
  const Case cases[] = {
      {"answered", FullScenario(), false, true},
      {"error reply", "verb getclientconfig\n  error \"Starting up\"\n" + OtherRecords(), false,
       false},
      {"unknown computer",
       "verb getclientconfig\n  status 514 \"Unknown computer\"\n" + OtherRecords(), false, false},
      {"server away", FullScenario(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLink link(GetParam(), c.scenario);
    if (c.server_away) {
      link.StopServer();
    }
    CConfiguration holder(link.client(), &link.info());
    EXPECT_EQ(holder.LoadFromServer(), c.came);
  }
}

TEST_P(CConfigurationTest, UnknownClientDisablesAndFetchesNothingElse) {
  TestLink link(GetParam(),
                "verb getclientconfig\n  status 514 \"Unknown computer\"\n" + OtherRecords());
  CConfiguration holder(link.client(), &link.info());
  // Enabled first, so the test shows that status 514 turns it off.
  holder.GetClientConfiguration().Enable();

  holder.LoadFromServer();

  EXPECT_EQ(Verbs{"getclientconfig"}, link.Verbs());
  // The configuration counts as loaded even while disabled, and the other records are never
  // fetched.
  EXPECT_FALSE(holder.GetClientConfiguration().IsActive());
  EXPECT_TRUE(holder.GetClientConfiguration().IsLoaded());
  EXPECT_FALSE(holder.GetClientAccessPeriods().IsLoaded());
  EXPECT_EQ(1, refreshed_.Count()) << "the interface refreshes all the same";
}

TEST(CConfigurationInstanceTest, InstanceMakesOneHolderForAllThreads) {
  std::atomic<bool> go{false};
  CConfiguration* seen[2] = {nullptr, nullptr};
  // Both threads spin until go is set, so their first calls to Instance come as close together as
  // possible.
  std::thread a([&] {
    while (!go.load()) {
    }
    seen[0] = &CConfiguration::Instance();
  });
  std::thread b([&] {
    while (!go.load()) {
    }
    seen[1] = &CConfiguration::Instance();
  });
  go.store(true);
  a.join();
  b.join();
  ASSERT_NE(nullptr, seen[0]);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &CConfiguration::Instance());
}

// Each TEST_P runs twice, once per link kind, named by LinkKindName.
INSTANTIATE_TEST_SUITE_P(Links,
                         CConfigurationTest,
                         ::testing::Values(LinkKind::kWire, LinkKind::kScripted),
                         config_test::LinkKindName);

}  // namespace
