// The session manager where a hand-over meets a log-on, a session that was
// started without its time, and the boundary of the manager's broadcast
// observer: the pieces the hand-over window test (HandOverWindow_test)
// relies on, each in its own small fixture.

#include <gtest/gtest.h>

#include <string>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/SessionStates/CSemiReservedSessionState.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Sessions/SessionStates/SubStates/CExtendedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CStandAloneSubState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/HXBroadcastListener.h"
#include "platform/testing/fake_user_groups.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;

CReservation Queued(const char* user) {
  return CReservation({.mDuration = 3600,
                       .mLogonId = user,
                       .mStartTime = COleDateTime::GetCurrentTime(),
                       .mType = CReservation::kQueuedReservation});
}

class SessionManagerHandOverTest : public SessionManagerTest {
 protected:
  // Every record of the library loaded, so that log-ons are taken; then,
  // when |config| is given, that client configuration in place of the
  // library's.
  void LoadWholeConfiguration(const config_test::ConfigReply* config = nullptr) {
    engine_.link.UseScenario(LibraryScenario());
    engine_.configuration.LoadFromServer();
    if (config != nullptr) {
      engine_.Configure(*config);
    }
    ASSERT_TRUE(engine_.configuration.IsLoaded());
  }
  // The session data's hold emptied as a completion leaves it, the state
  // the one given: a hand-over is on its way.
  void EmptyHold(bool semiReserved) {
    Manager().ReleaseSession();
    Manager().OnEnableComputer();  // reserved, and the fake hands nothing over
    if (semiReserved) {
      Manager().SemiReserve();
    }
    ASSERT_EQ(Session().GetReservationType(), CReservation::kNoReservation);
  }
  int SessionEndsOf(const char* user) {
    int count = 0;
    for (const FakeServerLink::Call& call : engine_.link.CallsOf("SessionEnd")) {
      count += call.arguments.at(0) == user;
    }
    return count;
  }
  LogCapture log_;
};

// ---- A log-on on a hold whose hand-over is on its way ----

TEST_F(SessionManagerHandOverTest, ALogOnOnAnEmptyHoldTakesTheComputerAsAWalkUp) {
  for (const bool semiReserved : {false, true}) {
    SCOPED_TRACE(semiReserved ? "semi-reserved" : "reserved");
    EmptyHold(semiReserved);
    const size_t holds = engine_.link.CallsOf("AssetHold").size();
    Manager().CommenceUserAuthentication();
    EXPECT_EQ(Session().GetStateName(), CUserAuthenticationSessionState::kName);
    const CReservation walkUp = Session().GetReservation();
    EXPECT_EQ(walkUp.mType, CReservation::kImmediateReservation);
    EXPECT_EQ(walkUp.mDuration, config_.max_duration * 60);
    // Held and timed as any walk-up: the server hears of the hold, and the
    // hold's stopwatch runs.
    EXPECT_EQ(engine_.link.CallsOf("AssetHold").size(), holds + 1);
    EXPECT_TRUE(Data().GetSessionTime().IsStarted());
    EXPECT_NE(Session().GetServerState(), kClientStateReservedForNobody);
    Manager().CancelUserAuthentication();
  }
}

TEST_F(SessionManagerHandOverTest, AWalkUpOnAnEmptyHoldIsCheckedAsAWalkUp) {
  config_.reservation_types = 0;  // no walk-ups at this computer
  LoadWholeConfiguration(&config_);
  EmptyHold(false);
  Manager().CommenceUserAuthentication();
  CString message;
  EXPECT_FALSE(Manager().AuthenticateUser(kUser, "1234", "", message));
  EXPECT_STREQ(message.c_str(), LoadString(session_text::kImmediateReservationsNotAllowed).c_str());
  EXPECT_FALSE(Manager().AuthenticateComplete(message));
  EXPECT_FALSE(Session().IsInProgress());
}

TEST_F(SessionManagerHandOverTest, AHoldHandedOverDuringALogOnReplacesTheWalkUpForItsHolderOnly) {
  // Patron1 logs on as a walk-up; before the completion the hand-over that
  // was on its way brings queued0's reservation.
  LoadWholeConfiguration();
  EmptyHold(false);
  Manager().CommenceUserAuthentication();
  CString message;
  ASSERT_TRUE(Manager().AuthenticateUser(kUser, "1234", "", message))
      << message.c_str() << log_.Text();
  Manager().PopulateReservation(Queued("queued0"));

  EXPECT_EQ(Session().GetStateName(), CUserAuthenticationSessionState::kName);
  EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), "queued0");
  EXPECT_TRUE(Data().GetSessionTime().IsStarted());
  // The walk-up's pending log-on is gone, with a reason the patron can read.
  EXPECT_FALSE(Manager().AuthenticateComplete(message));
  EXPECT_STREQ(message.c_str(), LoadString(session_text::kReservedForDifferentUser).c_str());
  EXPECT_FALSE(Session().IsInProgress());
  EXPECT_TRUE(engine_.link.CallsOf("SessionStart").empty());
  // Patron1 tries again: the computer is queued0's now.
  EXPECT_FALSE(Manager().AuthenticateUser(kUser, "1234", "", message));
  EXPECT_STREQ(message.c_str(), LoadString(session_text::kReservedForDifferentUser).c_str());

  // The log-on window closes: the computer stays held for queued0, timed
  // from the hold's start; nothing is completed.
  const int handOvers = engine_.reservations.GetReservationCalls();
  Manager().CancelUserAuthentication();
  EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), "queued0");
  EXPECT_EQ(Session().GetServerState(), kClientStateReserved);
  EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers);
}

TEST_F(SessionManagerHandOverTest, AStaffLogOnPendingWhenAHoldArrivesStillCompletes) {
  platform::ScopedFakeUserGroups groups;
  groups->AddMember("staff1", CUserAuthenticationSessionState::kDefaultAdministratorGroup);
  EmptyHold(false);
  Manager().CommenceUserAuthentication();
  CString message;
  ASSERT_TRUE(Manager().AuthenticateAdmin("staff1", "pw", "", message)) << message.c_str();
  Manager().PopulateReservation(Queued("queued0"));
  EXPECT_TRUE(Manager().AuthenticateComplete(message)) << message.c_str();
  EXPECT_TRUE(Session().IsAdministratorSession());
}

// A walk-up's log-on times out just as a hand-over lands: the tick decided
// to end the walk-up, but what the session holds when the completion runs
// is the new reservation, which stays.
TEST_F(SessionManagerHandOverTest, AHandOverThatLandsWhileAWalkUpEndsIsKept) {
  Manager().ReleaseSession();
  Manager().CommenceUserAuthentication();
  bool landed = false;
  engine_.reservations.SetOnComplete([&] {
    if (!landed) {
      landed = true;
      Manager().PopulateReservation(Queued("queued0"));
    }
  });
  const int handOvers = engine_.reservations.GetReservationCalls();
  for (int i = 0; i < 600 && Session().GetStateName() == CUserAuthenticationSessionState::kName;
       ++i) {
    Tick();
  }
  engine_.reservations.SetOnComplete(nullptr);
  ASSERT_TRUE(landed);
  EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), "queued0");
  EXPECT_EQ(Session().GetReservationType(), CReservation::kQueuedReservation);
  EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers);
}

// ---- A session whose stopwatch never ran ----

// A session in progress on a stopped stopwatch (begun without its time) is
// expired for every timed read: the next tick logs the patron out once, the
// plug-in's start ends it, and the server hears of it once, 0 minutes long.
// Nothing raises "Start time not set." on the way.
TEST_F(SessionManagerHandOverTest, ASessionOnAStoppedStopwatchEndsOnceWithWhatItHas) {
  SetConsoleUser();
  engine_.link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 1"));
  engine_.link.Respond(Op::kSessionEnd, Response::Reply("int32 0"));
  Manager().PluginStartup();  // the boot
  CInProgressSessionState& inProgress = Session().GetInProgressState();
  CInProgressState* const subStates[] = {&inProgress.GetAuthenticatedSubState(),
                                         &inProgress.GetExtendedSubState(),
                                         &inProgress.GetStandAloneSubState()};
  for (CInProgressState* subState : subStates) {
    SCOPED_TRACE(subState->GetName().c_str());
    StartRunningSession(3600, kUser, subState);
    Data().GetSessionTime().Stop();
    EXPECT_TRUE(Session().IsExpired());
    EXPECT_TRUE(Session().IsTimeCritical());
    EXPECT_EQ(WholeSeconds(Session().GetRemainingSpan()), 0);
    EXPECT_EQ(Session().GetRemainingSpanPercentage(), 0);
    EXPECT_EQ(WholeSeconds(Session().GetElapsedSpan()), 0);
    const int kills = CallsNamed("KillProcess");
    const int ends = SessionEndsOf(kUser);
    Tick();
    EXPECT_EQ(CallsNamed("KillProcess"), kills + 1);
    // An expired session is not offered an extension.
    EXPECT_TRUE(engine_.link.CallsOf("IsSessionExtensionAllowed").empty());
    Tick(5);
    EXPECT_EQ(CallsNamed("KillProcess"), kills + 1);
    Manager().PluginStartup();
    // What the plug-in's start leaves to other threads: the hand-over on the
    // manager's loop, the ended session's send on the historian's thread.
    platform::RunLoop::Current()->RunUntilIdle();
    Manager().GetHistorian().WaitForResends();
    EXPECT_FALSE(Session().IsInProgress());
    ASSERT_EQ(SessionEndsOf(kUser), ends + 1);
    EXPECT_EQ(engine_.link.CallsOf("SessionEnd").back().arguments.at(4), "0");
  }
  EXPECT_FALSE(log_.Contains("Start time not set.")) << log_.Text();
}

// ---- The broadcast observer's boundary ----

// The server comes back while a stand-alone session runs on a stopped
// stopwatch: the "initreauthenticate" broadcast checks the patron again on
// the manager's loop, and nothing raises out of it.
TEST_F(SessionManagerHandOverTest, TheServersReturnDuringAStandAloneSessionRaisesNothing) {
  SetConsoleUser();
  engine_.link.UseScenario(LibraryScenario());
  Manager().PluginStartup();  // the boot
  CInProgressSessionState& inProgress = Session().GetInProgressState();
  StartRunningSession(3600, kUser, &inProgress.GetStandAloneSubState());
  CReservation standalone = Session().GetReservation();
  standalone.mStandAlone = true;
  standalone.mServerAuthenticated = false;
  standalone.mPassword = "1234";
  Data().SetReservation(standalone);
  Data().GetSessionTime().Stop();

  HXBroadcastListener::PostBroadcast(kInitReauthenticateBroadcast);
  ASSERT_NO_THROW(RunLoop());
  EXPECT_FALSE(log_.Contains("Start time not set.")) << log_.Text();
  EXPECT_FALSE(log_.Contains("CSessionManager::BroadcastHandler")) << log_.Text();
  Tick();
  EXPECT_EQ(CallsNamed("KillProcess"), 1);
  Manager().PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(SessionEndsOf(kUser), 1);
}

// Whatever the session raises while the broadcast is handled is logged at
// the observer and goes no further.
TEST_F(SessionManagerHandOverTest, ARaiseInTheBroadcastObserverIsLoggedAndGoesNoFurther) {
  Manager();
  // In progress without a sub-state: every forward raises.
  CInProgressSessionState& inProgress = Session().GetInProgressState();
  Session().ChangeState(&inProgress, &Session().GetReservedState());
  HXBroadcastListener::PostBroadcast(kInitReauthenticateBroadcast);
  ASSERT_NO_THROW(RunLoop());
  EXPECT_TRUE(
      log_.Contains("CSessionManager::BroadcastHandler - HX Exception: mSubState is invalid."))
      << log_.Text();
  // The manager's loop goes on: the next tick runs.
  ASSERT_NO_THROW(Tick());
}

}  // namespace
}  // namespace session_test
