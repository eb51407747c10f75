// The whole session engine in one process, in virtual time: the session
// manager and the reservation manager set up on the test's thread (their
// timers run on its loop as the manual clock moves), the production server
// link over loopback to the scriptable test server, the server's pushes
// handed to the handlers the verb table holds, and every effect on the
// computer recorded by the recording system actions.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Configuration/CConfiguration.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/RVLogout.h"
#include "client/Utilities/Saturate.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"
#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/test_server.h"

namespace session_test {
namespace {

using test_server::Field;
using test_server::PushResult;

constexpr char kPatron[] = "patron1";
constexpr char kPin[] = "1234";

class SessionEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeCacheFolder();
    comms_test::InstallIdStringLoader();
    platform::SetSystemActionsForTesting(&actions_);
    actions_.SetConsoleUser(platform::UserSession{"patron", 1000});
    actions_.SetProcesses({platform::ProcessInfo{1000, 4242, 1, "firefox"}});
    SetIdleSeconds(0);
    server_ = std::make_unique<config_test::ServerLink>(LibraryScenario());
    ASSERT_TRUE(server_->started());
    configuration_ = std::make_unique<CConfiguration>(server_->client(), &server_->info());
    configuration_->LoadFromServer();
    ASSERT_TRUE(configuration_->IsLoaded());
  }
  void TearDown() override {
    StopEngine();
    configuration_.reset();
    server_.reset();
    platform::SetSystemActionsForTesting(nullptr);
  }

  // The daemon's engine over the cache files as they stand: what a start
  // (or a restart) of the daemon builds.
  void StartEngine() {
    CReservationManager::Collaborators rc;
    rc.server_link = server_->client();
    rc.verb_manager = &verbs_;
    rc.is_configuration_loaded = [] { return true; };
    reservations_ = std::make_unique<CReservationManager>(rc);
    CSessionManager::Collaborators c;
    c.server_link = server_->client();
    c.configuration = configuration_.get();
    c.reservation_flow = reservations_.get();
    c.reservation_lookups = reservations_.get();
    c.host = &host_;
    c.verb_manager = &verbs_;
    manager_ = std::make_unique<CSessionManager>(c);
    reservations_->SetSessionControl(manager_.get());
    reservations_->SetUpOnCurrentThread();
    manager_->SetUpOnCurrentThread();
    RunLoop();
  }
  void StopEngine() {
    reservations_.reset();
    manager_.reset();
  }

  CSessionManager& Manager() { return *manager_; }
  CSession& Session() { return manager_->GetSession(); }
  static void RunLoop() { platform::RunLoop::Current()->RunUntilIdle(); }
  void Tick(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_->AdvanceSeconds(1);
      RunLoop();
    }
  }
  // The remaining whole seconds of the running session.
  int32_t Remaining() { return WholeSeconds(Session().GetRemainingSpan()); }
  // Ticks until the session has |seconds| left.
  void RunUntilRemaining(int32_t seconds) {
    const int32_t steps = Remaining() - seconds;
    ASSERT_GE(steps, 0);
    Tick(steps);
    ASSERT_EQ(Remaining(), seconds);
  }

  // The login window: a walk-up log-on of the patron, completed, and the
  // desktop started.
  void WalkUpLogOn() {
    Manager().CommenceUserAuthentication();
    CString message;
    ASSERT_TRUE(Manager().AuthenticateUser(kPatron, kPin, "", message)) << message.c_str();
    ASSERT_TRUE(Manager().AuthenticateComplete(message)) << message.c_str();
    Manager().StartSession();
    ASSERT_TRUE(Session().IsInProgress());
  }

  PushResult Push(uint32_t code, const char* verb, const std::vector<Field>& fields) {
    RVVerbHandler* handler = verbs_.GetHandler(code);
    EXPECT_NE(handler, nullptr) << verb;
    return handler != nullptr ? PushTo(*handler, code, verb, fields) : PushResult();
  }

  void SetIdleSeconds(int64_t seconds) { session_test::SetIdleSeconds(actions_, seconds); }
  int Count(const std::string& name) { return CallsNamed(actions_, name); }
  int Requests(const std::string& verb) {
    int count = 0;
    for (const std::string& sent : server_->Verbs()) {
      count += sent == verb;
    }
    return count;
  }
  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  std::unique_ptr<config_test::ServerLink> server_;
  std::unique_ptr<CConfiguration> configuration_;
  RVVerbManager verbs_;
  FakeSessionManagerHost host_;
  std::unique_ptr<CReservationManager> reservations_;
  std::unique_ptr<CSessionManager> manager_;
};

TEST_F(SessionEngineTest, ADayAtOneComputer) {
  ASSERT_TRUE(platform::Preferences::SetString(CSessionManager::kSharedDomain,
                                               CSessionManager::kUserLoginIdKey, "yesterday"));
  StartEngine();
  Manager().PluginStartup();  // the login window's first start: the boot
  EXPECT_EQ(UserLoginId(), "");
  EXPECT_EQ(host_.Starts(), 1);
  // Nobody waits in the queue: the computer is free.
  EXPECT_TRUE(Session().IsIdle());

  // --- A walk-up log-on ---
  ASSERT_NO_FATAL_FAILURE(WalkUpLogOn());
  EXPECT_EQ(UserLoginId(), kPatron);
  EXPECT_EQ(host_.Marks(), 1);
  EXPECT_EQ(Requests("sessionstart"), 1);

  // --- The server changes the session's length ---
  PushResult refused =
      Push(kVerbChangeDuration, "changeduration", {Field::Int32(30), Field::String("someoneelse")});
  ASSERT_EQ(refused.fields.size(), 2u);
  EXPECT_EQ(refused.fields[0].integer, CSessionManager::kStatusCannotChangeDuration);
  // Lengthened (a session the server shortens is not extended automatically).
  PushResult accepted =
      Push(kVerbChangeDuration, "changeduration", {Field::Int32(90), Field::String(kPatron)});
  ASSERT_FALSE(accepted.fields.empty());
  EXPECT_EQ(accepted.fields[0].integer, CSessionManager::kStatusNoError);
  EXPECT_EQ(Remaining(), 90 * 60);

  // --- Time runs low, then critical; one automatic extension is tried ---
  ASSERT_NO_FATAL_FAILURE(RunUntilRemaining(5 * 60 + 1));
  EXPECT_FALSE(Session().IsTimeLow());
  Tick(1);
  EXPECT_TRUE(Session().IsTimeLow());
  EXPECT_FALSE(Session().IsTimeCritical());
  EXPECT_EQ(Requests("canextend"), 0);
  ASSERT_NO_FATAL_FAILURE(RunUntilRemaining(60));
  EXPECT_TRUE(Session().IsTimeCritical());
  Tick(20);
  EXPECT_EQ(Requests("canextend"), 1);
  EXPECT_FALSE(Session().IsExtended());

  // --- The server cancels the running session: refused, it runs out ---
  PushResult cancel = Push(kVerbCancelSession, "cancelsession", {Field::String(kPatron)});
  ASSERT_EQ(cancel.fields.size(), 2u);
  EXPECT_EQ(cancel.fields[0].integer, CSessionManager::kStatusCannotCancel);
  EXPECT_TRUE(Session().IsInProgress());

  // --- Expiry: the patron is logged out once, by force ---
  EXPECT_EQ(Count("KillProcess"), 0);
  ASSERT_NO_FATAL_FAILURE(RunUntilRemaining(0));
  Tick(1);
  EXPECT_EQ(Count("KillProcess"), 1);
  const std::string logoutTool = platform::ResolvePath(RVLogout::kLogoutToolPath);
  EXPECT_EQ(actions_.calls().back().args.front(), logoutTool);
  Tick(10);
  EXPECT_EQ(Count("KillProcess"), 1);
  EXPECT_EQ(Requests("sessionend"), 0);

  // --- The login window comes back: the session is completed and reported ---
  Manager().PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  Manager().GetHistorian().WaitForResends();
  EXPECT_FALSE(Session().IsInProgress());
  EXPECT_EQ(Requests("sessionend"), 1);
  EXPECT_STREQ(Manager().GetNetworkLogin().c_str(), "");
  Tick(1);

  // --- Inactivity: warned past the limit, logged out 30 seconds later ---
  BroadcastCounter warning(kInactivityWarningBroadcast);
  ASSERT_NO_FATAL_FAILURE(WalkUpLogOn());
  SetIdleSeconds(10 * 60 + 1);
  Tick(10);
  EXPECT_EQ(warning.Count(), 1);
  EXPECT_EQ(Count("KillProcess"), 1);
  Tick(30);
  EXPECT_EQ(Count("KillProcess"), 2);
  // The session ends with its desktop, as at expiry.
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(Requests("sessionend"), 1);
  SetIdleSeconds(0);
  Manager().PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  Manager().GetHistorian().WaitForResends();
  EXPECT_FALSE(Session().IsInProgress());
  EXPECT_EQ(Requests("sessionend"), 2);
  Tick(1);

  // --- A stand-alone log-on while the server is away, checked again when
  // the server makes contact ---
  server_->UseScenario(LibraryScenario("close\n    close"));
  ASSERT_NO_FATAL_FAILURE(WalkUpLogOn());
  EXPECT_TRUE(Session().IsStandalone());
  server_->UseScenario(LibraryScenario());
  const int verifies = Requests("userpasswordverify");
  PushResult contact = Push(kVerbServerContact, "servercontact", {});
  ASSERT_FALSE(contact.fields.empty());
  EXPECT_EQ(contact.fields[0].integer, CSessionManager::kStatusNoError);
  RunLoop();
  EXPECT_GT(Requests("userpasswordverify"), verifies);
  EXPECT_FALSE(Session().IsStandalone());
  EXPECT_TRUE(Session().IsInProgress());

  // --- The daemon restarts mid-session: the session is recovered and
  // reported once, by its own end ---
  Tick(60);  // a checkpoint is written
  ASSERT_TRUE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  const int reported = Requests("sessionend");
  StopEngine();
  StartEngine();
  EXPECT_EQ(Session().GetStateName(), CString(CRecoveredSessionState::kName));
  EXPECT_FALSE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  EXPECT_EQ(Requests("sessionend"), reported);
  Manager().PluginStartup();  // the boot
  Manager().PluginStartup();  // the recovered patron logs out
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(Requests("sessionend"), reported + 1);
  StopEngine();
  StartEngine();
  EXPECT_EQ(Requests("sessionend"), reported + 1);
}

}  // namespace
}  // namespace session_test
