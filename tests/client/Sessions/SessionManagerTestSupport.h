// The fixture of the session manager's tests: a fresh engine on a manual
// clock (the scripted server link, a configuration loaded from it, the
// computer open all day), the fake reservation manager, the fake daemon host,
// a verb table of its own and the recording system actions; the manager is
// made over them and set up on the test's thread, so its two timers run on
// the test's loop in virtual time.

#ifndef RAVELO_TESTS_CLIENT_SESSIONS_SESSIONMANAGERTESTSUPPORT_H_
#define RAVELO_TESTS_CLIENT_SESSIONS_SESSIONMANAGERTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Sessions/SessionTestSupport.h"
#include "tests/support/client/Comms/PushedVerb.h"
#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/test_server.h"

namespace session_test {

using ravelo_test::PushTo;

// The authorization plug-in's inactivity tool, where the manager runs it.
inline std::string InactivityTool() {
  return platform::ResolvePath(CSessionManager::kInactivityToolPath);
}

// The inactivity tool prints |seconds| from now on.
inline void SetIdleSeconds(platform::RecordingSystemActions& actions, int64_t seconds) {
  platform::ToolResult result;
  result.started = true;
  result.exit_status = 0;
  result.output = std::to_string(seconds) + "\n";
  actions.SetToolResult(InactivityTool(), result);
}

// The recorded calls named |name| ("KillProcess", "Restart", ...).
inline int CallsNamed(const platform::RecordingSystemActions& actions, const std::string& name) {
  int count = 0;
  for (const auto& call : actions.calls()) {
    count += call.name == name ? 1 : 0;
  }
  return count;
}

// The login window's "User Login ID", or "(absent)".
inline std::string UserLoginId() {
  return platform::Preferences::GetString(CSessionManager::kSharedDomain,
                                          CSessionManager::kUserLoginIdKey)
      .value_or("(absent)");
}

// A small library open around the clock: sessions of at most an hour, an
// idle limit of ten minutes, the time-low mark at five minutes and the
// critical mark at one, stand-alone log-ons allowed, no reboot on log-off.
// The server refuses automatic extensions. |verify| is the answer to
// "userpasswordverify" for patron1 with PIN 1234 ("close" twice: the server
// cannot be reached); |queue| the answer to "getqueuedreservation" (523:
// nobody waits).
inline std::string LibraryScenario(const std::string& verify = "status 0 \"\"",
                                   const std::string& queue = "status 523") {
  return R"(
verb getclientconfig
  status 0
    string "Reading Room PC 1"; string "Public Internet"; string ""; string ""
    string scrambled ""; string scrambled ""; string "Adults"
    int32 60; int32 0; int32 7; int32 15; int32 120; int32 2; int32 10; int32 5
    int32 10; int32 60; int32 0; int32 5; int32 1
    uint8 1; uint8 0; uint8 1; uint8 1; uint8 1
    string "Main Library"; int32 5; uint8 0; int32 4
    uint32 1001; uint32 2002; int32 -1; uint32 3003
verb getaccesstime
  status 0
    table day_of_week start_min end_min
      row int32 1 int32 0 int32 1440; row int32 2 int32 0 int32 1440
      row int32 3 int32 0 int32 1440; row int32 4 int32 0 int32 1440
      row int32 5 int32 0 int32 1440; row int32 6 int32 0 int32 1440
      row int32 7 int32 0 int32 1440
    end
verb getclientprompts
  reply
    table prompt_id prompt
      row int32 5 string "Welcome."
    end
verb getstartupnotice
  status 0
    string "Rules"; string "Be kind."; string "Accept"; string "Decline"; int32 1; string "Rules"
verb userpasswordverify
  when 1 patron1 2 1234
    )" + verify +
         R"(
  otherwise
    status 521 "Unknown logon id or wrong password."
verb getuserinfo
  status 0
    string "Pat"; string "Reader"; string "Pat R."; string ""; string ""; string ""; string ""
    uint8 1; uint8 1; int32 3; uint8 0
    int32 0
      int32 0; int32 60; string ""; datetime 2026-01-05 09:00:00
    int32 0
      int32 0; int32 1; int32 30; int32 0; int32 0; int32 -1; int32 -1; int32 0; int32 0
      int32 0; string ""; int32 0; string ""; string ""; int32 0; int32 2
verb sessionstart
  status 0
verb sessionend
  status 0
verb setpcstate
  status 0
verb getqueuedreservation
  )" + queue +
         R"(
verb canextend
  status 1
verb getscheduledreservations
  reply
    table action reservation_id is_block_reservation logon_id alias first_name last_name scheduled_time duration priority is_express description owner block_password use_guest_account guest_id guest_password
    end
)";
}

class SessionManagerTest : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "patron1";
  // The configuration's idle time-out (15 minutes).
  static constexpr int64_t kIdleLimit = 900;

  void SetUp() override {
    MakeCacheFolder();
    platform::SetSystemActionsForTesting(&actions_);
    engine_.Configure(config_);
    engine_.SetAccessPeriods(AlwaysOpen());
  }
  void TearDown() override {
    manager_.reset();
    platform::SetSystemActionsForTesting(nullptr);
  }

  // The manager, made and set up on first use.
  CSessionManager& Manager() {
    if (!manager_) {
      MakeManager();
    }
    return *manager_;
  }
  CSessionManager::Collaborators ManagerCollaborators() {
    CSessionManager::Collaborators c;
    c.server_link = &engine_.link;
    c.configuration = &engine_.configuration;
    c.reservation_flow = &engine_.reservations;
    c.reservation_lookups = &engine_.reservations;
    c.host = &host_;
    c.verb_manager = &verbs_;
    return c;
  }
  void MakeManager() {
    manager_ = std::make_unique<CSessionManager>(ManagerCollaborators());
    manager_->SetUpOnCurrentThread();
    RunLoop();
  }
  CSession& Session() { return Manager().GetSession(); }
  CSessionData& Data() { return Session().GetSessionDataForTesting(); }

  // Runs what is due now on the test's loop (the manager's timers included).
  static void RunLoop() { platform::RunLoop::Current()->RunUntilIdle(); }
  // |seconds| of virtual time, one second at a time, with every tick due.
  void Tick(int seconds = 1) {
    for (int i = 0; i < seconds; ++i) {
      clock_->AdvanceSeconds(1);
      RunLoop();
    }
  }

  // A server-authenticated walk-up of |duration| seconds that starts now,
  // running in |subState| (the authenticated one when null), as a completed
  // log-on leaves it.
  void StartRunningSession(int32_t duration,
                           const char* user = kUser,
                           CInProgressState* subState = nullptr) {
    CSession& session = Session();
    CReservation r;
    r.mType = CReservation::kImmediateReservation;
    r.mLogonId = user;
    r.mPassword = "pw";
    r.mServerAuthenticated = true;
    r.mStandAlone = false;
    r.mReservationId = 77;
    r.mStartTime = COleDateTime::GetCurrentTime();
    r.mDuration = duration;
    r.mMaxDuration = 14400;
    Data().SetReservation(r);
    Data().GetSessionTime().Start();
    CInProgressSessionState& inProgress = session.GetInProgressState();
    inProgress.ChangeSubState(
        subState != nullptr ? subState : &inProgress.GetAuthenticatedSubState(), nullptr);
    session.ChangeState(&inProgress, &session.GetReservedState());
  }
  // The computer held for |user|'s queued reservation, in the reserved state.
  void HoldFor(const char* user) {
    CReservation r;
    r.mType = CReservation::kQueuedReservation;
    r.mLogonId = user;
    r.mDuration = 3600;
    r.mStartTime = COleDateTime::GetCurrentTime();
    Manager().PopulateReservation(r);
  }

  // |verb| pushed to the handler registered for |code|.
  test_server::PushResult Push(uint32_t code,
                               const char* verb,
                               const std::vector<test_server::Field>& fields) {
    RVVerbHandler* handler = verbs_.GetHandler(code);
    EXPECT_NE(handler, nullptr) << verb << " is not registered";
    return handler != nullptr ? PushTo(*handler, code, verb, fields) : test_server::PushResult();
  }

  void SetIdleSeconds(int64_t seconds) { session_test::SetIdleSeconds(actions_, seconds); }
  int CallsNamed(const std::string& name) { return session_test::CallsNamed(actions_, name); }
  int InactivityToolRuns() {
    int count = 0;
    for (const auto& call : actions_.calls()) {
      count += call.name == "RunTool" && !call.args.empty() && call.args[0] == InactivityTool();
    }
    return count;
  }
  // A user at the console, with one process of their own.
  void SetConsoleUser() {
    actions_.SetConsoleUser(platform::UserSession{"patron", 1000});
    actions_.SetProcesses({platform::ProcessInfo{1000, 4242, 1, "firefox"}});
  }

  // The sessions reported to the server ("sessionend"), sent or not.
  int SessionEndsSent() { return static_cast<int>(engine_.link.CallsOf("SessionEnd").size()); }

  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  config_test::ConfigReply config_;
  Engine engine_;
  FakeSessionManagerHost host_;
  RVVerbManager verbs_;
  std::unique_ptr<CSessionManager> manager_;
};

// The same over the small library's configuration from its scenario (patron1
// with PIN 1234 logs on), with the boot's plug-in start behind it: the next
// one is a patron's log-out.
class LibrarySessionManagerTest : public SessionManagerTest {
 protected:
  void SetUp() override {
    SessionManagerTest::SetUp();
    engine_.link.UseScenario(LibraryScenario());
    engine_.configuration.LoadFromServer();
    ASSERT_TRUE(engine_.configuration.IsLoaded());
    Manager().PluginStartup();  // the boot
    RunLoop();
  }
};

}  // namespace session_test

#endif  // RAVELO_TESTS_CLIENT_SESSIONS_SESSIONMANAGERTESTSUPPORT_H_
