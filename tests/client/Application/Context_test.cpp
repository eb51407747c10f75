// The daemon's start-up context in one process: the real configuration,
// session and reservation managers, state report and push listener over the
// daemon's server link to the test server, the recording system actions, a
// fake network for the reachability watcher, and virtual time.

#include "client/Application/Context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/Comms/CRVComClient.h"
#include "client/Comms/RVListener.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Configuration/CConfiguration.h"
#include "client/Daemon/RVInterfaceEventManager.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVLogger.h"
#include "platform/base/path_root.h"
#include "platform/host/host_info.h"
#include "platform/plist/preferences.h"
#include "platform/testing/fake_host_info.h"
#include "platform/testing/fake_reachability_network.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Application/ApplicationTestSupport.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/platform/time/run_loop_test_util.h"
#include "tests/support/broadcast_counter.h"
#include "tests/support/local_time.h"
#include "tests/support/loopback_port.h"
#include "tests/support/test_root.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

constexpr char kDomain[] = "com.halvex.ravelo";
constexpr char kRefreshInterface[] = "com.halvex.ravelo.refreshinterface";
constexpr char kSendStatus[] = "com.halvex.ravelo.sendstatus";
using application_test::kServerHost;
constexpr int64_t kSecond = 1000000;
constexpr int64_t kPushTimeoutMs = 5000;

// The sample library, with the server's clock at |server_time| (scenario
// syntax) in place of "now".
std::string LibraryScenario(const std::string& server_time) {
  std::string text = application_test::LibraryScenario();
  const std::string now = "verb raveloservertimesynch\n  reply\n    datetime now";
  const size_t at = text.find(now);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) {
    text.replace(at, now.size(),
                 "verb raveloservertimesynch\n  reply\n    datetime " + server_time);
  }
  return text;
}

// The server's clock: 2026-01-05 09:01:30 local time.
constexpr char kServerTime[] = "2026-01-05 09:01:30";
int64_t ServerWallMicros() {
  return ravelo_test::LocalWallMicros(2026, 1, 5, 9, 1, 30);
}

std::string SetClockCall(int64_t wall_micros) {
  return "SetClock(" + std::to_string(wall_micros) + ")";
}

size_t IndexOf(const Strings& list, const std::string& item) {
  return static_cast<size_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    // Each test starts with no cache files: a daemon started earlier in this
    // process saved the configuration, which changes what start-up asks.
    std::filesystem::remove_all(platform::ResolvePath(CContext::kDefaultCacheFolder));
    config_test::MakeCacheFolder();
    platform::SetSystemActionsForTesting(&actions_);
    host_.is_root = true;
    platform::SetHostInfoForTesting(&host_);
    ASSERT_TRUE(client_port_.ok()) << client_port_.error();
    link_.store().Set("Client Port", std::to_string(client_port_.port()));
    network_->SetHostReachable(kServerHost, false);
    // A cache folder a case before this one set (the cases share a root)
    // would make the start-up wait for it.
    ASSERT_TRUE(platform::Preferences::Remove(kDomain, CContext::kCacheFolderKey));
  }

  void TearDown() override {
    context_.reset();
    platform::SetSystemActionsForTesting(nullptr);
    platform::SetHostInfoForTesting(nullptr);
  }

  CContext::Collaborators Collaborators() {
    CContext::Collaborators collaborators =
        application_test::TestCollaborators(link_, verbs_, network_);
    collaborators.sleep = [this](int32_t seconds) {
      sleeps_.push_back(seconds);
      clock_->AdvanceSeconds(seconds);
    };
    return collaborators;
  }

  // Makes the context and runs the whole start-up, as the port's first
  // message does; the listener then listens.
  void StartDaemon() {
    context_ = std::make_unique<CContext>(Collaborators());
    ASSERT_EQ(context_->Initialise(), 0);
    ASSERT_TRUE(context_->GetListener()->WaitUntilListening(5000));
  }

  test_server::PushResult Push(const std::string& verb, const std::string& fields = "") {
    std::vector<test_server::Field> parsed;
    std::string error;
    EXPECT_TRUE(test_server::ParseFields(fields, "push", &parsed, &error)) << error;
    return test_server::Push(kServerHost, client_port_.port(), verb, parsed, kPushTimeoutMs);
  }

  // Runs the main loop (this thread's) until |done|, in real time at most a
  // few seconds: work arrives from the listener and the watcher's threads.
  bool RunMainLoopUntil(const std::function<bool()>& done) {
    return ravelo_test::RunLoopUntil(loop_, done);
  }

  size_t CountOf(const std::string& verb) const {
    const Strings verbs = link_.Verbs();
    return static_cast<size_t>(std::count(verbs.begin(), verbs.end(), verb));
  }

  // The local clock 90.7 seconds behind the server's.
  platform::ScopedManualClock clock_{ServerWallMicros() - 90700000};
  platform::RunLoop* loop_ = platform::RunLoop::Current();
  platform::RecordingSystemActions actions_;
  platform::FakeHostInfo host_;
  ravelo_test::LoopbackPort client_port_{ravelo_test::LoopbackPort::kForListener};
  config_test::ServerLink link_{LibraryScenario(kServerTime)};
  std::shared_ptr<platform::FakeReachabilityNetwork> network_ =
      std::make_shared<platform::FakeReachabilityNetwork>();
  RVVerbManager verbs_;
  std::vector<int32_t> sleeps_;
  std::unique_ptr<CContext> context_;
};

TEST_F(ContextTest, StartUpBringsTheDaemonUpInItsOrder) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, RVLogger::kLoggingEnabledKey, "1"));
  std::filesystem::create_directories(platform::ResolvePath("/Library/Logs"));
  comms_test::CaptureLog log;

  StartDaemon();

  // Network time off, then the clock set from the server, through the seam.
  const Strings calls = actions_.CallStrings();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "DisableNetworkTime()");
  EXPECT_EQ(calls[1], SetClockCall(platform::GetClock().WallMicros() + 90 * kSecond));

  // The server hears the time request first, then the configuration's
  // first load on this thread, and the state report once its thread runs.
  ASSERT_TRUE(link_.server().WaitForRequests(6, 5000));
  ASSERT_TRUE(RunMainLoopUntil([&] { return CountOf("setpcstate") >= 1; }));
  const Strings verbs = link_.Verbs();
  EXPECT_THAT(Strings(verbs.begin(), verbs.begin() + 5),
              ElementsAre("raveloservertimesynch", "getclientconfig", "getaccesstime",
                          "getclientprompts", "getstartupnotice"));
  EXPECT_GT(IndexOf(verbs, "setpcstate"), IndexOf(verbs, "getstartupnotice"));
  EXPECT_TRUE(context_->GetConfiguration()->IsLoaded());

  // Every part registered its verbs; the context's came last.
  EXPECT_EQ(verbs_.GetHandler(kVerbChangeControl), context_.get());
  EXPECT_EQ(verbs_.GetHandler(kVerbEnableComputer), context_.get());
  EXPECT_EQ(verbs_.GetHandler(kVerbStartup), context_.get());
  EXPECT_NE(verbs_.GetHandler(kVerbSendMessage), nullptr);
  EXPECT_NE(verbs_.GetHandler(kVerbCancelSession), nullptr);
  EXPECT_NE(verbs_.GetHandler(kVerbQueueReservation), nullptr);

  // The log's lines, in the start-up's order, in the log file too.
  const std::string text = log.Text();
  const size_t newLog = text.find("--------------------- Starting New Log ---------------------");
  const size_t monitor = text.find("Starting network monitor.");
  const size_t adjusting = text.find("CContext::ServerDateTimeSync - Adjusting clock 90 seconds.");
  const size_t changed = text.find(
      "CContext::ServerDateTimeSync - Clock set from 2026-01-05 "
      "08:59:59 to 2026-01-05 09:01:29.");
  ASSERT_NE(newLog, std::string::npos) << text;
  ASSERT_NE(monitor, std::string::npos) << text;
  ASSERT_NE(adjusting, std::string::npos) << text;
  ASSERT_NE(changed, std::string::npos) << text;
  EXPECT_LT(newLog, monitor);
  EXPECT_LT(monitor, adjusting);
  EXPECT_LT(adjusting, changed);
  EXPECT_THAT(text, HasSubstr("CContext::ServerDateTimeSync - Server time: 2026-01-05 09:01:30"));
  const std::string file = ravelo_test::ReadFileUnderRoot(RVLogger::kDefaultLogFilePath);
  EXPECT_THAT(file, HasSubstr("Starting New Log"));
  EXPECT_THAT(file, HasSubstr("Starting network monitor."));
  struct stat info;
  ASSERT_EQ(stat(platform::ResolvePath(RVLogger::kDefaultLogFilePath).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // The clock is synced again every 300 seconds, on the refresh thread.
  actions_.ClearCalls();
  clock_->AdvanceSeconds(299);
  ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));
  EXPECT_TRUE(actions_.CallStrings().empty());
  clock_->AdvanceSeconds(1);
  ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));
  EXPECT_THAT(actions_.CallStrings(), ElementsAre(HasSubstr("SetClock(")));
}

TEST_F(ContextTest, TheClockMovesByTheServersWholeSecondsEitherWay) {
  struct Case {
    int64_t local_offset_micros;  // the local clock against the server's
    int32_t moved_seconds;
  } cases[] = {
      {-90700000, 90},  // 90.7 s behind: forward by 90
      {+90700000, -90},
      {0, 0},  // set also when nothing moves
  };
  context_ = std::make_unique<CContext>(Collaborators());
  for (const Case& c : cases) {
    clock_->SetWallMicros(ServerWallMicros() + c.local_offset_micros);
    actions_.ClearCalls();
    context_->ServerDateTimeSync();
    EXPECT_THAT(actions_.CallStrings(),
                ElementsAre(SetClockCall(ServerWallMicros() + c.local_offset_micros +
                                         c.moved_seconds * kSecond)))
        << c.moved_seconds;
  }
}

TEST_F(ContextTest, AClockThatCannotBeHadOrSetIsLeftAsItIs) {
  comms_test::CaptureLog log;
  context_ = std::make_unique<CContext>(Collaborators());

  actions_.SetResult("SetClock", false);
  context_->ServerDateTimeSync();
  EXPECT_EQ(actions_.CallStrings().size(), 1u);
  EXPECT_THAT(log.Text(), HasSubstr("CContext::ServerDateTimeSync - Failed to set system time:"));
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("Clock set from")));

  // The server away: the exception is logged, the clock untouched.
  actions_.ClearCalls();
  link_.UseScenario("verb raveloservertimesynch\n  error \"no clock here\"\n");
  context_->ServerDateTimeSync();
  EXPECT_TRUE(actions_.CallStrings().empty());
  EXPECT_THAT(log.Text(), HasSubstr("CContext::ServerDateTimeSync - Exception: "));
}

TEST_F(ContextTest, ThePushedVerbsOfTheContext) {
  StartDaemon();
  ASSERT_TRUE(RunMainLoopUntil([&] { return CountOf("setpcstate") >= 1; }));
  ravelo_test::BroadcastCounter refresh(kRefreshInterface);
  ravelo_test::BroadcastCounter sendStatus(kSendStatus);

  // changecontrol: answered at once, the refresh runs on the refresh thread
  // and syncs the clock once more after it.
  link_.server().ClearRequests();
  test_server::PushResult reply = Push("changecontrol");
  EXPECT_EQ(reply.ToText(), "reply success\nfield 5 0 int32 0\n");
  ASSERT_TRUE(RunMainLoopUntil([&] { return CountOf("raveloservertimesynch") >= 1; }));
  EXPECT_EQ(sendStatus.Count(), 1);
  EXPECT_EQ(refresh.Count(), 1);
  EXPECT_LT(IndexOf(link_.Verbs(), "getclientconfig"),
            IndexOf(link_.Verbs(), "raveloservertimesynch"));

  // enablecomputer 0 disables the computer, 1 enables it again.
  CClientConfiguration& configuration = context_->GetConfiguration()->GetClientConfiguration();
  ASSERT_TRUE(configuration.IsActive());
  const int refreshesBefore = refresh.Count();
  EXPECT_EQ(Push("enablecomputer", "int32 0").ToText(), "reply success\nfield 5 0 int32 0\n");
  EXPECT_FALSE(configuration.IsActive());
  EXPECT_EQ(refresh.Count(), refreshesBefore + 1);
  EXPECT_EQ(Push("enablecomputer", "int32 1").ToText(), "reply success\nfield 5 0 int32 0\n");
  EXPECT_TRUE(configuration.IsActive());

  // Without its field: the error reply carries the decoding failure.
  reply = Push("enablecomputer");
  EXPECT_TRUE(reply.replied);
  EXPECT_TRUE(reply.error_reply) << reply.ToText();
  EXPECT_TRUE(configuration.IsActive());

  // startup: refresh, state report, and the session manager hands an idle
  // computer its next reservation (the server's queue is asked).
  link_.server().ClearRequests();
  EXPECT_EQ(Push("startup").ToText(), "reply success\nfield 5 0 int32 0\n");
  ASSERT_TRUE(RunMainLoopUntil([&] { return CountOf("getqueuedreservation") >= 1; }));
  const Strings verbs = link_.Verbs();
  EXPECT_LT(IndexOf(verbs, "getclientconfig"), IndexOf(verbs, "getqueuedreservation"));
}

// Work the verbs hand to the refresh thread that raises is logged there; the
// thread goes on with the next refresh.
TEST_F(ContextTest, RefreshWorkThatRaisesIsLoggedAndTheNextRefreshStillRuns) {
  comms_test::CaptureLog log;
  StartDaemon();
  ASSERT_TRUE(RunMainLoopUntil([&] { return CountOf("setpcstate") >= 1; }));
  // The server's start-up hands an idle computer on through a reservation
  // manager that has lost its session manager: the hand-over raises.
  context_->GetReservationManager()->SetSessionControl(nullptr);
  link_.server().ClearRequests();
  EXPECT_EQ(Push("startup").ToText(), "reply success\nfield 5 0 int32 0\n");
  ASSERT_TRUE(RunMainLoopUntil([&] {
    return log.Contains("CContext::OnServerStartup - HX Exception: ");
  })) << log.Text();
  EXPECT_THAT(log.Text(), HasSubstr("The session manager is not wired in."));

  // Later refreshes still run.
  link_.server().ClearRequests();
  EXPECT_EQ(Push("changecontrol").ToText(), "reply success\nfield 5 0 int32 0\n");
  EXPECT_TRUE(RunMainLoopUntil([&] { return CountOf("getclientconfig") >= 1; }));
  context_->GetReservationManager()->SetSessionControl(context_->GetSessionManager());
}

TEST_F(ContextTest, AVerbTheContextDoesNotHandleGetsTheUnhandledVerbText) {
  comms_test::CaptureLog log;
  StartDaemon();
  // A wiring mistake: the context registered for a code not its own.
  verbs_.RegisterHandler(kVerbQuotaChanged, context_.get());

  test_server::PushResult reply = Push("quotachanged", "string patron1");

  EXPECT_EQ(reply.ToText(), "reply error \"text 60032\"\n");
  EXPECT_THAT(log.Text(), HasSubstr("CContext::HandleVerb - Unexpected verb: quotachanged"));
}

TEST_F(ContextTest, ReachabilityFlipsTheNetworkFlagAndRefreshesWhenTheServerComesBack) {
  StartDaemon();
  ravelo_test::BroadcastCounter refresh(kRefreshInterface);
  RVInterfaceEventManager* events = context_->GetInterfaceEventManager();
  ASSERT_NE(events, nullptr);

  // The first result: unreachable, as the daemon already believed.
  ASSERT_TRUE(RunMainLoopUntil([&] { return network_->resolve_calls().size() >= 1; }));
  loop_->RunUntilIdle();
  EXPECT_FALSE(link_.info().IsNetworkAvailable());
  events->ShouldRefreshInterface();  // the configuration's own refresh
  const int refreshesAtStart = refresh.Count();

  // The host comes back: the flag is set, the link and the configuration
  // are refreshed, and the plug-in is told to ask for its texts again.
  link_.server().ClearRequests();
  network_->SetHostReachable(kServerHost, true);
  network_->AnnounceChange();
  ASSERT_TRUE(RunMainLoopUntil([&] { return link_.info().IsNetworkAvailable(); }));
  ASSERT_TRUE(RunMainLoopUntil([&] { return CountOf("getclientconfig") >= 1; }));
  EXPECT_GT(refresh.Count(), refreshesAtStart);
  EXPECT_TRUE(events->ShouldRefreshInterface());

  // It goes away again: only the flag and the broadcast.
  link_.server().ClearRequests();
  const int refreshesUp = refresh.Count();
  network_->SetHostReachable(kServerHost, false);
  network_->AnnounceChange();
  ASSERT_TRUE(RunMainLoopUntil([&] { return !link_.info().IsNetworkAvailable(); }));
  EXPECT_EQ(refresh.Count(), refreshesUp + 1);
  EXPECT_TRUE(events->ShouldRefreshInterface());
  EXPECT_EQ(CountOf("getclientconfig"), 0u);
}

TEST_F(ContextTest, TheNetworkCallbackActsOnlyOnAChangeOfReachability) {
  comms_test::CaptureLog log;
  StartDaemon();
  ASSERT_TRUE(RunMainLoopUntil([&] { return CountOf("setpcstate") >= 1; }));
  // The watcher's first result (unreachable) is in: only the steps call back.
  ASSERT_TRUE(RunMainLoopUntil([&] { return log.Contains("Network status changed, flags: 0"); }));
  ravelo_test::BroadcastCounter refresh(kRefreshInterface);
  const std::string host = link_.info().PeekHostAddress().c_str();
  const std::string kAway = "The Ravelo server's host " + host +
                            " cannot be reached: the login window shows this computer out of "
                            "order until it can.\n";
  const std::string kThere = "The Ravelo server's host " + host + " can be reached.\n";
  struct Step {
    int32_t flags;
    bool available;
    int broadcasts;       // "refreshinterface" posted by this step
    size_t loads;         // configuration loads from the server (refreshes)
    std::string journal;  // what this step says on standard error
  } steps[] = {
      // The watcher's first result (unreachable) was said as the daemon
      // started: the same again says nothing.
      {0, false, 0, 0, ""},
      {2, true, 2, 1, kThere},  // reachable: the change (one) and the refresh (two)
      {10, true, 0, 0, ""},     // reachable, another way: nothing beyond the line
      {8, true, 0, 0, ""},      // connection on traffic counts as reachable
      {0, false, 1, 0, kAway},  // gone: the flag and the broadcast
      {4, false, 0, 0, ""},     // a flag that means neither
  };
  for (const Step& step : steps) {
    const int before = refresh.Count();
    link_.server().ClearRequests();
    testing::internal::CaptureStderr();
    context_->NetworkStatusCallback(step.flags);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(link_.info().IsNetworkAvailable(), step.available) << step.flags;
    // The refresh, if any, has ended on its thread once the thread is idle.
    ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));
    EXPECT_EQ(refresh.Count() - before, step.broadcasts) << step.flags;
    EXPECT_EQ(CountOf("getclientconfig"), step.loads) << step.flags;
    EXPECT_THAT(log.Text(),
                HasSubstr("Network status changed, flags: " + std::to_string(step.flags)));
    // Other lines (the server link's trace) may come with the refresh.
    std::string said;
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Ravelo server's host") != std::string::npos)
        said += line + "\n";
    }
    EXPECT_EQ(said, step.journal) << step.flags;
  }
}

// A daemon whose first result finds the host reachable says so once.
TEST_F(ContextTest, TheFirstReachableResultIsJournalledOnce) {
  context_ = std::make_unique<CContext>(Collaborators());
  testing::internal::CaptureStderr();
  context_->NetworkStatusCallback(2);
  context_->NetworkStatusCallback(2);
  const std::string written = testing::internal::GetCapturedStderr();
  const std::string line = "The Ravelo server's host " +
                           std::string(link_.info().PeekHostAddress().c_str()) +
                           " can be reached.\n";
  EXPECT_NE(written.find(line), std::string::npos) << written;
  EXPECT_EQ(written.find(line), written.rfind(line)) << written;
}

// The daemon's own wiring: every part is the process-wide one, over the
// settings in the preferences (each test case is a process of its own).
TEST_F(ContextTest, TheDaemonsWiringUsesTheProcessWideParts) {
  host_.is_root = false;  // the process-wide link pings only as root
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"Server Address", kServerHost},
           {"Server Port", std::to_string(link_.server().GetPort())},
           {"Client Port", std::to_string(client_port_.port())}}) {
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, key, value));
  }
  CContext::Collaborators collaborators;
  collaborators.reachability_network = network_;
  collaborators.install_string_loader = false;
  collaborators.listener_bind_address = kServerHost;
  collaborators.exit_process = [](int status) { ADD_FAILURE() << "exit " << status; };
  collaborators.sleep = [](int32_t) {};
  context_ = std::make_unique<CContext>(collaborators);

  ASSERT_EQ(context_->Initialise(), 0);
  ASSERT_TRUE(context_->GetListener()->WaitUntilListening(5000));

  RVVerbManager& verbs = RVVerbManager::Instance();
  EXPECT_EQ(context_->GetConfiguration(), &CConfiguration::Instance());
  EXPECT_EQ(context_->GetSessionManager(), &CSessionManager::Instance());
  EXPECT_EQ(context_->GetReservationManager(), &CReservationManager::Instance());
  EXPECT_EQ(context_->GetInterfaceEventManager(), &RVInterfaceEventManager::Instance());
  EXPECT_EQ(&context_->GetServerInfo(), &CRVServerInfo::Instance());
  EXPECT_EQ(verbs.GetHandler(kVerbStartup), context_.get());
  EXPECT_EQ(verbs.GetHandler(kVerbCancelSession), &CSessionManager::Instance());
  EXPECT_EQ(verbs.GetHandler(kVerbNewBlockReservation), &CReservationManager::Instance());
  EXPECT_NE(verbs.GetHandler(kVerbSendMessage), nullptr);
  EXPECT_EQ(link_.Verbs().at(0), "raveloservertimesynch");
  EXPECT_TRUE(CConfiguration::Instance().IsLoaded());

  EXPECT_EQ(Push("changecontrol").ToText(), "reply success\nfield 5 0 int32 0\n");
  // The push's refresh (on the refresh thread) asked the process-wide
  // historian for a resend pass, which runs on its own thread on this case's
  // clock: both end before the clock goes.
  ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));
  CSessionManager::Instance().GetHistorian().WaitForResends();
}

class CacheFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::Preferences::Remove(kDomain, CContext::kCacheFolderKey));
  }
  // The other tests of the binary start with the default folder, waiting
  // for nothing.
  void TearDown() override {
    for (const char* key : {CContext::kCacheFolderKey, CContext::kCachePathAttemptsKey,
                            CContext::kCachePathDelayKey}) {
      EXPECT_TRUE(platform::Preferences::Remove(kDomain, key));
    }
  }

  std::vector<int32_t> sleeps_;
  std::function<void(int32_t)> sleep_ = [this](int32_t seconds) { sleeps_.push_back(seconds); };
  comms_test::CaptureLog log_;
};

TEST_F(CacheFolderTest, AMissingFolderIsTriedNTimesDSecondsApartThenReported) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, CContext::kCacheFolderKey, "/srv/cache"));
  struct Case {
    std::optional<int64_t> attempts;  // absent: the default 5
    std::optional<int64_t> delay;     // absent: the default 10
    std::vector<int32_t> sleeps;
    size_t warnings;
  } cases[] = {
      {3, 7, {7, 7}, 3},
      {std::nullopt, std::nullopt, {10, 10, 10, 10}, 5},
      {1, 7, {}, 1},
      {0, 7, {}, 0},
      {-2, 7, {}, 0},
      {2, -5, {0}, 2},
      {int64_t{1} << 40, 1, {1, 1, 1, 1}, 5},  // beyond 32 bits: the default
  };
  // What the enabler tool writes: texts, read when they are whole numbers.
  struct TextCase {
    const char* attempts;
    const char* delay;
    std::vector<int32_t> sleeps;
    size_t warnings;
  } textCases[] = {
      {"3", "7", {7, 7}, 3}, {"three", "7", {7, 7, 7, 7}, 5}, {"2", " 7", {10}, 2},
      {"2", "7s", {10}, 2},  {"", "", {10, 10, 10, 10}, 5},   {"99999999999", "1", {1, 1, 1, 1}, 5},
  };
  for (const Case& c : cases) {
    for (auto [key, value] : {std::pair{CContext::kCachePathAttemptsKey, c.attempts},
                              std::pair{CContext::kCachePathDelayKey, c.delay}}) {
      if (value) {
        ASSERT_TRUE(platform::Preferences::SetNumber(kDomain, key, *value));
      } else {
        ASSERT_TRUE(platform::Preferences::Remove(kDomain, key));
      }
    }
    sleeps_.clear();
    comms_test::CaptureLog log;

    EXPECT_FALSE(CContext::WaitForCacheFolder(sleep_));

    EXPECT_EQ(sleeps_, c.sleeps);
    EXPECT_EQ(log.Count("Unable to open Cache folder (/srv/cache), failed "), c.warnings);
    if (c.warnings > 0) {
      EXPECT_EQ(log.Count("Unable to open Cache folder (/srv/cache), failed " +
                          std::to_string(c.warnings) + " time(s) so far."),
                1u);
    }
    EXPECT_EQ(log.Count("Failed to open Cache folder, this location is critical for correct "
                        "Ravelo Client operation."),
              1u);
  }
  for (const TextCase& c : textCases) {
    ASSERT_TRUE(
        platform::Preferences::SetString(kDomain, CContext::kCachePathAttemptsKey, c.attempts));
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, CContext::kCachePathDelayKey, c.delay));
    sleeps_.clear();
    comms_test::CaptureLog log;
    EXPECT_FALSE(CContext::WaitForCacheFolder(sleep_));
    EXPECT_EQ(sleeps_, c.sleeps) << c.attempts << " / " << c.delay;
    EXPECT_EQ(log.Count("Unable to open Cache folder (/srv/cache), failed "), c.warnings)
        << c.attempts;
  }
  // Never created: the folder is the administrator's to provide.
  EXPECT_FALSE(std::filesystem::exists(platform::ResolvePath("/srv/cache")));
}

TEST_F(CacheFolderTest, AFolderThatAppearsEndsTheWait) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, CContext::kCacheFolderKey, "/srv/late"));
  ASSERT_TRUE(platform::Preferences::SetNumber(kDomain, CContext::kCachePathAttemptsKey, 5));
  ASSERT_TRUE(platform::Preferences::SetNumber(kDomain, CContext::kCachePathDelayKey, 3));
  // The folder is mounted during the second pause.
  const auto sleep = [this](int32_t seconds) {
    sleeps_.push_back(seconds);
    if (sleeps_.size() == 2) {
      std::filesystem::create_directories(platform::ResolvePath("/srv/late"));
    }
  };

  EXPECT_TRUE(CContext::WaitForCacheFolder(sleep));

  EXPECT_EQ(sleeps_, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(log_.Count("Unable to open Cache folder (/srv/late)"), 2u);
  EXPECT_EQ(log_.Count("Failed to open Cache folder"), 0u);
}

// Absent, or naming the default folder however written (the setup
// assistant seeds "/Library/Caches"): nothing is waited for, and the default
// folder, missing, is made.
TEST_F(CacheFolderTest, WithoutAFolderOfItsOwnNothingIsWaitedForAndTheDefaultIsMade) {
  const std::string folder = platform::ResolvePath(CContext::kDefaultCacheFolder);
  EXPECT_EQ(folder, platform::Root() + "/var/cache/ravelo");
  const char* const kValues[] = {nullptr, "/Library/Caches", "/Library/Caches/", "//Library/Caches",
                                 "/var/cache/ravelo/"};
  for (const char* value : kValues) {
    SCOPED_TRACE(value ? value : "(absent)");
    if (value) {
      ASSERT_TRUE(platform::Preferences::SetString(kDomain, CContext::kCacheFolderKey, value));
    }
    std::filesystem::remove_all(folder);
    comms_test::CaptureLog log;
    sleeps_.clear();

    EXPECT_TRUE(CContext::WaitForCacheFolder(sleep_));
    CContext::PrepareCacheFolder();

    EXPECT_TRUE(sleeps_.empty());
    EXPECT_EQ(log.Count("Unable to open Cache folder"), 0u);
    struct stat info;
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_THAT(log.Text(), HasSubstr("Created the cache folder"));
    EXPECT_EQ(std::string(GetCachePath("RVClientPrompts.bin").ToUtf8()),
              folder + "/com.halvex.ravelo.RVClientPrompts.bin");
  }
}

// The default log folder is made for a log that goes there; a folder of the
// administrator's choosing is not.
TEST(LogFolderTest, TheDefaultLogFolderIsMadeWhenLoggingIsOn) {
  const std::string folder = platform::ResolvePath("/Library/Logs");
  EXPECT_EQ(folder, platform::Root() + "/var/log/ravelo");
  const std::string path = platform::ResolvePath(RVLogger::kDefaultLogFilePath);
  struct Case {
    const char* enabled;
    std::string path;
    bool made;
  } cases[] = {
      {"1", path, true},
      {"0", path, false},
      {"1", platform::ResolvePath("/srv/logs/daemon.log"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.enabled);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(platform::ResolvePath("/srv"));
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, RVLogger::kLoggingEnabledKey, c.enabled));
    CContext::PrepareLogFolder(c.path);
    EXPECT_EQ(std::filesystem::is_directory(folder), c.made);
    EXPECT_FALSE(std::filesystem::exists(platform::ResolvePath("/srv")));
  }
  struct stat info;
  CContext::PrepareLogFolder(path);
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(CacheFolderTest, UnfinishedSavesOfAnEarlierRunAreRemovedFromTheFolderInUse) {
  // A pid that no process has: above the kernel's limit.
  const std::string gone = "4194305";
  const std::string configured = "/srv/cache";
  std::filesystem::create_directories(platform::ResolvePath(configured));
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, CContext::kCacheFolderKey, configured));
  const std::string stale =
      configured + "/com.halvex.ravelo.RVClientPrompts.bin.tmp." + gone + ".4";
  const std::string kept = configured + "/com.halvex.ravelo.RVClientPrompts.bin";
  ravelo_test::WriteFileUnderRoot(stale, "partial");
  ravelo_test::WriteFileUnderRoot(kept, "whole");

  CContext::PrepareCacheFolder();

  EXPECT_FALSE(std::filesystem::exists(platform::ResolvePath(stale)));
  EXPECT_TRUE(std::filesystem::exists(platform::ResolvePath(kept)));
  EXPECT_THAT(log_.Text(), HasSubstr("Removed 1 unfinished cache file(s)"));
  // A configured folder is never made.
  std::filesystem::remove_all(platform::ResolvePath(configured));
  CContext::PrepareCacheFolder();
  EXPECT_FALSE(std::filesystem::exists(platform::ResolvePath(configured)));
}

}  // namespace
