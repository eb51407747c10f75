#include "client/Sessions/CSessionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Sessions/SessionStates/SubStates/CAdminAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CLibrarianAuthenticatedSubState.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVFileSystem.h"
#include "client/Utilities/RVLockOrder.h"
#include "client/Utilities/RVLogout.h"
#include "library/hxcom/HXComValue.h"
#include "platform/base/sequence_checker.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

using test_server::Field;
using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;

// A state folder that takes no more bytes (a full disk), and, when
// |read_only|, removes nothing either.
class FullDisk : public RVPassingFileSystem {
 public:
  explicit FullDisk(bool read_only) : read_only_(read_only) { RVFileSystem::SetForTesting(this); }
  ~FullDisk() override { RVFileSystem::SetForTesting(nullptr); }
  ssize_t Write(int, const void*, size_t) override {
    errno = ENOSPC;
    return -1;
  }
  int Unlink(const char* path) override {
    if (read_only_) {
      errno = EROFS;
      return -1;
    }
    return Real().Unlink(path);
  }

 private:
  const bool read_only_;
};

int32_t StatusOf(const test_server::PushResult& result) {
  EXPECT_TRUE(result.replied);
  EXPECT_FALSE(result.error_reply) << result.text;
  EXPECT_FALSE(result.fields.empty());
  return result.fields.empty() ? -1 : static_cast<int32_t>(result.fields[0].integer);
}

// ---- Start-up ----

TEST_F(SessionManagerTest, StartUpClearsTheLoginNameRefreshesAndRegistersTheFourVerbs) {
  ASSERT_TRUE(platform::Preferences::SetString(CSessionManager::kSharedDomain,
                                               CSessionManager::kUserLoginIdKey, "lastpatron"));
  CSessionManager& manager = Manager();
  EXPECT_EQ(UserLoginId(), "");
  EXPECT_EQ(engine_.reservations.UpdateCalls(), 1);
  // Nothing was recovered: the computer is handed its next reservation.
  EXPECT_EQ(engine_.reservations.GetReservationCalls(), 1);
  EXPECT_EQ(host_.Starts(), 1);
  for (uint32_t code :
       {kVerbCancelSession, kVerbChangeDuration, kVerbQuotaChanged, kVerbServerContact}) {
    EXPECT_EQ(verbs_.GetHandler(code), static_cast<RVVerbHandler*>(&manager));
  }
  EXPECT_EQ(verbs_.GetHandler(kVerbEnableComputer), nullptr);
}

// The previous run left a running session's checkpoint; whether it is
// reported depends on whether the saved session data reports the session
// itself.
TEST_F(SessionManagerTest, ALeftCheckpointIsReportedOnlyWhenNoRecoveredSessionWillReportIt) {
  struct Case {
    const char* name;
    const char* saved_state;
    int reported;
  };
  const Case cases[] = {
      {"no saved session", "", 1},
      {"a recovered session saved", CRecoveredSessionState::kName, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCacheFolder();
    {
      // On the heap: ThreadSanitizer forgets a mutex when its memory is
      // freed, never when a stack frame ends, so the engine's locks on the
      // stack would alias a log capture's built at the same address in
      // another case of the same run.
      auto previousEngine = std::make_unique<Engine>();
      Engine& previous = *previousEngine;
      CSession& session = previous.MakeSession();
      CReservation running;
      running.mType = CReservation::kImmediateReservation;
      running.mLogonId = kUser;
      running.mDuration = 3600;
      session.GetSessionDataForTesting().SetReservation(running);
      session.GetSessionDataForTesting().Save(c.saved_state);
      previous.historian.SaveCurrentSession(kUser, "pw", true, COleDateTime::GetCurrentTime(), 7,
                                            CReservation::kImmediateReservation, 0, 0, false);
    }
    engine_.link.ClearCalls();
    MakeManager();
    EXPECT_EQ(SessionEndsSent(), c.reported);
    EXPECT_FALSE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
    // A second start reports nothing more.
    manager_.reset();
    MakeManager();
    EXPECT_EQ(SessionEndsSent(), c.reported);
  }
}

TEST_F(SessionManagerTest, StartReturnsOnlyOnceTheSessionHasBeenRecovered) {
  // The hand-over is slow: without the wait, Start would return first.
  engine_.reservations.SetOnGetReservation(
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  CSessionManager::Collaborators c = ManagerCollaborators();
  c.host = nullptr;  // wired the daemon's way, after construction
  manager_ = std::make_unique<CSessionManager>(c);
  manager_->SetHost(&host_);
  ASSERT_TRUE(manager_->Start());
  EXPECT_EQ(engine_.reservations.UpdateCalls(), 1);
  EXPECT_EQ(engine_.reservations.GetReservationCalls(), 1);
  manager_.reset();
  // The thread went on to start the session-information thread.
  EXPECT_EQ(host_.Starts(), 1);
}

// ---- The manager's loop ----

// The manager keeps no lock: its state, the session's and what the computer
// is held for change only in its events, on its loop. Once that loop runs,
// a change made from any other thread stops a checking build, naming it.
TEST_F(SessionManagerTest, AChangeOffTheManagersLoopIsAFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  manager_ = std::make_unique<CSessionManager>(ManagerCollaborators());
  ASSERT_TRUE(manager_->Start());
  // Through an event: on the loop, goes ahead.
  manager_->OnEnableComputer();
  EXPECT_TRUE(manager_->Snapshot()->reserved);
  if (!platform::kSequenceChecksOn) {
    return;
  }
  EXPECT_DEATH(manager_->SemiReserve(),
               "Sequence check failed: CSessionManager::SemiReserve changes state off its run "
               "loop");
  EXPECT_DEATH(manager_->GetSession().Reserve(),
               "CSession::Reserve changes state off its run loop");
  EXPECT_DEATH(manager_->SetDomainUserName("patron1"),
               "CSessionManager::SetDomainUserName changes state off its run loop");
}

// The daemon's stop saves from a thread of its own while the manager's loop
// runs: the save is one of the session's events, and a write that failed
// there (counted on the loop's thread) is what it answers.
TEST_F(SessionManagerTest, TheStopsSaveIsAnEventThatAnswersAFailedWrite) {
  manager_ = std::make_unique<CSessionManager>(ManagerCollaborators());
  ASSERT_TRUE(manager_->Start());
  ASSERT_TRUE(manager_->RunEvent("a running session", [&] { StartRunningSession(3600); }));
  ASSERT_TRUE(RVArchive::RemoveFile(CSessionHistorian::kCurrentSessionFileName));
  EXPECT_TRUE(manager_->SaveSessionData());
  EXPECT_TRUE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  {
    FullDisk disk(false);
    const uint64_t failedHere = RVArchive::FailedSavesOnThisThread();
    EXPECT_FALSE(manager_->SaveSessionData());
    EXPECT_EQ(RVArchive::FailedSavesOnThisThread(), failedHere) << "counted on the loop's thread";
  }
  // The end at the stop, too: the session's end goes out over the stop's link.
  engine_.link.Respond(Op::kSessionEnd, Response::Status(0, ""));
  const int sentBefore = SessionEndsSent();
  EXPECT_TRUE(manager_->EndSessionAtStop(engine_.link));
  EXPECT_EQ(SessionEndsSent(), sentBefore + 1);
}

// ---- The plug-in's calls ----

TEST_F(SessionManagerTest, StartSessionNamesThePatronMarksTheWarningsAndAsksForAReport) {
  BroadcastCounter sendStatus(kSendStatusBroadcast);
  Manager();
  EXPECT_EQ(UserLoginId(), "");
  StartRunningSession(3600);
  Manager().StartSession();
  EXPECT_EQ(UserLoginId(), kUser);
  EXPECT_EQ(host_.Marks(), 1);
  EXPECT_EQ(sendStatus.Count(), 1);
}

TEST_F(SessionManagerTest, TheFirstPluginStartIsTheBootAndEveryLaterOneEndsTheSession) {
  struct Case {
    bool reboot_on_logoff;
    int restarts;
  };
  for (const Case c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.reboot_on_logoff);
    MakeCacheFolder();
    config_.reboot_on_logoff = c.reboot_on_logoff;
    engine_.Configure(config_);
    actions_.ClearCalls();
    engine_.link.ClearCalls();
    LogCapture log;
    MakeManager();
    StartRunningSession(3600);
    const int handOvers = engine_.reservations.GetReservationCalls();

    Manager().PluginStartup();
    // What the plug-in's start leaves to other threads: the hand-over on the
    // manager's loop, the ended session's send on the historian's thread.
    platform::RunLoop::Current()->RunUntilIdle();
    Manager().GetHistorian().WaitForResends();
    EXPECT_TRUE(log.Contains("System booting. Ignoring."));
    EXPECT_TRUE(Session().IsInProgress());
    EXPECT_EQ(SessionEndsSent(), 0);

    Manager().PluginStartup();
    // What the plug-in's start leaves to other threads: the hand-over on the
    // manager's loop, the ended session's send on the historian's thread.
    platform::RunLoop::Current()->RunUntilIdle();
    Manager().GetHistorian().WaitForResends();
    EXPECT_TRUE(log.Contains("User logged out or plugin was relaunched."));
    EXPECT_FALSE(Session().IsInProgress());
    EXPECT_EQ(SessionEndsSent(), 1);
    EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers + 1);
    EXPECT_EQ(CallsNamed("Restart"), c.restarts);
  }
}

TEST_F(SessionManagerTest, TheNetworkAccountIsHandedOutOnlyWhileItsSessionLasts) {
  CSessionManager& manager = Manager();
  manager.PluginStartup();  // the boot
  const auto handOut = [&] {
    manager.SetDomainUserName("netuser");
    manager.SetDomainPassword("netpass");
    EXPECT_STREQ(manager.GetNetworkLogin().c_str(), "netuser");
    EXPECT_STREQ(manager.GetNetworkPassword().c_str(), "netpass");
  };
  handOut();
  manager.Complete();
  EXPECT_STREQ(manager.GetNetworkLogin().c_str(), "");
  EXPECT_STREQ(manager.GetNetworkPassword().c_str(), "");
  handOut();
  manager.PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  manager.GetHistorian().WaitForResends();
  EXPECT_STREQ(manager.GetNetworkLogin().c_str(), "");
  EXPECT_STREQ(manager.GetNetworkPassword().c_str(), "");
}

TEST_F(SessionManagerTest, AnIdleComputerIsReservedForAWalkUpWhenTheLoginWindowOpens) {
  config_.max_duration = 45;
  engine_.Configure(config_);
  CSessionManager& manager = Manager();
  manager.ReleaseSession();
  ASSERT_TRUE(Session().IsIdle());
  manager.CommenceUserAuthentication();
  const CReservation walkUp = Session().GetReservation();
  EXPECT_EQ(walkUp.mType, CReservation::kImmediateReservation);
  EXPECT_EQ(walkUp.mReservationId, 0);
  EXPECT_STREQ(walkUp.mLogonId.c_str(), "");
  EXPECT_EQ(walkUp.mDuration, 45 * 60);
  EXPECT_FALSE(walkUp.mRecovered);

  // The window closes without a log-on: the walk-up is finished and the
  // computer handed on.
  const int handOvers = engine_.reservations.GetReservationCalls();
  manager.CancelUserAuthentication();
  EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers + 1);
}

TEST_F(SessionManagerTest, ALoginWindowOverAHeldComputerKeepsItsReservation) {
  HoldFor(kUser);
  Manager().CommenceUserAuthentication();
  EXPECT_EQ(Session().GetReservation().mType, CReservation::kQueuedReservation);
  EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), kUser);
}

// ---- The reservation manager's calls ----

TEST_F(SessionManagerTest, AQueuedPatronTakesAnIdleComputerOnlyWhenTheTimeSuffices) {
  CSessionManager& manager = Manager();
  bool reserved = true;
  // Nothing limits the day: any wait fits.
  manager.ReleaseSession();
  EXPECT_TRUE(manager.OnQueuedReservation(600, reserved));
  EXPECT_TRUE(reserved);
  EXPECT_TRUE(Session().IsReserved());

  // A planned reservation begins in five minutes: ten do not fit.
  CReservation next;
  next.mType = CReservation::kScheduledReservation;
  next.mStartTime = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 5, 0);
  engine_.reservations.SetNextReservation(next);
  manager.ReleaseSession();
  ASSERT_TRUE(Session().IsIdle());
  EXPECT_FALSE(manager.OnQueuedReservation(600, reserved));
  EXPECT_FALSE(reserved);
  EXPECT_TRUE(Session().IsIdle());

  // A running session does not take a queued patron.
  StartRunningSession(3600);
  EXPECT_FALSE(manager.OnQueuedReservation(60, reserved));
  EXPECT_FALSE(reserved);
}

TEST_F(SessionManagerTest, EnablingOrAServerStartReservesOnlyAnIdleComputer) {
  BroadcastCounter sendStatus(kSendStatusBroadcast);
  CSessionManager& manager = Manager();
  for (auto call : {&CSessionManager::OnEnableComputer, &CSessionManager::OnServerStartup}) {
    manager.ReleaseSession();
    ASSERT_TRUE(Session().IsIdle());
    const int handOvers = engine_.reservations.GetReservationCalls();
    (manager.*call)();
    EXPECT_TRUE(Session().IsReserved());
    EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers + 1);
  }
  EXPECT_EQ(sendStatus.Count(), 0);

  StartRunningSession(3600);
  const int handOvers = engine_.reservations.GetReservationCalls();
  manager.OnEnableComputer();
  EXPECT_EQ(sendStatus.Count(), 0);
  manager.OnServerStartup();
  EXPECT_EQ(sendStatus.Count(), 1);
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers);
}

// The reservation manager calls back into the session while it hands the
// computer on, so no engine lock may be held then.
TEST_F(SessionManagerTest, TheComputerIsNeverHandedOnUnderAnEngineLock) {
  int handOvers = 0;
  engine_.reservations.SetOnGetReservation([&] {
    ++handOvers;
    EXPECT_FALSE(RVLockOrder::Holds(RVLockRank::kSession));
    EXPECT_FALSE(RVLockOrder::Holds(RVLockRank::kScheduledList));
  });
  CSessionManager& manager = Manager();
  manager.ReleaseSession();
  manager.OnEnableComputer();
  manager.ReleaseSession();
  manager.OnServerStartup();
  HoldFor(kUser);
  CString message;
  EXPECT_TRUE(manager.CancelSession(kUser, message));
  manager.PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  manager.GetHistorian().WaitForResends();
  manager.PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  manager.GetHistorian().WaitForResends();
  manager.ReleaseSession();
  manager.CommenceUserAuthentication();
  manager.CancelUserAuthentication();
  // The start, and each of the six calls that hand the computer on.
  EXPECT_EQ(handOvers, 6);
}

// ---- The server's verbs ----

TEST_F(SessionManagerTest, ChangeDurationPushesAnswerAndAlwaysAskForAReport) {
  struct Case {
    const char* name;
    const char* user;
    int64_t minutes;
    int32_t status;
    int32_t duration;  // the session's afterwards; -1: at least the old one
  };
  const Case cases[] = {
      {"zero minutes end the session now", kUser, 0, 0, 600},
      {"a longer session", kUser, 30, 0, 1800},
      {"another patron's session", "someoneelse", 30, CSessionManager::kStatusCannotChangeDuration,
       3600},
      // Multiplied in 32 bits this would wrap round to -60 seconds and cut
      // the session to its critical mark.
      {"minutes beyond the seconds' range are clamped", kUser, INT32_MAX, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCacheFolder();
    MakeManager();
    BroadcastCounter sendStatus(kSendStatusBroadcast);
    StartRunningSession(3600);
    clock_->AdvanceSeconds(600);
    const test_server::PushResult result = Push(kVerbChangeDuration, "changeduration",
                                                {Field::Int32(c.minutes), Field::String(c.user)});
    EXPECT_EQ(StatusOf(result), c.status);
    if (c.status != 0) {
      ASSERT_EQ(result.fields.size(), 2u);
      EXPECT_FALSE(result.fields[1].text.empty());
    } else {
      EXPECT_EQ(result.fields.size(), 1u);
    }
    if (c.duration >= 0) {
      EXPECT_EQ(Session().GetReservation().mDuration, c.duration);
    } else {
      EXPECT_GE(Session().GetReservation().mDuration, 3600);
    }
    EXPECT_EQ(sendStatus.Count(), 1);
  }
}

TEST_F(SessionManagerTest, CancelPushesEndAHeldComputerAndOnlyShortenARunningSession) {
  BroadcastCounter timeout(kSessionTimeoutBroadcast);
  HoldFor(kUser);
  const int handOvers = engine_.reservations.GetReservationCalls();
  EXPECT_EQ(StatusOf(Push(kVerbCancelSession, "cancelsession", {Field::String(kUser)})), 0);
  EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers + 1);
  EXPECT_EQ(timeout.Count(), 1);

  StartRunningSession(3600);
  const test_server::PushResult refused =
      Push(kVerbCancelSession, "cancelsession", {Field::String(kUser)});
  EXPECT_EQ(StatusOf(refused), CSessionManager::kStatusCannotCancel);
  ASSERT_EQ(refused.fields.size(), 2u);
  EXPECT_FALSE(refused.fields[1].text.empty());
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_LT(Session().GetReservation().mDuration, 3600);
  EXPECT_EQ(timeout.Count(), 1);
}

TEST_F(SessionManagerTest, VerbsThatCannotBeReadGetAnErrorReplyAndANullNameReadsAsEmpty) {
  Manager();
  // A number where the logon id should be.
  for (uint32_t code : {kVerbCancelSession, kVerbQuotaChanged}) {
    const test_server::PushResult result = Push(code, "verb", {Field::Int32(5)});
    EXPECT_TRUE(result.replied);
    EXPECT_TRUE(result.error_reply);
  }
  EXPECT_TRUE(Push(kVerbChangeDuration, "changeduration", {Field::String("x")}).error_reply);
  EXPECT_TRUE(Push(kVerbChangeDuration, "changeduration", {}).error_reply);

  // Nobody's hold matches the empty name: refused, not failed.
  HoldFor(kUser);
  const test_server::PushResult result =
      Push(kVerbCancelSession, "cancelsession", {Field::Null(kHXComTypeString)});
  EXPECT_EQ(StatusOf(result), CSessionManager::kStatusCannotCancel);
  EXPECT_TRUE(Session().IsReserved());
}

TEST_F(SessionManagerTest, QuotaAndServerContactPushesAreAnsweredZeroAndOthersRefused) {
  Manager();
  EXPECT_EQ(StatusOf(Push(kVerbQuotaChanged, "quotachanged", {Field::String(kUser)})), 0);
  EXPECT_EQ(StatusOf(Push(kVerbServerContact, "servercontact", {})), 0);
  const test_server::PushResult other =
      PushTo(*manager_, kVerbSendMessage, "sendmessage", {Field::String("hello")});
  EXPECT_TRUE(other.error_reply);
  EXPECT_EQ(other.text, "text 60032");
}

// ---- The one-second tick ----

TEST_F(SessionManagerTest, AnAutomaticExtensionIsTriedOnceAndNotWhileReportsFail) {
  // The server refuses.
  engine_.link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 1"));
  Manager();
  StartRunningSession(600);
  const auto asked = [&] { return engine_.link.CallsOf("IsSessionExtensionAllowed").size(); };
  Tick(539);
  EXPECT_EQ(asked(), 0u);  // not yet critical (the last minute)

  // Critical while the state report fails: not tried, and the attempt is
  // not used up.
  host_.SetSendFailed(true);
  Tick(10);
  EXPECT_EQ(asked(), 0u);

  LogCapture log;
  host_.SetSendFailed(false);
  Tick(1);
  EXPECT_EQ(asked(), 1u);
  EXPECT_TRUE(log.Contains("Attempting to extend session."));
  EXPECT_TRUE(log.Contains("Server did not allow extension."));
  Tick(30);
  EXPECT_EQ(asked(), 1u);
  EXPECT_FALSE(Session().IsExtended());
}

TEST_F(SessionManagerTest, AnExtensionTheServerAllowsIsCancelledWhenReportsFail) {
  engine_.link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 0\nint32 1"));
  Manager();
  StartRunningSession(600);
  Tick(545);
  ASSERT_TRUE(Session().IsExtended());
  host_.SetSendFailed(true);
  Tick(1);
  EXPECT_FALSE(Session().IsExtended());
}

TEST_F(SessionManagerTest, AnExpiredSessionLogsThePatronOutOnceAndIsCompletedAtThePluginStart) {
  SetConsoleUser();
  engine_.link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 1"));
  Manager().PluginStartup();  // the boot
  StartRunningSession(120);
  Tick(119);
  EXPECT_EQ(CallsNamed("KillProcess"), 0);
  Tick(1);
  EXPECT_EQ(CallsNamed("KillProcess"), 1);
  const std::string logoutTool = platform::ResolvePath(RVLogout::kLogoutToolPath);
  int logouts = 0;
  for (const auto& call : actions_.calls()) {
    logouts += call.name == "RunTool" && call.args[0] == logoutTool;
  }
  EXPECT_EQ(logouts, 1);
  // Pending: the next ticks do not log out again, and the session waits for
  // the plug-in.
  Tick(5);
  EXPECT_EQ(CallsNamed("KillProcess"), 1);
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(SessionEndsSent(), 0);
  Manager().PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(SessionEndsSent(), 1);
  EXPECT_FALSE(Session().IsInProgress());
}

TEST_F(SessionManagerTest, AnExpiredSessionWithNobodyAtTheConsoleIsCompleted) {
  engine_.link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 1"));
  BroadcastCounter refresh(kRefreshInterfaceBroadcast);
  Manager();
  StartRunningSession(120);
  const int handOvers = engine_.reservations.GetReservationCalls();
  Tick(121);
  EXPECT_FALSE(Session().IsInProgress());
  // An end that meets a resend pass under way goes on the historian's
  // thread, after the pass.
  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(SessionEndsSent(), 1);
  EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers + 1);
  EXPECT_GE(refresh.Count(), 1);
  EXPECT_EQ(CallsNamed("KillProcess"), 0);
}

// ---- Inactivity ----

// The idle time is asked for every ten seconds of the clock; the patron is
// warned one second past the limit and logged out at the first check at least
// thirty seconds after the warning.
TEST_F(SessionManagerTest, InactivityWarnsPastTheLimitAndLogsOutThirtySecondsLater) {
  SetConsoleUser();
  BroadcastCounter warning(kInactivityWarningBroadcast);
  Manager().PluginStartup();  // the boot
  StartRunningSession(36000);
  SetIdleSeconds(kIdleLimit);
  Tick(10);
  EXPECT_EQ(InactivityToolRuns(), 1);  // at 10 seconds
  EXPECT_EQ(warning.Count(), 0);

  SetIdleSeconds(kIdleLimit + 1);
  Tick(10);
  EXPECT_EQ(warning.Count(), 1);
  Tick(29);
  EXPECT_EQ(warning.Count(), 1);
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(CallsNamed("KillProcess"), 0);
  Tick(1);
  EXPECT_EQ(CallsNamed("KillProcess"), 1);
  EXPECT_EQ(InactivityToolRuns(), 5);
  // As at expiry, the session ends with the desktop: the plug-in's start
  // completes it.
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(SessionEndsSent(), 0);
  Manager().PluginStartup();
  platform::RunLoop::Current()->RunUntilIdle();
  Manager().GetHistorian().WaitForResends();
  EXPECT_FALSE(Session().IsInProgress());
  EXPECT_EQ(SessionEndsSent(), 1);
}

TEST_F(SessionManagerTest, ActivityAfterTheWarningStartsTheCountAgain) {
  SetConsoleUser();
  BroadcastCounter warning(kInactivityWarningBroadcast);
  Manager();
  StartRunningSession(36000);
  SetIdleSeconds(kIdleLimit + 1);
  Tick(10);
  EXPECT_EQ(warning.Count(), 1);
  SetIdleSeconds(3);
  Tick(10);
  SetIdleSeconds(kIdleLimit + 1);
  Tick(30);  // warned again at 30 seconds: 40 and 50 are too early
  EXPECT_EQ(warning.Count(), 2);
  EXPECT_EQ(CallsNamed("KillProcess"), 0);
  Tick(10);
  EXPECT_EQ(CallsNamed("KillProcess"), 1);
}

TEST_F(SessionManagerTest, TheNextPatronIsWarnedBeforeBeingLoggedOut) {
  SetConsoleUser();
  BroadcastCounter warning(kInactivityWarningBroadcast);
  Manager().PluginStartup();  // the boot
  StartRunningSession(36000);
  SetIdleSeconds(kIdleLimit + 1);
  Tick(10);
  ASSERT_EQ(warning.Count(), 1);
  // The patron leaves by logging out; the next one is idle from the start.
  Manager().PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  Manager().GetHistorian().WaitForResends();
  Tick(10);
  StartRunningSession(36000, "patron2");
  // Warned at 30 seconds; a warning carried over from 10 seconds would log
  // them out at 40.
  Tick(20);
  EXPECT_EQ(warning.Count(), 2);
  EXPECT_EQ(CallsNamed("KillProcess"), 0);
  EXPECT_TRUE(Session().IsInProgress());
}

// Nobody at the console means no plug-in start will come to complete the
// session: the computer moves on at once, and later sessions still expire.
TEST_F(SessionManagerTest, AnInactivityLogOutWithNobodyAtTheConsoleMovesTheComputerOn) {
  Manager();
  StartRunningSession(36000);
  SetIdleSeconds(kIdleLimit + 1);
  const int handOvers = engine_.reservations.GetReservationCalls();
  Tick(40);
  EXPECT_FALSE(Session().IsInProgress());
  // An end that meets a resend pass under way goes on the historian's
  // thread, after the pass.
  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(SessionEndsSent(), 1);
  EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers + 1);

  SetIdleSeconds(0);
  StartRunningSession(30, "patron2");
  Tick(31);
  EXPECT_FALSE(Session().IsInProgress());
  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(SessionEndsSent(), 2);
}

TEST_F(SessionManagerTest, TheIdleLimitOverrideCountsOnlyAboveZero) {
  struct Case {
    const char* override_text;  // null: not set
    int32_t config_minutes;
    int64_t idle;
    int warnings;
  };
  const Case cases[] = {
      {nullptr, 15, kIdleLimit + 1, 1},
      {"60", 15, 61, 1},
      {"60", 15, 60, 0},
      {"0", 15, 61, 0},
      {"0", 15, kIdleLimit + 1, 1},
      {"-5", 15, kIdleLimit + 1, 1},
      {"soon", 15, kIdleLimit + 1, 1},
      // No limit at all: nobody is logged out, and the tool is not run.
      {nullptr, 0, 100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.override_text ? c.override_text : "(none)") + " over " +
                 std::to_string(c.config_minutes) + " minutes, idle " + std::to_string(c.idle));
    MakeCacheFolder();
    platform::Preferences::Remove(CSessionManager::kDaemonDomain,
                                  CSessionManager::kIdleTimeoutOverrideKey);
    if (c.override_text != nullptr) {
      platform::Preferences::SetString(CSessionManager::kDaemonDomain,
                                       CSessionManager::kIdleTimeoutOverrideKey, c.override_text);
    }
    config_.idle_timeout = c.config_minutes;
    engine_.Configure(config_);
    actions_.ClearCalls();
    BroadcastCounter warning(kInactivityWarningBroadcast);
    MakeManager();
    StartRunningSession(36000);
    SetIdleSeconds(c.idle);
    Tick(10);
    EXPECT_EQ(warning.Count(), c.warnings);
    if (c.config_minutes == 0) {
      EXPECT_EQ(InactivityToolRuns(), 0);
    }
  }
}

// Staff at the computer are never logged out for inactivity; an
// administrator's session is not a patron's and is never checkpointed.
TEST_F(SessionManagerTest, StaffAreNotWatchedForInactivityAndAdministratorsNotCheckpointed) {
  struct Case {
    const char* name;
    bool administrator;
    bool checkpointed;
  };
  for (const Case c : {Case{"administrator", true, false}, Case{"librarian", false, true}}) {
    SCOPED_TRACE(c.name);
    MakeCacheFolder();
    actions_.ClearCalls();
    MakeManager();
    CInProgressSessionState& inProgress = Session().GetInProgressState();
    CInProgressState* staff =
        c.administrator
            ? static_cast<CInProgressState*>(&inProgress.GetAdminAuthenticatedSubState())
            : static_cast<CInProgressState*>(&inProgress.GetLibrarianAuthenticatedSubState());
    StartRunningSession(36000, "staff1", staff);
    SetIdleSeconds(kIdleLimit + 1000);
    Tick(70);
    EXPECT_EQ(InactivityToolRuns(), 0);
    EXPECT_TRUE(Session().IsInProgress());
    EXPECT_EQ(CacheFileExists(CSessionHistorian::kCurrentSessionFileName), c.checkpointed);
  }
}

TEST_F(SessionManagerTest, AToolThatCannotStartCountsAsNoIdleTime) {
  BroadcastCounter warning(kInactivityWarningBroadcast);
  Manager();
  StartRunningSession(36000);
  platform::ToolResult missing;
  missing.started = false;
  missing.output = "99999\n";
  actions_.SetToolResult(InactivityTool(), missing);
  Tick(20);
  EXPECT_EQ(warning.Count(), 0);
  EXPECT_GE(InactivityToolRuns(), 2);
}

// ---- The minute tick ----

TEST_F(SessionManagerTest, EachMinuteAPatronsSessionIsCheckpointed) {
  Manager();
  Tick(60);
  EXPECT_FALSE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  StartRunningSession(36000);
  Tick(150);  // ticks at 120 and 180 seconds: 2 whole minutes elapsed, plus 1
  ASSERT_TRUE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));

  // The checkpoint, as the next start would report it: the patron, and the
  // elapsed minutes plus one.
  FakeServerLink reader;
  CSessionHistorian(&reader).RecoverCurrentSession(false);
  const std::vector<FakeServerLink::Call> reported = reader.CallsOf("SessionEnd");
  ASSERT_EQ(reported.size(), 1u);
  ASSERT_GE(reported[0].arguments.size(), 5u);
  EXPECT_EQ(reported[0].arguments[0], kUser);
  EXPECT_EQ(reported[0].arguments[4], "3");
}

TEST_F(SessionManagerTest, NoCheckpointIsWrittenAfterTheSessionEnded) {
  Manager().PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  Manager().GetHistorian().WaitForResends();
  StartRunningSession(36000);
  Tick(60);
  ASSERT_TRUE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  Manager().PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  Manager().GetHistorian().WaitForResends();
  EXPECT_FALSE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  Tick(120);
  EXPECT_FALSE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
}

// A recovered session waits up to a minute for its holder to log on again;
// nobody is logged on to extend it for, so its one automatic extension is
// kept for when the holder is back.
TEST_F(SessionManagerTest, ARecoveredSessionInItsWindowSpendsNoExtension) {
  engine_.link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 0\nint32 0"));
  {
    // The last run stopped with 100 seconds of the session left; it turns
    // time-critical (under a minute) 40 seconds into the re-log-on window.
    Engine previous;
    CSessionData& data = previous.MakeSession().GetSessionDataForTesting();
    CReservation r;
    r.mType = CReservation::kImmediateReservation;
    r.mLogonId = kUser;
    r.mPassword = "pw";
    r.mServerAuthenticated = true;
    r.mStandAlone = false;
    r.mStartTime = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 0, -3500);
    r.mDuration = 3600;
    r.mMaxDuration = 3600;
    data.SetReservation(r);
    data.Save(CRecoveredSessionState::kName);
  }
  ASSERT_EQ(Session().GetStateName(), CString(CRecoveredSessionState::kName));
  Tick(45);
  EXPECT_TRUE(Session().IsTimeCritical());
  EXPECT_EQ(Session().GetStateName(), CString(CRecoveredSessionState::kName));
  EXPECT_TRUE(engine_.link.CallsOf("IsSessionExtensionAllowed").empty());

  // The holder is back, as a completed re-log-on leaves the session: running,
  // its time counted from the reservation's start. It tries its extension,
  // once.
  Data().GetSessionTime().StartWithOffset(0, 3545);
  CInProgressSessionState& inProgress = Session().GetInProgressState();
  inProgress.ChangeSubState(&inProgress.GetAuthenticatedSubState(), nullptr);
  Session().ChangeState(&inProgress, &Session().GetRecoveredState());
  ASSERT_TRUE(Session().IsTimeCritical());
  Tick(5);
  EXPECT_EQ(engine_.link.CallsOf("IsSessionExtensionAllowed").size(), 1u);
}

// The plug-in never starts again after a forced log-out when the desktop
// survives it, whether the session expired or its patron was idle: the
// log-out is tried again each retry interval while the desktop is at the
// console, the session stays in progress meanwhile (the computer is never
// reported free or untimed under the patron); once the desktop is gone the
// session is completed as for nobody at the console, and expiry and
// inactivity work again for the sessions after it.
TEST_F(SessionManagerTest, AForcedLogOutTheDesktopOutlivesIsRetriedUntilTheDesktopIsGone) {
  struct Road {
    const char* name;
    std::function<void()> force_log_out;
  };
  const Road roads[] = {
      {"expiry",
       [this] {
         StartRunningSession(120);
         Tick(120);
       }},
      {"inactivity",
       [this] {
         StartRunningSession(36000);
         SetIdleSeconds(kIdleLimit + 1);
         // Idle time is checked on the clock's tens of seconds: tick up to
         // the log-out itself, so that the retries below keep its beat.
         for (int i = 0; i < 60 && CallsNamed("KillProcess") == 0; ++i) {
           Tick(1);
         }
         SetIdleSeconds(0);
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    MakeCacheFolder();
    actions_.ClearCalls();
    SetConsoleUser();
    engine_.link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 1"));
    MakeManager();
    Manager().PluginStartup();  // the boot
    road.force_log_out();
    ASSERT_EQ(CallsNamed("KillProcess"), 1);
    const int handOvers = engine_.reservations.GetReservationCalls();
    const int endsBefore = SessionEndsSent();
    const int retry = static_cast<int>(CSessionManager::kForcedLogOutRetrySeconds);
    for (int attempt = 2; attempt <= 4; ++attempt) {
      SCOPED_TRACE(attempt);
      Tick(retry - 1);
      EXPECT_EQ(CallsNamed("KillProcess"), attempt - 1);
      Tick(1);
      EXPECT_EQ(CallsNamed("KillProcess"), attempt);
      EXPECT_TRUE(Session().IsInProgress());
      EXPECT_EQ(SessionEndsSent(), endsBefore);
    }
    actions_.SetConsoleUser(std::nullopt);
    Tick(retry);
    EXPECT_EQ(CallsNamed("KillProcess"), 4);
    EXPECT_FALSE(Session().IsInProgress());
    Manager().GetHistorian().WaitForResends();
    EXPECT_EQ(SessionEndsSent(), endsBefore + 1);
    EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers + 1);

    // The next session expires and is logged out again.
    SetConsoleUser();
    StartRunningSession(30, "patron2");
    Tick(31);
    EXPECT_EQ(CallsNamed("KillProcess"), 5);
  }
}

// The retried log-out completed the session once the desktop was gone, and
// the hand-over went on; the login window then comes back, late, for that
// desktop. Its plug-in start ends nothing the computer holds since: neither
// the hold the hand-over fetched nor a walk-up's log-on begun meanwhile.
TEST_F(SessionManagerTest, ALatePluginStartForADesktopAlreadyEndedEndsNothingHeldSince) {
  struct Case {
    const char* name;
    bool queued_patron_next;  // the hand-over names a queued patron
    bool walk_up_begins;      // a walk-up starts a log-on before the start
  };
  const Case cases[] = {
      {"the queued patron's hold", true, false},
      {"a walk-up's log-on", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCacheFolder();
    actions_.ClearCalls();
    SetConsoleUser();
    engine_.link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 1"));
    MakeManager();
    Manager().PluginStartup();  // the boot
    StartRunningSession(120);
    Tick(120);
    ASSERT_EQ(CallsNamed("KillProcess"), 1);
    bool handed = false;
    engine_.reservations.SetOnGetReservation([&] {
      if (c.queued_patron_next && !handed) {
        handed = true;
        CReservation queued;
        queued.mType = CReservation::kQueuedReservation;
        queued.mLogonId = "patron3";
        queued.mDuration = 3600;
        queued.mStartTime = COleDateTime::GetCurrentTime();
        Manager().PopulateReservation(queued);
      }
    });
    actions_.SetConsoleUser(std::nullopt);
    Tick(static_cast<int>(CSessionManager::kForcedLogOutRetrySeconds));
    ASSERT_FALSE(Session().IsInProgress());
    if (c.walk_up_begins) {
      Manager().CommenceUserAuthentication();
      RunLoop();
    }
    ASSERT_TRUE(Session().IsReserved());
    const CReservation before = Session().GetReservation();
    const int handOvers = engine_.reservations.GetReservationCalls();
    const int completions = static_cast<int>(engine_.reservations.Completed().size());

    Manager().PluginStartup();
    RunLoop();
    Manager().GetHistorian().WaitForResends();

    EXPECT_TRUE(Session().IsReserved());
    EXPECT_EQ(Session().GetReservationType(), before.mType);
    EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), before.mLogonId.c_str());
    EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers);
    EXPECT_EQ(static_cast<int>(engine_.reservations.Completed().size()), completions);

    // The plug-in start after that is the next desktop's again.
    Manager().PluginStartup();
    RunLoop();
    EXPECT_GT(engine_.reservations.GetReservationCalls(), handOvers);
    engine_.reservations.SetOnGetReservation(nullptr);
  }
}

// The stop cannot save the running session: it sends the session's end when
// the server answers, so that a restart owes none; the end is reported once
// in every case, never twice.
TEST_F(SessionManagerTest, AStopThatCannotSaveSendsTheEndOnce) {
  struct Case {
    const char* name;
    bool read_only;  // the older checkpoint cannot be removed either
    bool server_answers;
    bool owes_nothing;
    int ends_at_stop;
  };
  const Case cases[] = {
      {"a full disk, the server answering", false, true, true, 1},
      // The older checkpoint would report it again: nothing is sent, and the
      // restart reports it from the checkpoint.
      {"a read-only folder", true, true, false, 0},
      // Neither sent nor stored: the kill's cost, the session's end.
      {"a full disk, the server away", false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCacheFolder();
    manager_.reset();
    engine_.link.ClearCalls();
    StartRunningSession(3600);
    Tick(61);  // a checkpoint from the minute's tick, before the disk filled
    ASSERT_TRUE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
    engine_.link.Respond(Op::kSessionEnd,
                         c.server_answers ? Response::Status(0, "") : Response::NoConnection());
    {
      FullDisk disk(c.read_only);
      const uint64_t failed = RVArchive::FailedSavesOnThisThread();
      Manager().SaveSessionData();
      EXPECT_GT(RVArchive::FailedSavesOnThisThread(), failed);
      EXPECT_EQ(Manager().EndSessionAtStop(engine_.link), c.owes_nothing);
      EXPECT_EQ(SessionEndsSent(), c.ends_at_stop + (c.server_answers ? 0 : 1));
      // The minute's tick writes no checkpoint of an ended session.
      Tick(61);
    }
    const bool checkpoint_left = CacheFileExists(CSessionHistorian::kCurrentSessionFileName);
    EXPECT_EQ(checkpoint_left, c.read_only);
    const auto sent_at_stop = engine_.link.CallsOf("SessionEnd").size();

    // The restart reports what is left, and nothing the stop sent.
    engine_.link.Respond(Op::kSessionEnd, Response::Status(0, ""));
    engine_.link.ClearCalls();
    manager_.reset();
    MakeManager();
    Manager().GetHistorian().SendTransactionToServer();
    const size_t ends_after_restart = engine_.link.CallsOf("SessionEnd").size();
    if (c.read_only) {
      // Its saved copy resumes it: still owed, reported by its own end.
      EXPECT_EQ(sent_at_stop + ends_after_restart, 0u);
      EXPECT_TRUE(CacheFileExists(CSessionData::kFileName));
    } else if (c.server_answers) {
      EXPECT_EQ(sent_at_stop + ends_after_restart, 1u);
      EXPECT_FALSE(CacheFileExists(CSessionData::kFileName));
    } else {
      EXPECT_EQ(ends_after_restart, 0u);
    }
  }
}

}  // namespace
}  // namespace session_test
