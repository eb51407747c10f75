// A restart of the daemon under a running desktop, in virtual time: the
// session the last run saved comes back while the patron's desktop may still
// be at the console. Its own account there: the session goes on at once, timed
// by the wall clock from its start, and ends as any running session does.
// Nobody, another account or an administrator there: the re-log-on window
// stands, and at its end only the session's own desktop is logged out. And a
// forced log-out the desktop outlives keeps the computer in use.

#include <gtest/gtest.h>

#include <string>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CStandAloneSubState.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVArchiveItem.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/Saturate.h"
#include "platform/testing/fake_user_groups.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"
#include "tests/support/local_time.h"

namespace session_test {
namespace {

using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;

// The account the patron's log-on gave the desktop.
constexpr char kDesktopAccount[] = "patron-desk";
constexpr uid_t kDesktopUid = 1001;

class RestartUnderDesktopTest : public SessionManagerTest {
 protected:
  void SetUp() override {
    SessionManagerTest::SetUp();
    groups_->AddMember("staff1", "sudo");
    groups_->AddMember("admin-desk", "sudo");
    // No automatic extension: a session ends at its booked end.
    engine_.link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 1"));
  }

  // The last run stopped with a patron's session of |duration| seconds
  // running, begun |startedAgo| seconds ago (its data saved then, as each
  // minute does), its desktop on |account| (empty: a file of an older daemon,
  // which did not keep it).
  void LeaveRunningSession(int64_t startedAgo,
                           int32_t duration,
                           const char* account = kDesktopAccount,
                           bool standAlone = false) {
    Engine previous;
    CSessionData& data = previous.MakeSession().GetSessionDataForTesting();
    CReservation r;
    r.mType = CReservation::kImmediateReservation;
    r.mLogonId = kUser;
    r.mPassword = "pw";
    r.mServerAuthenticated = !standAlone;
    r.mStandAlone = standAlone;
    r.mReservationId = 77;
    r.mStartTime = SecondsAgo(startedAgo);
    r.mDuration = duration;
    r.mMaxDuration = duration;
    data.SetReservation(r);
    data.GetSessionTime().StartWithOffset(0, static_cast<int32_t>(startedAgo));
    data.SetDesktopAccount(account);
    data.Save(CRecoveredSessionState::kName);
  }
  // The wall time |seconds| ago, read off the clock itself.
  COleDateTime SecondsAgo(int64_t seconds) {
    const int64_t now = clock_->WallMicros();
    clock_->SetWallMicros(now - seconds * 1000000);
    const COleDateTime then = COleDateTime::GetCurrentTime();
    clock_->SetWallMicros(now);
    return then;
  }
  void AtTheConsole(const char* name, uid_t uid = kDesktopUid) {
    actions_.SetConsoleUser(platform::UserSession{name, uid});
    actions_.SetProcesses({platform::ProcessInfo{uid, 4242, 1, "firefox"}});
  }
  void NobodyAtTheConsole() {
    actions_.SetConsoleUser(std::nullopt);
    actions_.SetProcesses({});
  }
  // The minutes of the one "sessionend" sent; -1 when not exactly one.
  int EndMinutes() {
    const auto ends = engine_.link.CallsOf("SessionEnd");
    return ends.size() == 1 ? std::stoi(ends[0].arguments.at(4)) : -1;
  }
  int64_t Remaining() { return WholeSeconds(Session().GetRemainingSpan()); }
  std::string SubStateName() {
    CInProgressState* sub = Session().GetInProgressState().GetSubState();
    return sub != nullptr ? sub->GetName().c_str() : "";
  }
  // The plug-in starts again (the desktop ended): what it hands to other
  // threads is done.
  void PluginStarts() {
    Manager().PluginStartup();
    RunLoop();
    Manager().GetHistorian().WaitForResends();
  }

  platform::ScopedFakeUserGroups groups_;
};

// Who sits at the console decides whether the session goes on without a new
// log-on: only the session's own account (letter case aside), never an
// administrator, and only when the account was kept.
TEST_F(RestartUnderDesktopTest, OnlyTheSessionsOwnDesktopResumesItWithoutALogOn) {
  struct Case {
    const char* name;
    const char* console;  // null: nobody
    const char* kept;     // the account the saved session kept
    bool resumed;
  };
  const Case cases[] = {
      {"its own account", kDesktopAccount, kDesktopAccount, true},
      {"its own account, other letter case", "Patron-Desk", kDesktopAccount, true},
      {"nobody (the computer restarted)", nullptr, kDesktopAccount, false},
      {"another account", "someone-else", kDesktopAccount, false},
      {"an administrator on the session's account", "admin-desk", "admin-desk", false},
      {"a file of an older daemon", kDesktopAccount, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.reset();
    MakeCacheFolder();
    engine_.link.ClearCalls();
    platform::Preferences::SetString(CSessionManager::kSharedDomain,
                                     CSessionManager::kUserLoginIdKey, "");
    LeaveRunningSession(600, 3600, c.kept);
    // The daemon was down for five minutes.
    clock_->AdvanceSeconds(300);
    if (c.console != nullptr) {
      AtTheConsole(c.console);
    } else {
      NobodyAtTheConsole();
    }
    Manager();
    if (c.resumed) {
      EXPECT_TRUE(Session().IsInProgress());
      EXPECT_EQ(SubStateName(), CAuthenticatedSubState::kName);
      // By the wall clock from the session's start: the downtime counts.
      EXPECT_EQ(Remaining(), 3600 - 900);
      EXPECT_EQ(Session().GetServerState(), kClientStateInUse);
      EXPECT_EQ(UserLoginId(), kUser);
    } else {
      EXPECT_EQ(Session().GetStateName(), CString(CRecoveredSessionState::kName));
      EXPECT_EQ(UserLoginId(), "");
    }
    // The server knows the session: never a second start.
    EXPECT_TRUE(engine_.link.CallsOf("SessionStart").empty());
  }
}

// The daemon makes its session manager before its start-up's server
// exchanges and starts it after them, so a stop may come in between: the
// save of a manager made but not started (a fresh session, held for nobody)
// writes nothing over the last run's session, which the next start resumes.
TEST_F(RestartUnderDesktopTest, AStopBeforeTheRecoveryKeepsTheSavedSession) {
  LeaveRunningSession(600, 3600);
  AtTheConsole(kDesktopAccount);
  {
    CSessionManager stopped(ManagerCollaborators());
    EXPECT_TRUE(stopped.SaveSessionData());
  }
  Manager();
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(Session().GetReservation().mLogonId, CString(kUser));
  EXPECT_EQ(Remaining(), 3600 - 600);
}

// The resumed session runs to its end as any running session does: warned
// levels at their times, a forced log-out at expiry, and one "sessionend"
// with the whole time from its start.
TEST_F(RestartUnderDesktopTest, AResumedSessionIsTimedLoggedOutAndReportedWhole) {
  LeaveRunningSession(20 * 60, 3600);
  clock_->AdvanceSeconds(120);  // down for two minutes
  AtTheConsole(kDesktopAccount);
  Manager().PluginStartup();  // the login screen's unit, after the start
  ASSERT_TRUE(Session().IsInProgress());
  EXPECT_EQ(Remaining(), 3600 - 22 * 60);
  Tick(3600 - 22 * 60 - 299);
  EXPECT_TRUE(Session().IsTimeLow());
  EXPECT_FALSE(Session().IsTimeCritical());
  Tick(240);
  EXPECT_TRUE(Session().IsTimeCritical());
  EXPECT_EQ(CallsNamed("KillProcess"), 0);
  Tick(59);
  EXPECT_EQ(CallsNamed("KillProcess"), 1);
  NobodyAtTheConsole();
  PluginStarts();
  EXPECT_FALSE(Session().IsInProgress());
  EXPECT_EQ(EndMinutes(), 60);
  EXPECT_TRUE(engine_.link.CallsOf("SessionStart").empty());
}

// A patron who logged on in the hour the autumn change repeats, on its second
// pass, and whose daemon restarted in that hour, keeps the time they had: the
// start, kept in local time, is not read as the hour's first pass.
TEST_F(RestartUnderDesktopTest, ARestartInTheRepeatedHourKeepsThePatronsTime) {
  ravelo_test::ScopedZone zone("Europe/Berlin");
  // 02:21:48 on the second pass (CET) of 25 October 2026.
  const int64_t secondPass = ravelo_test::LocalWallMicros(2026, 10, 25, 1, 21, 48) + 7200000000LL;
  clock_->SetWallMicros(secondPass + 13 * 60 * 1000000LL);  // now 02:34:48 CET
  LeaveRunningSession(13 * 60, 2160);
  AtTheConsole(kDesktopAccount);
  Manager().PluginStartup();
  ASSERT_TRUE(Session().IsInProgress());
  EXPECT_EQ(Remaining(), 2160 - 13 * 60);
  EXPECT_EQ(CallsNamed("KillProcess"), 0);
}

// What the patron has left when the daemon comes back does not matter: a
// desktop that runs on is timed. Within the critical mark it runs to its end;
// a booking that ended while the daemon was down is logged out at the first
// tick. Either way it is reported once, with its whole time.
TEST_F(RestartUnderDesktopTest, ADesktopWithLittleOrNoTimeLeftIsResumedAndEnded) {
  struct Case {
    const char* name;
    int64_t startedAgo;
    int ticksToLogOut;
    int minutes;
  };
  const Case cases[] = {
      {"30 seconds left", 3570, 30, 60},
      {"ended during the downtime", 3700, 0, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.reset();
    MakeCacheFolder();
    engine_.link.ClearCalls();
    actions_.ClearCalls();
    AtTheConsole(kDesktopAccount);
    LeaveRunningSession(c.startedAgo, 3600);
    Manager().PluginStartup();
    ASSERT_TRUE(Session().IsInProgress());
    int ticks = 0;
    while (CallsNamed("KillProcess") == 0 && ticks < 100) {
      Tick(1);
      ++ticks;
    }
    EXPECT_EQ(ticks, c.ticksToLogOut);
    EXPECT_EQ(CallsNamed("KillProcess"), 1);
    NobodyAtTheConsole();
    PluginStarts();
    EXPECT_EQ(EndMinutes(), c.minutes);
  }
}

// A session that began without the server goes on stand-alone, and is
// checked with the server at its next contact, as after a new log-on.
TEST_F(RestartUnderDesktopTest, AStandAloneSessionResumesStandAlone) {
  AtTheConsole(kDesktopAccount);
  LeaveRunningSession(600, 3600, kDesktopAccount, /*standAlone=*/true);
  ASSERT_TRUE(Session().IsInProgress());
  EXPECT_EQ(SubStateName(), CStandAloneSubState::kName);
  EXPECT_TRUE(Session().IsStandalone());
  EXPECT_FALSE(Session().GetInProgressState().GetStandAloneSubState().IsReAuthenticationFailed());
}

// Nobody, another account or an administrator at the console: the minute's
// window for a new log-on stands, and its end touches nobody's desktop.
TEST_F(RestartUnderDesktopTest, TheWindowEndsWithoutTouchingAnotherDesktop) {
  struct Case {
    const char* name;
    const char* console;
  };
  const Case cases[] = {
      {"nobody", nullptr}, {"another account", "someone-else"}, {"an administrator", "staff1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.reset();
    MakeCacheFolder();
    engine_.link.ClearCalls();
    actions_.ClearCalls();
    if (c.console != nullptr) {
      AtTheConsole(c.console);
    } else {
      NobodyAtTheConsole();
    }
    LeaveRunningSession(600, 3600);
    Manager();
    ASSERT_EQ(Session().GetStateName(), CString(CRecoveredSessionState::kName));
    Tick(59);
    EXPECT_EQ(Session().GetStateName(), CString(CRecoveredSessionState::kName));
    Tick(2);
    EXPECT_FALSE(Session().IsRecovered());
    // The end goes to the server from the historian's own thread.
    Manager().GetHistorian().WaitForResends();
    EXPECT_EQ(EndMinutes(), 10);  // the minutes saved before the stop
    EXPECT_EQ(CallsNamed("KillProcess"), 0);
    EXPECT_EQ(InactivityToolRuns(), 0);
  }
}

// The session's own account came to the console during the window (logind
// answered late, or a log-on that bypassed the login screen's module): at the
// window's end that desktop is logged out as at expiry, and the computer is
// reported in use until it is gone.
TEST_F(RestartUnderDesktopTest, AtTheWindowsEndTheSessionsOwnDesktopIsLoggedOut) {
  NobodyAtTheConsole();
  LeaveRunningSession(600, 3600);
  Manager();
  ASSERT_EQ(Session().GetStateName(), CString(CRecoveredSessionState::kName));
  AtTheConsole(kDesktopAccount);
  Tick(61);
  EXPECT_EQ(CallsNamed("KillProcess"), 1);
  EXPECT_TRUE(Session().IsRecovered());
  EXPECT_EQ(Session().GetServerState(), kClientStateInUse);
  EXPECT_TRUE(engine_.link.CallsOf("SessionEnd").empty());
  // The desktop outlives the first try; the next one finds it gone.
  Tick(static_cast<int>(CSessionManager::kForcedLogOutRetrySeconds));
  EXPECT_EQ(CallsNamed("KillProcess"), 2);
  NobodyAtTheConsole();
  Tick(static_cast<int>(CSessionManager::kForcedLogOutRetrySeconds));
  Manager().GetHistorian().WaitForResends();
  EXPECT_FALSE(Session().IsRecovered());
  EXPECT_EQ(EndMinutes(), 10);
  EXPECT_EQ(CallsNamed("KillProcess"), 2);
}

// A forced log-out the desktop outlives (no plug-in start follows): the
// session is not completed while its desktop is at the console, so the
// computer is never reported free; the log-out is tried every minute, and an
// error says so once an hour, not at each try. Once the desktop is gone, the
// session ends.
TEST_F(RestartUnderDesktopTest, AForcedLogOutThatNeverTakesKeepsTheComputerInUse) {
  LogCapture log;
  AtTheConsole(kDesktopAccount);
  Manager().PluginStartup();  // the boot
  StartRunningSession(120);
  Data().SetDesktopAccount(kDesktopAccount);
  Tick(120);
  ASSERT_EQ(CallsNamed("KillProcess"), 1);
  const int retry = static_cast<int>(CSessionManager::kForcedLogOutRetrySeconds);
  const int span = 2 * 3600 + 90;
  Tick(span);
  EXPECT_EQ(CallsNamed("KillProcess"), 1 + span / retry);
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(Session().GetServerState(), kClientStateInUse);
  EXPECT_EQ(SessionEndsSent(), 0);
  EXPECT_EQ(log.Count("outlived"), 3u);  // at the first retry, then each hour

  // Another account at the console now: the patron's desktop is gone, and
  // the other is not touched.
  const int kills = CallsNamed("KillProcess");
  AtTheConsole("someone-else", 1002);
  Tick(retry);
  EXPECT_FALSE(Session().IsInProgress());
  EXPECT_EQ(SessionEndsSent(), 1);
  EXPECT_EQ(CallsNamed("KillProcess"), kills);
}

// The saved session's record: the desktop's account follows the local-account
// flag, and a file without them (an older daemon's) reads as "not known".
TEST_F(RestartUnderDesktopTest, TheDesktopsAccountIsTheRecordsLastItemAndMayBeMissing) {
  LeaveRunningSession(600, 3600, kDesktopAccount);
  {
    Engine next;
    EXPECT_EQ(next.MakeSession().GetSessionDataForTesting().GetDesktopAccount(),
              CString(kDesktopAccount));
  }
  // An older daemon's file ends after the reservation.
  class OlderRecord : public RVSerializableObject {
   public:
    void Serialize(RVMemoryFile& archive, bool storing) override {
      SerializeItem(archive, storing, elapsed);
      SerializeItem(archive, storing, name);
      reservation.Serialize(archive, storing);
    }
    int32_t elapsed = 600;
    CString name = CRecoveredSessionState::kName;
    CReservation reservation;
  } older;
  older.reservation.mLogonId = kUser;
  ASSERT_TRUE(RVArchive::SaveToFile(RVCachePath(CSessionData::kFileName), older));
  Engine next;
  CSessionData& data = next.MakeSession().GetSessionDataForTesting();
  EXPECT_EQ(data.GetSavedStateName(), CString(CRecoveredSessionState::kName));
  EXPECT_EQ(data.GetReservation().mLogonId, CString(kUser));
  EXPECT_TRUE(data.GetDesktopAccount().IsEmpty());
  EXPECT_FALSE(data.IsLocalAccount());
}

}  // namespace
}  // namespace session_test
