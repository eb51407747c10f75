/*
 * Tests CSession and its CSessionData: which client state each session state and sub-state
 * reports, how the session falls back to default answers for operations the current state does not
 * handle, how it clamps or forwards a state's answers, and how the session data file is saved,
 * reloaded and used by Recover. The fixture makes its session lazily through an Engine and moves
 * it between states with ChangeState. A restart is simulated by writing the file with one Engine
 * and building a fresh Engine that reads it when its session is made. A manual clock makes elapsed
 * seconds exact. The last tests call the session from several threads and check its place in the
 * lock order.
 */
#include "client/Sessions/CSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionStates/CIdleSessionState.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/CSemiReservedSessionState.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Sessions/SessionStates/SubStates/CAdminAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CExtendedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CLibrarianAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CStandAloneSubState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/RVLockOrder.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/RaveloCom/CClientConfig.h"
#include "library/hx/HXException.h"
#include "library/hx/Misc.h"
#include "platform/time/clock.h"
#include "tests/client/Sessions/SessionTestSupport.h"

namespace {

using session_test::Engine;

// A state whose answers a test sets, to see what the session makes of them.
class ScriptedState : public CSessionState {
 public:
  ScriptedState(CSession* session, CSessionData* data)
      : CSessionState(session, data, nullptr, "ScriptedState") {}

  // The value 99 only marks this state's answer; no test here compares against it.
  int32_t GetServerState() override { return 99; }
  COleDateTimeSpan GetRemainingSpan() override { return remaining; }
  int32_t GetRemainingSpanPercentage() override { return percentage; }
  // The inputs are ignored and the change always succeeds; notify is copied from notify_on_change,
  // so a test decides whether the session must broadcast a reauthenticate notice.
  bool ChangeDuration(int32_t, const CString&, CString&, bool& notify) override {
    notify = notify_on_change;
    return true;
  }
  bool ReAuthenticateOnServerContact() override { return notice_on_contact; }
  bool AuthenticateComplete(CString&) override { return completes; }
  // Each call is counted, so a test can see whether the session saved after AuthenticateComplete.
  void Save() override { ++saves; }

  // These are handed back unclamped, so out-of-range values such as -5 seconds or 150 percent
  // reach the session's own range checks.
  COleDateTimeSpan remaining;
  int32_t percentage = 100;
  bool notify_on_change = false;
  bool notice_on_contact = false;
  bool completes = true;
  int saves = 0;
};

// A state that handles nothing: every operation gets the default answer.
class PlainState : public CSessionState {
 public:
  PlainState(CSession* session, CSessionData* data)
      : CSessionState(session, data, nullptr, "PlainState") {}

  // Only the server state is given; every other call falls through to CSessionState's own answers,
  // which OperationsAStateDoesNotHandleGetTheDefaultAnswers checks.
  int32_t GetServerState() override { return 99; }
};

// Every one of the 36 reservation fields away from its default.
CReservation FullReservation() {
  // The aggregate sets 18 fields here.
  CReservation r({.mAlias = "Pat",
                  .mDuration = 2700,
                  .mFirstName = "Patricia",
                  .mExpress = true,
                  .mLastName = "Reader",
                  .mPriority = true,
                  .mLogonId = "patron1",
                  .mReservationId = 4711,
                  .mStartTime = COleDateTime(2026, 1, 5, 8, 30, 0),
                  .mType = CReservation::kScheduledReservation,
                  .mDescription = "Study group",
                  .mOwner = "Branch",
                  .mBlockPassword = "blockpw",
                  .mUseGuestAccount = true,
                  .mGuestId = "guest7",
                  .mGuestPassword = "guestpw",
                  .mQueueReplyValue = 9,
                  .mQueueReplyFlag = true});
  // These 18 assignments are the fields the aggregate does not take; together with the 18 above
  // they make every field differ, so a round trip compared through Archived catches any field the
  // file loses.
  r.mStandAlone = false;
  r.mServerAuthenticated = true;
  r.mRecovered = true;
  r.mMaxDuration = 3600;
  r.mNetworkLogonId = "net1";
  r.mNetworkPassword = "netpw";
  r.mPassword = "1234";
  r.mTypedLogonId = "PATRON1";
  r.mQuota = 5400;
  r.mSessionsLeft = false;
  r.mSemiReservedHold = true;
  r.mStartupFile = "start.sh";
  r.mActiveSessionText = "Branch: PC-2";
  r.mHasActiveSession = true;
  r.mUserInfoText = "info";
  r.mGroupPermission = true;
  r.mQueuedReservationSeconds = 600;
  r.mTypePermission = true;
  return r;
}

// Serializes the reservation into an in-memory archive and returns its bytes as a string. Two
// reservations then compare equal only when every serialized field matches, and gtest can print
// both byte strings when they differ.
std::string Archived(CReservation reservation) {
  RVMemoryFile archive;
  reservation.Serialize(archive, true);
  const HXBlob& bytes = archive.GetBuffer();
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

class CSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { session_test::MakeCacheFolder(); }

  // The first call builds the session through the engine; every later call returns that same
  // session.
  CSession& Session() { return engine_.session ? *engine_.session : engine_.MakeSession(); }
  CSessionData& Data() { return Session().GetSessionDataForTesting(); }
  // The reserved state is always passed as the old state, whatever is current, because ChangeState
  // refuses a null old state and these tests care only about the new one.
  void Move(CSessionState& state) { Session().ChangeState(&state, &Session().GetReservedState()); }
  // Only the type, the recovered flag and the logon id are set; the states' server answers depend
  // on them, as the table in EveryStateReportsItsClientState shows.
  void SetReservation(CReservation::ReservationType type, bool recovered = false) {
    CReservation r;
    r.mType = type;
    r.mRecovered = recovered;
    r.mLogonId = "patron1";
    Data().SetReservation(r);
  }
  // A session data file as a previous run of the daemon left it.
  void SaveAsPreviousRun(const char* state_name, const CReservation& reservation) {
    // A separate Engine writes the file, so the engine under test reads it only when its own
    // session is made.
    Engine previous;
    CSession& session = previous.MakeSession();
    session.GetSessionDataForTesting().SetReservation(reservation);
    session.GetSessionDataForTesting().Save(state_name);
  }

  // Members are built in declaration order, so the manual clock is in place before the engine and
  // any session it makes.
  platform::ScopedManualClock clock_;
  Engine engine_;
};

TEST_F(CSessionTest, ANewSessionIsReservedForNobody) {
  session_test::LogCapture log;
  CSession& session = Session();
  // A fresh session starts in the reserved state with no reservation, and its constructor logs
  // that state's name.
  EXPECT_STREQ(session.GetStateName().c_str(), "ReservedSessionState");
  EXPECT_EQ(session.GetServerState(), kClientStateReservedForNobody);
  EXPECT_TRUE(log.Contains("CSession::CSession - New State: 'ReservedSessionState'"));
}

TEST_F(CSessionTest, EveryStateReportsItsClientState) {
  CSession& session = Session();
  CInProgressSessionState& inProgress = session.GetInProgressState();
  struct Case {
    const char* name;
    CSessionState* state;
    CReservation::ReservationType type;
    bool recovered;
    CInProgressState* sub_state;
    int32_t expected;
  };
  // The expected codes are written as raw numbers. The reserved state answers differently with no
  // reservation than with a queued or walk-up one. Logging on after a restart, with the recovered
  // flag set, gives the same code (3) as a recovered session. Rows for the running state differ
  // only by sub-state.
  const Case cases[] = {
      {"reserved for nobody", &session.GetReservedState(), CReservation::kNoReservation, false,
       nullptr, 8},
      {"reserved for a queued patron", &session.GetReservedState(),
       CReservation::kQueuedReservation, false, nullptr, 2},
      {"reserved for a walk-up", &session.GetReservedState(), CReservation::kImmediateReservation,
       false, nullptr, 2},
      {"idle", &session.GetIdleState(), CReservation::kNoReservation, false, nullptr, 1},
      {"semi-reserved", &session.GetSemiReservedState(), CReservation::kScheduledReservation, false,
       nullptr, 6},
      {"recovered", &session.GetRecoveredState(), CReservation::kImmediateReservation, true,
       nullptr, 3},
      {"logging on", &session.GetUserAuthenticationState(), CReservation::kImmediateReservation,
       false, nullptr, 2},
      {"logging on again after a restart", &session.GetUserAuthenticationState(),
       CReservation::kImmediateReservation, true, nullptr, 3},
      {"administrator", &inProgress, CReservation::kImmediateReservation, false,
       &inProgress.GetAdminAuthenticatedSubState(), 5},
      {"authenticated", &inProgress, CReservation::kImmediateReservation, false,
       &inProgress.GetAuthenticatedSubState(), 3},
      {"extended", &inProgress, CReservation::kImmediateReservation, false,
       &inProgress.GetExtendedSubState(), 4},
      {"librarian", &inProgress, CReservation::kImmediateReservation, false,
       &inProgress.GetLibrarianAuthenticatedSubState(), 7},
      {"stand-alone", &inProgress, CReservation::kImmediateReservation, false,
       &inProgress.GetStandAloneSubState(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetReservation(c.type, c.recovered);
    Move(*c.state);
    // Rows outside the running state pass nullptr, which clears any sub-state the row before left
    // behind.
    inProgress.ChangeSubState(c.sub_state, inProgress.GetSubState());
    EXPECT_EQ(session.GetServerState(), c.expected);
  }
}

TEST_F(CSessionTest, ARunningSessionWithoutASubStateRaises) {
  session_test::LogCapture log;
  Move(Session().GetInProgressState());
  // A running state with no sub-state cannot answer; it raises HXException and logs the same text.
  try {
    Session().GetServerState();
    FAIL() << "no exception";
  } catch (const HXException& e) {
    EXPECT_STREQ(e.GetMessageText(), "mSubState is invalid");
  }
  EXPECT_TRUE(log.Contains("CInProgressSessionState::GetServerState - mSubState is invalid"));
}

TEST_F(CSessionTest, EachStateAnswersWhatItIs) {
  CSession& session = Session();
  struct Case {
    CSessionState* state;
    bool idle, reserved, semi_reserved, in_progress;
  };
  // Recovered, user-authentication and semi-reserved sessions all count as reserved; semi-reserved
  // is the only one that is both.
  const Case cases[] = {
      {&session.GetIdleState(), true, false, false, false},
      {&session.GetReservedState(), false, true, false, false},
      {&session.GetSemiReservedState(), false, true, true, false},
      {&session.GetRecoveredState(), false, true, false, false},
      {&session.GetUserAuthenticationState(), false, true, false, false},
      {&session.GetInProgressState(), false, false, false, true},
  };
  CInProgressSessionState& in_progress = session.GetInProgressState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state->GetName().c_str());
    Move(*c.state);
    // A running session always has a sub-state; the in-progress state hands
    // its questions on to it.
    if (c.state == &in_progress)
      in_progress.ChangeSubState(&in_progress.GetAuthenticatedSubState(), nullptr);
    EXPECT_EQ(session.IsIdle(), c.idle);
    EXPECT_EQ(session.IsReserved(), c.reserved);
    EXPECT_EQ(session.IsSemiReserved(), c.semi_reserved);
    EXPECT_EQ(session.IsInProgress(), c.in_progress);
    // No row is extended, not even the running state with an authenticated sub-state.
    EXPECT_FALSE(session.IsExtended());
  }
}

TEST_F(CSessionTest, OperationsAStateDoesNotHandleGetTheDefaultAnswers) {
  CSession& session = Session();
  PlainState plain(&session, &Data());
  Move(plain);
  SetReservation(CReservation::kImmediateReservation);
  // The host name is part of the not-found message.
  const CString host = GetShortHostName();
  const CString other("someone");
  // The reservation's logon id is "patron1". A change for "PATRON1" gets the not-started message
  // rather than the not-found one, so the logon id is matched without regard to case.
  const CString own("PATRON1");  // the reservation's logon id, in other letters
  CString message;

  // AuthenticateUser's default message is a literal, while RegisterExpressUser's comes from the
  // session texts.
  EXPECT_FALSE(session.AuthenticateUser("patron1", "1234", "", message));
  EXPECT_STREQ(message.c_str(), "Ravelo Error:  Please restart this computer.");
  EXPECT_FALSE(session.AuthenticateComplete(message));
  EXPECT_FALSE(session.RegisterExpressUser("seed", message));
  EXPECT_STREQ(message.c_str(), session_text::kRestartComputer);

  EXPECT_FALSE(session.Cancel(other, message));
  EXPECT_STREQ(message.c_str(),
               FormatResource(session_text::kReservationCannotBeFound, other, host).c_str());

  // The counter exists before the duration calls, so any reauthenticate broadcast they made would
  // be counted; none may be.
  session_test::BroadcastCounter notices(kReauthenticateBroadcast);
  EXPECT_FALSE(session.ChangeDuration(600, other, message));
  EXPECT_STREQ(message.c_str(),
               FormatResource(session_text::kReservationCannotBeFound, other, host).c_str());
  EXPECT_FALSE(session.ChangeDuration(600, own, message));
  EXPECT_STREQ(message.c_str(), FormatResource(session_text::kSessionNotStarted, own, own).c_str());
  EXPECT_EQ(notices.Count(), 0);

  // With no state to answer, the session reports 100 percent remaining and zero remaining and
  // elapsed spans.
  EXPECT_EQ(session.GetRemainingSpanPercentage(), 100);
  EXPECT_EQ(session.GetRemainingSpan().GetSpan(), 0.0);
  EXPECT_EQ(session.GetElapsedSpan().GetSpan(), 0.0);
  // handled starts true, so the check shows that the default answer sets it to false.
  bool handled = true;
  session.OnQueueStateChange(false, handled);
  EXPECT_FALSE(handled);
  EXPECT_FALSE(session.OnScheduledReservation(1, COleDateTime::GetCurrentTime()));
}

TEST_F(CSessionTest, TheRemainingSpanAndPercentageStayInRange) {
  ScriptedState state(&Session(), &Data());
  Move(state);
  struct Case {
    double remaining_seconds;
    int32_t percentage;
    double expected_seconds;
    int32_t expected_percentage;
  };
  // Each row gives the state's answer and what the session must report. {-5, -20} becomes 0
  // seconds and 0 percent; {90, 150} keeps its 90 seconds and clamps the percentage to 100;
  // in-range values pass through unchanged.
  const Case cases[] = {{-5, -20, 0, 0}, {90, 150, 90, 100}, {0, 0, 0, 0}, {30, 42, 30, 42}};
  for (const Case& c : cases) {
    // COleDateTimeSpan counts in days, so seconds are divided by 86400 here and multiplied back in
    // the check; EXPECT_DOUBLE_EQ absorbs the rounding of that round trip.
    state.remaining = COleDateTimeSpan(c.remaining_seconds / 86400.0);
    state.percentage = c.percentage;
    EXPECT_DOUBLE_EQ(Session().GetRemainingSpan().GetSpan() * 86400.0, c.expected_seconds);
    EXPECT_EQ(Session().GetRemainingSpanPercentage(), c.expected_percentage);
  }
}

TEST_F(CSessionTest, NoticesAreBroadcastWhenTheStateAsks) {
  ScriptedState state(&Session(), &Data());
  Move(state);
  session_test::BroadcastCounter notices(kReauthenticateBroadcast);
  CString message;
  // With both flags false, neither call broadcasts; each later call broadcasts exactly once when
  // its flag is set, giving counts of 1 and then 2.
  Session().ChangeDuration(600, "patron1", message);
  Session().ReAuthenticateOnServerContact();
  EXPECT_EQ(notices.Count(), 0);
  state.notify_on_change = true;
  Session().ChangeDuration(600, "patron1", message);
  EXPECT_EQ(notices.Count(), 1);
  state.notice_on_contact = true;
  Session().ReAuthenticateOnServerContact();
  EXPECT_EQ(notices.Count(), 2);
}

TEST_F(CSessionTest, ACompletedLogOnIsSaved) {
  ScriptedState state(&Session(), &Data());
  Move(state);
  CString message;
  state.completes = false;
  // A log-on the state reports as incomplete must not be saved.
  Session().AuthenticateComplete(message);
  EXPECT_EQ(state.saves, 0);
  state.completes = true;
  EXPECT_TRUE(Session().AuthenticateComplete(message));
  EXPECT_EQ(state.saves, 1);
}

TEST_F(CSessionTest, TheMessageTextJoinsTitlePromptAndReason) {
  CSession& session = Session();
  // Parts are joined with a blank line between them. With only the prompt "P" set, the result
  // "\n\nP" shows that an empty title still leaves its separator. With the prompt cleared,
  // "T\n\nR" shows that an empty prompt drops out together with its separator.
  EXPECT_STREQ(session.GetMessageText().c_str(), "");
  session.SetPrompt("P");
  EXPECT_STREQ(session.GetMessageText().c_str(), "\n\nP");
  session.SetTitle("T");
  session.SetReason("R");
  EXPECT_STREQ(session.GetMessageText().c_str(), "T\n\nP\n\nR");
  session.SetPrompt("");
  EXPECT_STREQ(session.GetMessageText().c_str(), "T\n\nR");
}

TEST_F(CSessionTest, ChangeStateLogsBothNamesAndRefusesNone) {
  session_test::LogCapture log;
  CSession& session = Session();
  // A state asks the session to switch, and the session logs the new and old state names.
  session.GetReservedState().ChangeState(&session.GetIdleState());
  EXPECT_TRUE(session.IsIdle());
  EXPECT_TRUE(log.Contains(
      "CSession::ChangeState - New State: 'IdleSessionState' Old State: 'ReservedSessionState'"));
  EXPECT_THROW(session.ChangeState(nullptr, &session.GetIdleState()), HXException);
  EXPECT_THROW(session.ChangeState(&session.GetIdleState(), nullptr), HXException);
  EXPECT_TRUE(log.Contains("NewState is invalid"));
  EXPECT_TRUE(log.Contains("OldState is invalid"));
  EXPECT_TRUE(session.IsIdle());
}

TEST_F(CSessionTest, TheSessionDataFileKeepsEveryStateNameAndTheWholeReservation) {
  // The empty name is included, so a file saved with no state name also round-trips.
  const char* const names[] = {CIdleSessionState::kName,
                               CReservedSessionState::kName,
                               CRecoveredSessionState::kName,
                               CUserAuthenticationSessionState::kName,
                               CInProgressSessionState::kName,
                               CSemiReservedSessionState::kName,
                               ""};
  const CReservation reservation = FullReservation();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    SaveAsPreviousRun(name, reservation);
    // The restarted engine's session loads the file written just before by SaveAsPreviousRun.
    Engine restarted;
    CSessionData& data = restarted.MakeSession().GetSessionDataForTesting();
    EXPECT_STREQ(data.GetSavedStateName().c_str(), name);
    EXPECT_EQ(Archived(data.GetReservation()), Archived(reservation));
  }
}

TEST_F(CSessionTest, TheElapsedSecondsAreTheStopwatchsAtTheSave) {
  CSessionData& data = Data();
  data.Save(CReservedSessionState::kName);
  // Saved before the stopwatch is started, the elapsed time is 0.
  EXPECT_EQ(data.GetSavedElapsedSeconds(), 0);
  data.GetSessionTime().Start();
  // 125.9 seconds on the stopwatch are stored as 125, so the fraction is cut off rather than
  // rounded.
  clock_->AdvanceSeconds(125.9);
  data.Save(CRecoveredSessionState::kName);
  Engine restarted;
  EXPECT_EQ(restarted.MakeSession().GetSessionDataForTesting().GetSavedElapsedSeconds(), 125);
}

TEST_F(CSessionTest, ADamagedFileLoadsNothingAndNoSessionIsRecovered) {
  // A file whose reservation breaks off after its first field: the state
  // name it holds must not be believed.
  session_test::WriteRecord(CSessionData::kFileName, [](RVMemoryFile& archive) {
    archive.WriteInt32(300);
    archive.WriteString(CRecoveredSessionState::kName);
    archive.WriteString("patron1");
  });
  session_test::LogCapture log;
  // The session is made only now, after the file is written, so its data loads the damaged file.
  // The whole load is rejected, leaving the state name empty, the elapsed time at 0 and the
  // reservation at its defaults.
  CSession& session = Session();
  EXPECT_TRUE(Data().GetSavedStateName().IsEmpty());
  EXPECT_EQ(Data().GetSavedElapsedSeconds(), 0);
  EXPECT_EQ(Archived(session.GetReservation()), Archived(CReservation()));

  // Since nothing loaded, Recover finds no cached session and the session stays reserved for
  // nobody.
  EXPECT_FALSE(session.Recover());
  EXPECT_TRUE(log.Contains("CSession::Recover - No cached session found."));
  EXPECT_STREQ(session.GetStateName().c_str(), "ReservedSessionState");
  EXPECT_EQ(session.GetServerState(), kClientStateReservedForNobody);
}

// The local-account mark rides at the end of the file: a file of an older
// daemon, which ends with the reservation, reads as "not local" and still
// recovers its session; a mark that is there but damaged loads nothing.
TEST_F(CSessionTest, TheLocalAccountMarkIsLastAndMayBeMissing) {
  struct Case {
    const char* name;
    std::function<void(RVMemoryFile&)> mark;  // what follows the reservation
    bool loads;
    bool local;
  };
  // The first three rows load the recovered state name, with the mark read as false, false and
  // true. A string in place of the mark rejects the whole file, so the name does not load and the
  // account is not local.
  const Case cases[] = {
      {"an older daemon's file", [](RVMemoryFile&) {}, true, false},
      {"not local", [](RVMemoryFile& a) { a.WriteBool(false); }, true, false},
      {"local", [](RVMemoryFile& a) { a.WriteBool(true); }, true, true},
      {"a damaged mark", [](RVMemoryFile& a) { a.WriteString("yes"); }, false, false},
  };
  CReservation reservation = FullReservation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is rewritten for each row, so no row reads the one before it.
    session_test::WriteRecord(CSessionData::kFileName, [&](RVMemoryFile& archive) {
      archive.WriteInt32(300);
      archive.WriteString(CRecoveredSessionState::kName);
      reservation.Serialize(archive, true);
      c.mark(archive);
    });
    Engine restarted;
    CSessionData& data = restarted.MakeSession().GetSessionDataForTesting();
    EXPECT_EQ(data.GetSavedStateName() == CString(CRecoveredSessionState::kName), c.loads);
    EXPECT_EQ(data.IsLocalAccount(), c.local);
    // Written back whole, the mark included.
    data.Save(CRecoveredSessionState::kName);
    Engine again;
    EXPECT_EQ(again.MakeSession().GetSessionDataForTesting().IsLocalAccount(), c.local);
  }
}

TEST_F(CSessionTest, OtherStateNamesAreNoCachedSession) {
  // An empty name, the idle and in-progress names and an unknown name all count as no cached
  // session; the reserved and recovered names, tested below, do count.
  for (const char* name : {"", CIdleSessionState::kName, CInProgressSessionState::kName, "Bogus"}) {
    SCOPED_TRACE(name);
    SaveAsPreviousRun(name, FullReservation());
    session_test::LogCapture log;
    Engine restarted;
    EXPECT_FALSE(restarted.MakeSession().Recover());
    EXPECT_TRUE(log.Contains("CSession::Recover - No cached session found."));
  }
}

TEST_F(CSessionTest, AReservedHoldResumesWithItsStopwatchFromTheStart) {
  CReservation hold;
  hold.mType = CReservation::kScheduledReservation;
  hold.mStartTime = COleDateTime::GetCurrentTime();
  SaveAsPreviousRun(CReservedSessionState::kName, hold);
  clock_->AdvanceSeconds(90);
  session_test::LogCapture log;
  CSession& session = Session();
  EXPECT_TRUE(session.Recover());
  EXPECT_TRUE(log.Contains("CSession::Recover - Reserved session found"));
  // No ChangeState is logged: the session stays in the reserved state it started in rather than
  // moving there.
  EXPECT_FALSE(log.Contains("CSession::ChangeState"));
  EXPECT_TRUE(session.IsReserved());
  EXPECT_EQ(session.GetServerState(), kClientStateReserved);
  // The hold's stopwatch counts from the reservation's start time, 90 seconds back, and keeps
  // running: one more second gives 91.
  EXPECT_EQ(Data().GetSessionTime().GetTotalSeconds(), 90);
  clock_->AdvanceSeconds(1);
  EXPECT_EQ(Data().GetSessionTime().GetTotalSeconds(), 91);
}

// A saved hold of a planned reservation resumes only while the planned list
// still has it. One the list no longer has is given up (and its file
// cleared), unless its time has run out already: that one is completed, and
// recorded, as any expired hold. A queued hold is not the list's to judge.
TEST_F(CSessionTest, ASavedPlannedHoldResumesOnlyWhileItsReservationIsListed) {
  struct Case {
    const char* name;
    CReservation::ReservationType type;
    bool listed;
    int64_t startedAgo;  // seconds; the hold lasts an hour
    bool resumed;
  };
  // A listed block resumes. An unlisted block started 90 seconds ago, or starting 1800 seconds
  // ahead, is given up. An unlisted block started 7200 seconds ago, past its 3600-second hour, is
  // completed as an expired hold, and Recover still returns true for it. A queued hold resumes
  // whether or not it is listed.
  const std::vector<Case> cases = {
      {"listed block", CReservation::kBlockReservation, true, 90, true},
      {"deleted block", CReservation::kBlockReservation, false, 90, false},
      {"deleted block ahead", CReservation::kBlockReservation, false, -1800, false},
      {"deleted block whose hold ran out", CReservation::kBlockReservation, false, 7200, true},
      {"queued", CReservation::kQueuedReservation, false, 90, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();
    CReservation hold;
    hold.mType = c.type;
    hold.mReservationId = 152;
    hold.mLogonId = "class152";
    hold.mDuration = 3600;
    // The span's last argument is seconds; a negative startedAgo puts the start in the future.
    hold.mStartTime = COleDateTime::GetCurrentTime() +
                      COleDateTimeSpan(0, 0, 0, static_cast<int32_t>(-c.startedAgo));
    SaveAsPreviousRun(CReservedSessionState::kName, hold);
    Engine restarted;
    // The listed set is given before the session is made and Recover consults it.
    restarted.reservations.SetListedReservations(c.listed ? std::set<int32_t>{152}
                                                          : std::set<int32_t>{});
    session_test::LogCapture log;
    CSession& session = restarted.MakeSession();
    EXPECT_EQ(session.Recover(), c.resumed);
    EXPECT_TRUE(log.Contains("CSession::Recover - Reserved session found"));
    EXPECT_EQ(log.Contains("is no longer planned; the hold is given up"), !c.resumed);
    EXPECT_TRUE(session.IsReserved());
    // A hold that is given up leaves an empty reservation and clears the saved state name; a
    // resumed or expired one keeps both.
    EXPECT_EQ(session.GetReservation().mReservationId, c.resumed ? 152 : 0);
    EXPECT_EQ(session.GetSessionDataForTesting().GetSavedStateName() ==
                  CString(CReservedSessionState::kName),
              c.resumed);
  }
}

TEST_F(CSessionTest, ARecoveredSessionResumesOrEndsByItsKind) {
  struct Case {
    const char* name;
    CReservation::ReservationType type;
    bool express;
    bool kept;
    bool resumed;
    const char* logged;
  };
  // A patron's walk-up resumes. An express walk-up is cancelled unless the configuration keeps
  // recovered express sessions. An express scheduled session resumes either way.
  const Case cases[] = {
      {"a patron's walk-up", CReservation::kImmediateReservation, false, false, true, nullptr},
      {"an express walk-up, not kept", CReservation::kImmediateReservation, true, false, false,
       "CSession::Recover - Cancelled (Recovered Immediate Express Session)."},
      {"an express walk-up, kept", CReservation::kImmediateReservation, true, true, true, nullptr},
      {"an express scheduled session", CReservation::kScheduledReservation, true, false, true,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();  // no transaction stored by the case before
    CReservation running;
    running.mType = c.type;
    running.mExpress = c.express;
    running.mLogonId = "patron1";
    running.mDuration = 3600;  // an hour booked, just begun: not time-critical
    SaveAsPreviousRun(CRecoveredSessionState::kName, running);

    session_test::LogCapture log;
    Engine restarted;
    config_test::ConfigReply config;
    // The flag must be configured before the session is made for Recover to see it.
    config.config_flags = c.kept ? HXComRVClient::CClientConfig::kKeepRecoveredExpressSession : 0;
    restarted.Configure(config);
    CSession& session = restarted.MakeSession();
    // Before Recover runs, the loaded file already marks a recovered session as saved.
    EXPECT_TRUE(session.IsRecoveredSessionSaved());
    EXPECT_EQ(session.Recover(), c.resumed);
    EXPECT_TRUE(log.Contains("CSession::Recover - Recovered session found"));
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
    if (c.resumed) {
      EXPECT_TRUE(session.GetReservation().mRecovered);
      // A resumed session restarts its stopwatch from 0 and records no transaction.
      EXPECT_EQ(session.GetSessionDataForTesting().GetSessionTime().GetTotalSeconds(), 0);
      EXPECT_EQ(restarted.historian.GetTransactions().GetCount(), 0);
    } else {
      // Completed, and reported (kept here: the server is away).
      EXPECT_EQ(session.GetServerState(), kClientStateReservedForNobody);
      EXPECT_EQ(restarted.historian.GetTransactions().GetCount(), 1);
    }
  }
}

TEST_F(CSessionTest, TheReservationTimeoutFollowsTheType) {
  config_test::ConfigReply config;
  config.queue_timeout = 5;       // minutes
  config.scheduled_timeout = 10;  // minutes
  engine_.Configure(config);
  struct Case {
    CReservation::ReservationType type;
    int32_t expected;
  };
  // Queued and scheduled reservations take the configured minutes as seconds (5 gives 300, 10
  // gives 600). A block uses its own duration of 2700 seconds, and walk-ups and no reservation get
  // 0.
  const Case cases[] = {{CReservation::kQueuedReservation, 300},
                        {CReservation::kScheduledReservation, 600},
                        {CReservation::kBlockReservation, 2700},
                        {CReservation::kImmediateReservation, 0},
                        {CReservation::kNoReservation, 0}};
  for (const Case& c : cases) {
    CReservation r;
    r.mType = c.type;
    r.mDuration = 2700;
    Data().SetReservation(r);
    EXPECT_EQ(Data().GetReservationTimeout(), c.expected) << "type " << c.type;
  }
}

TEST_F(CSessionTest, ResetForgetsTheSessionAndSavesNoName) {
  CSessionData& data = Data();
  data.SetReservation(FullReservation());
  data.GetSessionTime().Start();
  data.GetLogonTime().Start();
  data.SetWaitSeconds(120);
  // TestAndSetFirstCall returns the previous value and then sets it: false on the first call, true
  // after that.
  EXPECT_FALSE(Session().TestAndSetFirstCall());
  EXPECT_TRUE(Session().TestAndSetFirstCall());
  data.Save(CRecoveredSessionState::kName);

  // Reset clears the stopwatches, the wait time, the first-call flag and the reservation, and
  // leaves no recovered session for a restarted engine to find.
  data.Reset();
  EXPECT_FALSE(data.GetSessionTime().IsStarted());
  EXPECT_FALSE(data.GetLogonTime().IsStarted());
  EXPECT_EQ(data.GetWaitSeconds(), 0);
  EXPECT_FALSE(Session().TestAndSetFirstCall());
  EXPECT_EQ(Archived(data.GetReservation()), Archived(CReservation()));
  EXPECT_FALSE(Session().IsRecoveredSessionSaved());
  Engine restarted;
  EXPECT_FALSE(restarted.MakeSession().Recover());
}

TEST_F(CSessionTest, TheDomainAccountFollowsTheLogonType) {
  struct Case {
    const char* name;
    int32_t logon_type;
    bool express;
    const char* network_id;
    bool passes;
    const char* user;
    const char* password;
  };
  // With logon type 0, a patron signs on with their own account, while an express user gets the
  // network account. Logon type 1 always uses the network account. With no network id the logon
  // fails, no credentials are set and the invalid-network message is returned.
  const Case cases[] = {
      {"own account", 0, false, "net", true, "patron1", "1234"},
      {"express users use the network account", 0, true, "net", true, "net", "netpw"},
      {"network logon type", 1, false, "net", true, "net", "netpw"},
      {"no network account", 1, false, "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    config_test::ConfigReply config;
    config.logon_type = c.logon_type;
    engine.Configure(config);
    CString message;
    // The arguments are the patron's logon id and password, then the network id and password, then
    // an empty field, then the express flag.
    EXPECT_EQ(engine.MakeSession().GetSessionDataForTesting().AuthenticateUser(
                  "patron1", "1234", c.network_id, "netpw", "", c.express, message),
              c.passes);
    EXPECT_STREQ(engine.credentials.UserName().c_str(), c.user);
    EXPECT_STREQ(engine.credentials.Password().c_str(), c.password);
    EXPECT_STREQ(
        message.c_str(),
        c.passes ? "" : LoadString(session_text::kInvalidNetworkLogonIdOrPassword).c_str());
  }
}

// The session is called from the main, listener, manager and reporting
// threads at once: each call sees one state and whole texts.
TEST_F(CSessionTest, ThreadsMayCallTheSessionAtOnce) {
  CSession& session = Session();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Two threads alternate between the idle and reserved states while setting the title to "even"
    // or "odd". The other two read the server state, which must be one of those two states' codes,
    // and the message text, which must be a whole title or empty.
    threads.emplace_back([&session, t] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          session.ChangeState(i % 2 == 0 ? static_cast<CSessionState*>(&session.GetIdleState())
                                         : &session.GetReservedState(),
                              &session.GetReservedState());
          session.SetTitle(i % 2 == 0 ? "even" : "odd");
        } else {
          const int32_t state = session.GetServerState();
          EXPECT_TRUE(state == kClientStateIdle || state == kClientStateReservedForNobody) << state;
          const CString text = session.GetMessageText();
          EXPECT_TRUE(text == "even" || text == "odd" || text.IsEmpty()) << text.c_str();
          session.GetReservation();
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

// The session's lock takes its place in the engine's lock order: taking it
// under the scheduled list's lock (last in the order) is a fault, reported
// in every build and stopping a debug one.
TEST_F(CSessionTest, TakingTheSessionsLockUnderTheListsIsAFault) {
  CSession& session = Session();
  {
    session_test::LogCapture log;
    session.GetReservation();
    // Taken with no list lock held, the session's lock breaks no order.
    EXPECT_FALSE(log.Contains("Lock order broken"));
  }
#ifdef NDEBUG
  // A release build only logs the broken order; the debug branch below expects the process to die
  // with a message matching "lock order".
  session_test::LogCapture log;
  {
    RVLockOrderScope list(RVLockRank::kScheduledList);
    session.GetReservation();
  }
  EXPECT_TRUE(log.Contains("Lock order broken"));
#else
  EXPECT_DEATH(
      {
        RVLockOrderScope list(RVLockRank::kScheduledList);
        session.GetReservation();
      },
      "lock order");
#endif
}

}  // namespace
