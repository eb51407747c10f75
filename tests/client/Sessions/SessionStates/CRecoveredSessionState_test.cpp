// The recovered state: a session that was running when the daemon stopped,
// resumed at start and reported once, in virtual time against the scriptable
// test server (tools/testing/test_server, on its own thread).

#include "client/Sessions/SessionStates/CRecoveredSessionState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Utilities/ClientState.h"
#include "tests/client/Sessions/SessionStates/RestingStateTestSupport.h"
#include "tests/client/Utilities/fault_file_system.h"

namespace {

using resting_state_test::Booking;
using resting_state_test::kServerTakesAll;
using resting_state_test::Seconds;
using resting_state_test::SessionEndFields;

// The minutes the running session had when it was last saved.
constexpr int32_t kSavedSeconds = 1530;
constexpr int32_t kSavedMinutes = 25;

class CRecoveredSessionStateTest : public resting_state_test::RestingStateTest {
 protected:
  // A time-critical mark of |critical_minutes|.
  void Configure(int32_t critical_minutes) {
    config_test::ConfigReply config;
    config.critical_mark = critical_minutes;
    engine_.Configure(config);
  }
  // A walk-up session of |duration| seconds that began |began_ago| seconds
  // ago (the clock moves on by that much) and was saved, running, by the
  // previous run of the daemon.
  CReservation LeaveRunningSession(int64_t began_ago, int32_t duration) {
    const CReservation running = Booking(CReservation::kImmediateReservation, Now(), duration);
    Advance(began_ago);
    session_test::Engine previous;
    CSessionData& data = previous.MakeSession().GetSessionDataForTesting();
    data.SetReservation(running);
    data.GetSessionTime().StartWithOffset(0, kSavedSeconds);
    data.Save(CRecoveredSessionState::kName);
    return running;
  }
  CRecoveredSessionState& Recovered() { return Session().GetRecoveredState(); }
};

TEST_F(CRecoveredSessionStateTest, TheWindowIsTheSmallestOfItsThreeLimits) {
  struct Case {
    const char* name;
    int32_t critical_minutes;
    int64_t booking_left;  // at recovery
    int64_t next_in;       // the next planned reservation; 0 for none
    int64_t since_recovery;
    int64_t window;
  };
  const Case cases[] = {
      {"20 s into the window, 40 minutes booked, nothing planned", 5, 2400, 0, 20, 40},
      {"a planned reservation 10 s away", 5, 2400, 10, 0, 10},
      {"the booking ends first", 0, 30, 0, 10, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();
    session_.reset();
    engine_.reservations.ClearNextReservation();
    Configure(c.critical_minutes);
    LeaveRunningSession(3600 - c.booking_left, 3600);
    if (c.next_in != 0) {
      PlanNextIn(c.next_in);
    }
    session_test::LogCapture log;
    ASSERT_TRUE(Session().Recover());
    // The state is set directly: no change is logged.
    EXPECT_FALSE(log.Contains("CSession::ChangeState"));
    Advance(c.since_recovery);
    EXPECT_EQ(Seconds(Session().GetRemainingSpan()), c.window);
    EXPECT_EQ(Seconds(Session().GetElapsedSpan()), c.since_recovery);
    EXPECT_EQ(Session().GetServerState(), kClientStateInUse);
    EXPECT_EQ(Session().GetRemainingSpanPercentage(), 100);
    EXPECT_TRUE(Session().IsReserved());
    EXPECT_FALSE(Session().IsExpired());
    Advance(c.window - 1);
    EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 1);
    EXPECT_FALSE(Session().IsExpired());
    if (c.next_in == 0) {
      Advance(1);
      EXPECT_TRUE(Session().IsExpired());
    }
  }
}

TEST_F(CRecoveredSessionStateTest, TheWindowPassesAndTheSessionIsReportedOnceWithItsSavedMinutes) {
  Configure(5);
  const CReservation running = LeaveRunningSession(1800, 3600);
  // The checkpoint the previous run left of the same session.
  historian_.SaveCurrentSession(running.mLogonId, running.mPassword, true, running.mStartTime, 24,
                                running.mType, 0, running.mReservationId, false);

  // As the session manager starts: the checkpoint first, then the session.
  historian_.RecoverCurrentSession(Session().IsRecoveredSessionSaved());
  ASSERT_TRUE(Session().Recover());
  EXPECT_TRUE(Sent("sessionend").empty());
  EXPECT_TRUE(Session().GetReservation().mRecovered);

  Advance(60);
  ASSERT_TRUE(Session().IsExpired());
  session_test::LogCapture log;
  Session().Complete();
  EXPECT_TRUE(
      log.Contains("CSession::ChangeState - New State: 'ReservedSessionState' Old State: "
                   "'RecoveredSessionState'"));
  const auto sent = Sent("sessionend");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(session_test::FieldTexts(sent[0]),
            SessionEndFields(running, kSavedMinutes, CTransaction::kSessionEnded));
  EXPECT_EQ(Session().GetServerState(), kClientStateReservedForNobody);
  EXPECT_FALSE(Session().IsRecoveredSessionSaved());

  Session().Complete();
  EXPECT_EQ(Sent("sessionend").size(), 1u);
}

TEST_F(CRecoveredSessionStateTest, ABookingThatEndedWhileTheComputerWasDownEndsAtOnce) {
  Configure(5);
  const CReservation running = LeaveRunningSession(7200, 3600);
  session_test::LogCapture log;
  EXPECT_FALSE(Session().Recover());
  EXPECT_TRUE(log.Contains("CSession::Recover - Cancelled (time critical)."));
  const auto sent = Sent("sessionend");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(session_test::FieldTexts(sent[0]),
            SessionEndFields(running, kSavedMinutes, CTransaction::kSessionEnded));
  EXPECT_TRUE(Session().IsReserved());
  EXPECT_EQ(Session().GetServerState(), kClientStateReservedForNobody);
}

TEST_F(CRecoveredSessionStateTest, AWindowThatHasPassedIsNegativeAndExpired) {
  CReservation running = Booking(CReservation::kImmediateReservation, FromNow(-7200), 3600);
  running.mRecovered = true;
  Data().SetReservation(running);
  Data().GetSessionTime().Start();
  Session().ChangeState(&Recovered(), &Session().GetReservedState());
  EXPECT_EQ(Seconds(Recovered().GetRemainingSpan()), -3600);
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 0);
  EXPECT_TRUE(Session().IsExpired());
  EXPECT_TRUE(Session().IsTimeCritical());
}

TEST_F(CRecoveredSessionStateTest, TimeCriticalWhenTheBookingHasNoMoreThanTheMarkLeft) {
  Configure(1);  // 60 seconds
  struct Case {
    int64_t booking_left;
    bool critical;
  };
  const Case cases[] = {{61, false}, {60, true}, {0, true}, {-30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.booking_left);
    Data().SetReservation(
        Booking(CReservation::kScheduledReservation, FromNow(c.booking_left - 3600), 3600));
    EXPECT_EQ(Recovered().IsTimeCritical(), c.critical);
  }
}

TEST_F(CRecoveredSessionStateTest, ANewReservationMustStartWithin30SecondsOfTheBookingsEnd) {
  // Booked from 10:00 for an hour.
  Data().SetReservation(
      Booking(CReservation::kImmediateReservation, COleDateTime(2026, 1, 5, 10, 0, 0), 3600));
  struct Case {
    int32_t action;
    COleDateTime start;
    bool accepted;
  };
  const Case cases[] = {{1, COleDateTime(2026, 1, 5, 10, 59, 30), true},
                        {1, COleDateTime(2026, 1, 5, 10, 59, 29), false},
                        {1, COleDateTime(2026, 1, 5, 12, 0, 0), true},
                        {2, COleDateTime(2026, 1, 5, 10, 30, 0), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.Format("%H:%M:%S").c_str());
    EXPECT_EQ(Recovered().OnScheduledReservation(c.action, c.start), c.accepted);
  }
}

TEST_F(CRecoveredSessionStateTest, TheUserLogsOnAgainWithinTheWindow) {
  Configure(5);
  LeaveRunningSession(600, 3600);
  ASSERT_TRUE(Session().Recover());
  Advance(20);
  session_test::LogCapture log;
  Session().CommenceUserAuthentication();
  EXPECT_TRUE(
      log.Contains("CSession::ChangeState - New State: 'UserAuthenticationSessionState' "
                   "Old State: 'RecoveredSessionState'"));
  EXPECT_EQ(Data().GetLogonTime().GetTotalSeconds(), 0);
  // The recovered session is not reported here: its resumed session will be.
  EXPECT_TRUE(Sent("sessionend").empty());
  EXPECT_TRUE(Session().GetReservation().mRecovered);
}

}  // namespace

// One life of the daemon on the cache files as they stand: its own historian
// and session, started as the session manager starts them.
struct DaemonRun {
  DaemonRun(session_test::Engine& engine, RVServerLink* link)
      : historian(std::make_unique<CSessionHistorian>(link)) {
    SessionCollaborators collaborators = engine.Collaborators();
    collaborators.server_link = link;
    collaborators.historian = historian.get();
    session = std::make_unique<CSession>(collaborators);
    historian->RecoverCurrentSession(session->IsRecoveredSessionSaved());
    resumed = session->Recover();
  }
  std::unique_ptr<CSessionHistorian> historian;
  std::unique_ptr<CSession> session;  // goes before its historian
  bool resumed = false;
};

// Whether a "sessionend" went as a resend.
bool Resent(const test_server::RecordedRequest& end) {
  return session_test::FieldTexts(end).at(8) == "int32 1";
}

TEST_F(CRecoveredSessionStateTest, AKillAtAnyStepOfItsEndNeitherRepeatsNorResumesIt) {
  Configure(5);
  constexpr char kServerAway[] = "verb sessionend\n  close\n";
  // A first run recovers the session and ends it when its window passes,
  // the disk stopping at file operation |stop_at| as if killed there; before
  // |reached_server| operations, the kill came before the send. Gives how
  // many file operations the end made.
  auto endKilledAt = [&](int stop_at, bool reached_server) {
    session_.reset();
    session_test::MakeCacheFolder();
    wire_.UseScenario(reached_server ? kServerTakesAll : kServerAway);
    LeaveRunningSession(1800, 3600);
    wire_.server().ClearRequests();
    ravelo_test::FaultFileSystem files;
    DaemonRun run(engine_, wire_.client());
    EXPECT_TRUE(run.resumed);
    Advance(60);
    EXPECT_TRUE(run.session->IsExpired());
    const size_t before = files.calls().size();
    files.StopAt(static_cast<int>(before) + stop_at);
    run.session->Complete();
    return static_cast<int>(files.calls().size() - before);
  };
  // The file operations before the send, and in all.
  const int beforeSend = endKilledAt(1 << 20, false);
  const int all = endKilledAt(1 << 20, true);
  ASSERT_GT(all, 0);
  int resumedCount = 0;
  for (int stop_at = 0; stop_at <= all; ++stop_at) {
    SCOPED_TRACE("killed at file operation " + std::to_string(stop_at));
    const bool reachedServer = stop_at >= beforeSend;
    endKilledAt(stop_at, reachedServer);
    if (reachedServer) {
      ASSERT_EQ(Sent("sessionend").size(), 1u);
    } else {
      // Tried against a server that closed on it: nothing reached it.
      wire_.server().ClearRequests();
    }

    wire_.UseScenario(std::string(kServerTakesAll) + "verb setpcstate\n  status 0\n");
    DaemonRun restart(engine_, wire_.client());
    wire_.client()->SetClientState(1);  // a live connection: resends may go
    restart.historian->SendTransactionToServer();
    const auto ends = Sent("sessionend");
    if (restart.resumed) {
      // Only a session whose end never reached the disk nor the server.
      ++resumedCount;
      EXPECT_TRUE(ends.empty());
      EXPECT_EQ(restart.historian->GetTransactions().GetCount(), 0);
      continue;
    }
    EXPECT_FALSE(restart.session->IsRecoveredSessionSaved());
    // One end, and a second only as a resend of one the server may have.
    ASSERT_GE(ends.size(), 1u);
    ASSERT_LE(ends.size(), 2u);
    if (ends.size() == 2) {
      EXPECT_FALSE(Resent(ends[0]));
      EXPECT_TRUE(Resent(ends[1]));
    }
    if (!reachedServer) {
      EXPECT_TRUE(Resent(ends[0])) << "a recorded end goes again as a resend";
    }
    // A further restart has nothing left to say.
    DaemonRun again(engine_, wire_.client());
    again.historian->SendTransactionToServer();
    EXPECT_FALSE(again.resumed);
    EXPECT_EQ(Sent("sessionend").size(), ends.size());
  }
  // A kill before the end's first write resumes the session: no end is lost.
  EXPECT_GE(resumedCount, 1);
  EXPECT_LT(resumedCount, all + 1);
}
