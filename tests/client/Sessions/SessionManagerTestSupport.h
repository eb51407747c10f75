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
#include "client/Reservations/CReservation.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "platform/clock.h"
#include "platform/path_root.h"
#include "platform/preferences.h"
#include "platform/recording_system_actions.h"
#include "platform/run_loop.h"
#include "tests/client/Sessions/SessionTestSupport.h"
#include "tools/test_server/field.h"
#include "tools/test_server/test_server.h"

namespace session_test {

// Hands a pushed verb with |fields| to |handler|, as the listener would, and
// reads the reply back as the server would.
inline test_server::PushResult PushTo(RVVerbHandler& handler,
                                      uint32_t code,
                                      const char* verb,
                                      const std::vector<test_server::Field>& fields) {
  HXComEncodePacket request(verb);
  for (const test_server::Field& field : fields) {
    test_server::EncodeField(field, &request);
  }
  HXComDecodePacket received(request.GetPacketData(false, nullptr));
  std::unique_ptr<HXComEncodePacket> reply = handler.HandleVerb(code, received);
  test_server::PushResult result;
  if (!reply) {
    return result;
  }
  HXComDecodePacket packet(reply->GetPacketData(false, nullptr));
  packet.DecodeResponseStatus();
  result.replied = true;
  if (packet.IsErrorResponse()) {
    result.error_reply = true;
    result.text = packet.GetErrorReason().ToUtf8();
    return result;
  }
  test_server::DecodeRemainingFields(&packet, &result.fields);
  return result;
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
  void MakeManager() {
    CSessionManager::Collaborators c;
    c.server_link = &engine_.link;
    c.configuration = &engine_.configuration;
    c.reservation_flow = &engine_.reservations;
    c.reservation_lookups = &engine_.reservations;
    c.host = &host_;
    c.verb_manager = &verbs_;
    manager_ = std::make_unique<CSessionManager>(c);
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
  // running in the authenticated sub-state, as a completed log-on leaves it.
  void StartRunningSession(int32_t duration, const char* user = kUser) {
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
    inProgress.ChangeSubState(&inProgress.GetAuthenticatedSubState(), nullptr);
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

  // The inactivity tool prints |seconds|.
  void SetIdleSeconds(int64_t seconds) {
    platform::ToolResult result;
    result.started = true;
    result.exit_status = 0;
    result.output = std::to_string(seconds) + "\n";
    actions_.SetToolResult(InactivityTool(), result);
  }
  static std::string InactivityTool() {
    return platform::ResolvePath(CSessionManager::kInactivityToolPath);
  }
  // The calls of the recording system actions named |name|.
  int CallsNamed(const std::string& name) {
    int count = 0;
    for (const auto& call : actions_.calls()) {
      count += call.name == name ? 1 : 0;
    }
    return count;
  }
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

  static std::string UserLoginId() {
    return platform::Preferences::GetString(CSessionManager::kSharedDomain,
                                            CSessionManager::kUserLoginIdKey)
        .value_or("(absent)");
  }

  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  config_test::ConfigReply config_;
  Engine engine_;
  FakeSessionManagerHost host_;
  RVVerbManager verbs_;
  std::unique_ptr<CSessionManager> manager_;
};

}  // namespace session_test

#endif  // RAVELO_TESTS_CLIENT_SESSIONS_SESSIONMANAGERTESTSUPPORT_H_
