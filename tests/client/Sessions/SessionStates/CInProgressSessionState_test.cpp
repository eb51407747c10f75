/*
 * Tests the in-progress session state through the InProgressTest fixture, which supplies the
 * session, its in-progress state and its Authenticated and Extended sub-states, a recording server
 * link, a configuration and virtual time moved by RunFor. Each test starts a session, drives it
 * through session calls or straight through a sub-state, and then checks the sub-state pointer,
 * the server state, the calls the link recorded, the cache files and the composed message text.
 */
#include "client/Sessions/SessionStates/CInProgressSessionState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/Configuration/FormatDuration.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/ClientState.h"
#include "library/hx/HXException.h"
#include "library/hx/Misc.h"
#include "tests/client/Sessions/SessionStates/InProgressTestSupport.h"

namespace {

using session_test::InProgressTest;

using CInProgressSessionStateTest = InProgressTest;

TEST_F(CInProgressSessionStateTest, ChangeSubStateLogsTheNewAndTheOldName) {
  session_test::LogCapture log;
  // A null old sub-state is logged as an empty pair of quotes.
  InProgress().ChangeSubState(&Authenticated(), nullptr);
  EXPECT_TRUE(log.Contains(
      "CInProgressSessionState::ChangeSubState - New SubState: 'AuthenticatedSubState' Old "
      "SubState: ''"));
  InProgress().ChangeSubState(&Extended(), &Authenticated());
  EXPECT_TRUE(log.Contains(
      "CInProgressSessionState::ChangeSubState - New SubState: 'ExtendedSubState' Old SubState: "
      "'AuthenticatedSubState'"));
  EXPECT_EQ(InProgress().GetSubState(), &Extended());
}

TEST_F(CInProgressSessionStateTest, CompleteRecordsTheSessionOnceAndReturnsToReserved) {
  StartSession(3600);
  // 1859 s is 30 whole minutes and 59 s, so the minutes truncate to the "30" searched for below
  // and not 31.
  RunFor(1859);
  const CReservation& r = Reservation();
  // The checkpoint file is written first so the test can see Complete delete it.
  engine_.historian.SaveCurrentSession(r.mLogonId, r.mPassword, true, r.mStartTime, 30, r.mType, 0,
                                       r.mReservationId, false);
  ASSERT_TRUE(session_test::CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  // The start time is formatted the way it is expected to appear among the SessionEnd arguments.
  const std::string start = r.mStartTime.Format("%Y-%m-%d %H:%M:%S").c_str();

  Session().Complete();

  EXPECT_STREQ(Session().GetStateName().c_str(), CReservedSessionState::kName);
  EXPECT_EQ(InProgress().GetSubState(), nullptr);
  const auto ends = engine_.link.CallsOf("SessionEnd");
  ASSERT_EQ(ends.size(), 1u);
  const std::vector<std::string>& a = ends[0].arguments;
  // Logon id first; the whole minutes of the stopwatch and the end type
  // "session ended" among the rest.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a[0], "patron1");
  EXPECT_NE(std::find(a.begin(), a.end(), start), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "30"), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "77"), a.end());
  EXPECT_FALSE(session_test::CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  EXPECT_TRUE(Reservation().mLogonId.IsEmpty());
  EXPECT_FALSE(Data().GetSessionTime().IsStarted());

  // Once completed there is no sub-state to hand to.
  InProgress().ChangeState(&InProgress());
  EXPECT_THROW(Session().IsTimeLow(), HXException);
}

TEST_F(CInProgressSessionStateTest, TheSessionAnswersThroughTheSubState) {
  StartSession(3600);
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(Session().GetServerState(), kClientStateInUse);
  EXPECT_FALSE(Session().IsExtended());
  Session().Extend(false);
  EXPECT_EQ(InProgress().GetSubState(), &Extended());
  EXPECT_EQ(Session().GetServerState(), kClientStateExtended);
  EXPECT_TRUE(Session().IsExtended());
  Session().CancelExtension();
  EXPECT_EQ(InProgress().GetSubState(), &Authenticated());
}

TEST_F(CInProgressSessionStateTest, UnlockIsRefusedWithoutEndingAnything) {
  StartSession(3600);
  CString message;
  // Unlock only fails here: it sets the failure text and leaves the session in progress.
  EXPECT_FALSE(InProgress().Unlock("patron1", "pw", "", message));
  EXPECT_STREQ(message.c_str(), session_text::kUnlockFailed);
  EXPECT_TRUE(Session().IsInProgress());
}

TEST_F(CInProgressSessionStateTest, SetReAuthenticationInfoFillsTheNoticeByReason) {
  StartSession(3600);
  RunFor(600);
  // After 600 of 3600 s, 3000 s are left, and the expected time-left prompt is built from that
  // figure.
  const CString left = FormatDuration(3000);
  const std::string timeLeft = FormatResource(session_text::kIconInfoPrompt, left, left).c_str();
  const CString logonIdPrompt = engine_.configuration.GetClientPrompts().GetLogonIdPrompt();
  const std::string terminated = LoadString(session_text::kSessionTerminated).c_str();
  struct Case {
    int32_t reason;
    bool terminated;
    std::string title, prompt, reason_text;
  };
  // Each case gives the reason code, the terminated flag and the expected title, prompt and reason
  // text; an empty expected prompt or reason text means that part is left out of the message.
  const std::vector<Case> cases = {
      {1, false, LoadString(session_text::kIconInfoTitle).c_str(), timeLeft, ""},
      {2, true, terminated, "", "given"},
      {2, false, LoadString(session_text::kIconInfoTitleReducedDuration).c_str(), timeLeft,
       LoadString(session_text::kReasonSessionReducedQuota).c_str()},
      // Only the prompt is emptied.
      {3, false, "old title", "", "old reason"},
      {4, true, terminated, "", "given"},
      {5, true, terminated, "", "given"},
      {6, true, terminated, "",
       FormatResource(session_text::kReasonTerminatedLogonId, logonIdPrompt, logonIdPrompt)
           .c_str()},
      {7, false, terminated, "", "given"},
      {8, true, terminated, "", "given"},
      {99, true, "old title", "", "old reason"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each pass resets all three parts to "old" values, so a case that leaves a part alone shows
    // it as "old ...".
    Session().SetTitle("old title");
    Session().SetPrompt("old prompt");
    Session().SetReason("old reason");
    Authenticated().SetReAuthenticationInfo(c.reason, "given", c.terminated);
    // The expected text is the title, then the prompt and then the reason, each after a blank line
    // and only if it is non-empty.
    CString expected = c.title.c_str();
    if (!c.prompt.empty()) {
      expected += CString("\n\n") + c.prompt.c_str();
    }
    if (!c.reason_text.empty()) {
      expected += CString("\n\n") + c.reason_text.c_str();
    }
    EXPECT_STREQ(Session().GetMessageText().c_str(), expected.c_str());
  }
}

TEST_F(CInProgressSessionStateTest, TerminateSessionLeavesTheCriticalMarkToFinish) {
  StartSession(3600, 7200);
  RunFor(1000);
  // After 1000 s, cutting the session sets both the duration and the maximum to 1300, which leaves
  // 300 s, and also clears the stand-alone mark.
  Authenticated().TerminateSession(4, "first");
  EXPECT_EQ(Reservation().mDuration, 1300);
  EXPECT_EQ(Reservation().mMaxDuration, 1300);
  EXPECT_FALSE(Reservation().mStandAlone);
  EXPECT_TRUE(Data().IsFlagSet());
  EXPECT_TRUE(Session().IsTimeCritical());

  // Already inside the critical mark: only the notice and the flag change.
  Data().ClearFlag();
  // Setting the stand-alone mark here shows that the second termination leaves it alone.
  Reservation().mStandAlone = true;
  RunFor(100);
  // With 200 s left the session is already time-critical, so the durations stay at 1300 and only
  // the flag and the message text are set again.
  Authenticated().TerminateSession(6, "second");
  EXPECT_EQ(Reservation().mDuration, 1300);
  EXPECT_EQ(Reservation().mMaxDuration, 1300);
  EXPECT_TRUE(Reservation().mStandAlone);
  EXPECT_TRUE(Data().IsFlagSet());
  const CString p = engine_.configuration.GetClientPrompts().GetLogonIdPrompt();
  EXPECT_STREQ(Session().GetMessageText().c_str(),
               (LoadString(session_text::kSessionTerminated) + "\n\n" +
                FormatResource(session_text::kReasonTerminatedLogonId, p, p))
                   .c_str());
}

}  // namespace
