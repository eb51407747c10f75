/*
 * Tests the authenticated sub-state of an in-progress session only through the session's public
 * calls. Each test moves the manual clock with RunFor and then checks the reservation's duration
 * and maximum, the session-data flag and saved state name, the message texts and the number of
 * reauthenticate broadcasts. Some tests call StartSession a second time to begin a second scenario
 * on a fresh session. The helpers put access periods or a next reservation into engine_ before the
 * session call that reads them. Many expected durations are the elapsed time plus 300 seconds,
 * which is the default critical mark.
 */
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/Configuration/FormatDuration.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Misc.h"
#include "tests/client/Sessions/SessionStates/InProgressTestSupport.h"

namespace {

using session_test::BroadcastCounter;
using session_test::InProgressTest;

// The text a cancel by the session's user produces: the cancelled notice with the logon name given
// twice, two spaces, then the soft-kickoff text. Both Cancel cases expect these same words,
// whether the duration was cut or kept.
std::string CancelledText() {
  return (FormatResource(session_text::kInSessionReservationCancelled, "patron1", "patron1") +
          "  " + LoadString(session_text::kUserGivenSoftKickoff))
      .c_str();
}

class CAuthenticatedSubStateTest : public InProgressTest {
 protected:
  // The computer closes |seconds| after the session's start (today).
  void CloseAfter(int32_t seconds) {
    const COleDateTime start = Reservation().mStartTime;
    // The access period's close is set in whole minutes, so a close that is not a whole number of
    // minutes after the start could not be expressed. The assertion only leaves this helper.
    ASSERT_EQ(seconds % 60, 0);
    // The single period is on the start's weekday and ends at the start's minute of the day plus
    // seconds/60. For example, a start at 09:15 with 5400 seconds gives 555+90=645, which is
    // 10:45.
    engine_.SetAccessPeriods(
        {{start.GetDayOfWeek(), 0, start.GetHour() * 60 + start.GetMinute() + seconds / 60}});
  }
  COleDateTime AfterStart(int32_t seconds) {
    return Reservation().mStartTime + COleDateTimeSpan(0, 0, 0, seconds);
  }
  void NextReservationAt(const COleDateTime& start) {
    CReservation next;
    next.mStartTime = start;
    engine_.reservations.SetNextReservation(next);
  }
};

TEST_F(CAuthenticatedSubStateTest, AnHourIsTimeLowAtFiftyAndCriticalAtFiftyFiveMinutes) {
  StartSession(3600);
  struct Case {
    int32_t at;
    bool low, critical, expired;
    int32_t percentage;
  };
  // The expected percentages round up. 601 seconds left of 3600 is 16.7 percent and 17 is
  // expected, 301 left is 8.4 and 9 is expected, and 1 left still shows 1 until the end. Time
  // turns low with 600 seconds left and critical with 300 left.
  const std::vector<Case> cases = {
      {0, false, false, false, 100},   {900, false, false, false, 75},
      {2999, false, false, false, 17}, {3000, true, false, false, 17},
      {3299, true, false, false, 9},   {3300, true, true, false, 9},
      {3599, true, true, false, 1},    {3600, true, true, true, 0},
  };
  // RunFor takes only the step since the previous case, so now holds the time already run.
  int32_t now = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    RunFor(c.at - now);
    now = c.at;
    EXPECT_EQ(Session().IsTimeLow(), c.low);
    EXPECT_EQ(Session().IsTimeCritical(), c.critical);
    EXPECT_EQ(Session().IsExpired(), c.expired);
    EXPECT_EQ(Session().GetRemainingSpanPercentage(), c.percentage);
    EXPECT_EQ(WholeSeconds(Session().GetRemainingSpan()), 3600 - c.at);
    EXPECT_EQ(WholeSeconds(Session().GetElapsedSpan()), c.at);
  }
  // Past the end the sub-state's own span goes negative.
  RunFor(10);
  EXPECT_EQ(WholeSeconds(Authenticated().GetRemainingSpan()), -10);
}

TEST_F(CAuthenticatedSubStateTest, CancelLeavesTheCriticalMarkUnlessAlreadyCritical) {
  StartSession(3600);
  RunFor(600);
  CString message;
  // The name matches despite its case. Cancel returns false, yet it cuts the duration to the 600
  // elapsed plus the 300-second mark, giving 900. It also sets the flag and saves the recovered
  // state's name.
  EXPECT_FALSE(Session().Cancel("PATRON1", message));
  EXPECT_EQ(Reservation().mDuration, 900);
  EXPECT_EQ(std::string(message.c_str()), CancelledText());
  EXPECT_TRUE(Data().IsFlagSet());
  EXPECT_STREQ(Data().GetSavedStateName().c_str(), CRecoveredSessionState::kName);

  // Here 200 seconds remain, already inside the critical mark, so the duration stays 3600 and only
  // the message is given.
  StartSession(3600);
  RunFor(3400);
  EXPECT_FALSE(Session().Cancel("patron1", message));
  EXPECT_EQ(Reservation().mDuration, 3600);
  EXPECT_EQ(std::string(message.c_str()), CancelledText());
}

TEST_F(CAuthenticatedSubStateTest, AnotherUsersCancelOrChangeChangesNothing) {
  StartSession(3600);
  RunFor(600);
  const CString expected =
      FormatResource(session_text::kReservationCannotBeFound, "other", GetShortHostName());
  CString message;
  EXPECT_FALSE(Session().Cancel("other", message));
  EXPECT_STREQ(message.c_str(), expected.c_str());
  // When the name is not the session user's, neither Cancel nor ChangeDuration alters the duration
  // or the flag.
  EXPECT_FALSE(Session().ChangeDuration(60, "other", message));
  EXPECT_STREQ(message.c_str(), expected.c_str());
  EXPECT_EQ(Reservation().mDuration, 3600);
  EXPECT_FALSE(Data().IsFlagSet());
}

TEST_F(CAuthenticatedSubStateTest, ChangeDurationToZeroEndsTheSessionQuietly) {
  StartSession(3600);
  RunFor(1000);
  BroadcastCounter notices(kReauthenticateBroadcast);
  // The message is seeded so the test can see ChangeDuration empty it.
  CString message = "old";
  EXPECT_TRUE(Session().ChangeDuration(0, "patron1", message));
  EXPECT_TRUE(message.IsEmpty());
  // A zero duration becomes the 1000 seconds already elapsed, so the session is expired at once,
  // and no reauthenticate broadcast is sent.
  EXPECT_EQ(Reservation().mDuration, 1000);
  EXPECT_TRUE(Session().IsExpired());
  EXPECT_EQ(notices.Count(), 0);
}

TEST_F(CAuthenticatedSubStateTest, ChangeDurationIsCutAtTheCloseOfTheAccessPeriod) {
  StartSession(3600);
  CloseAfter(5400);
  RunFor(1000);
  BroadcastCounter notices(kReauthenticateBroadcast);
  CString message;
  // The duration is cut to the close at 5400, which also becomes the maximum. The call returns
  // false with the truncation text and sets no flag. The prompt shows the new total of 5400 and
  // the 4400 left after 1000 elapsed.
  EXPECT_FALSE(Session().ChangeDuration(7200, "patron1", message));
  EXPECT_EQ(Reservation().mDuration, 5400);
  EXPECT_EQ(Reservation().mMaxDuration, 5400);
  const CString words = FormatDuration(5400);
  EXPECT_STREQ(message.c_str(),
               FormatResource(session_text::kDurationTruncatedAccess, words, words).c_str());
  EXPECT_FALSE(Data().IsFlagSet());
  EXPECT_EQ(notices.Count(), 1);
  // The close, 5400 seconds after the start, formatted as the reason text shows it.
  const CString closing = AfterStart(5400).Format("%#I:%M %p");
  EXPECT_STREQ(
      Session().GetMessageText().c_str(),
      (LoadString(session_text::kNewDurationTitle) + "\n\n" +
       FormatResource(session_text::kChangeDurationReducedPrompt, words, FormatDuration(4400)) +
       "\n\n" + FormatResource(session_text::kReasonSessionReducedAccess, closing, closing))
          .c_str());
}

TEST_F(CAuthenticatedSubStateTest, ChangeDurationMayNotEndTheSessionBeforeTheCriticalMark) {
  StartSession(3600);
  RunFor(1000);
  CString message;
  EXPECT_FALSE(Session().ChangeDuration(60, "patron1", message));
  // 60 seconds is less than the 1000 already used, so the duration becomes 1000 plus the
  // 300-second mark, 1300. The too-short and soft-kickoff texts are returned and the flag is set.
  EXPECT_EQ(Reservation().mDuration, 1300);
  EXPECT_EQ(std::string(message.c_str()),
            std::string((LoadString(session_text::kRequestedDurationTooShort) + "  " +
                         LoadString(session_text::kUserGivenSoftKickoff))
                            .c_str()));
  EXPECT_TRUE(Data().IsFlagSet());

  // Time-critical: the duration is kept, and nothing is announced.
  StartSession(3600);
  RunFor(3400);
  BroadcastCounter notices(kReauthenticateBroadcast);
  EXPECT_FALSE(Session().ChangeDuration(60, "patron1", message));
  EXPECT_EQ(Reservation().mDuration, 3600);
  EXPECT_STREQ(message.c_str(),
               LoadString(session_text::kCannotReduceDurationTimeCritical).c_str());
  EXPECT_EQ(notices.Count(), 0);
}

TEST_F(CAuthenticatedSubStateTest, ALongerDurationIsAcceptedAndAnnounced) {
  StartSession(3600);
  RunFor(1000);
  BroadcastCounter notices(kReauthenticateBroadcast);
  CString message;
  EXPECT_TRUE(Session().ChangeDuration(5400, "patron1", message));
  EXPECT_TRUE(message.IsEmpty());
  EXPECT_EQ(Reservation().mDuration, 5400);
  EXPECT_EQ(notices.Count(), 1);
  // An accepted longer duration saves the recovered state's name, as Cancel does.
  EXPECT_STREQ(Data().GetSavedStateName().c_str(), CRecoveredSessionState::kName);
}

TEST_F(CAuthenticatedSubStateTest, ALockEndsAtLeastThirtySecondsBeforeTheSession) {
  struct Case {
    int32_t left;
    bool locks;
    int32_t length;
  };
  // Default marks: critical 300 seconds, lock time-out 600 seconds.
  const std::vector<Case> cases = {
      {400, true, 370}, {330, true, 300}, {329, false, 0}, {320, false, 0}, {3600, true, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    StartSession(3600);
    // Each case starts unlocked with no lock length, whatever an earlier case left in the data.
    Data().SetLocked(false);
    Data().SetLockLength(0);
    RunFor(3600 - c.left);
    CString message;
    EXPECT_EQ(InProgress().Lock(message), c.locks);
    if (!c.locks) {
      EXPECT_STREQ(message.c_str(), LoadString(session_text::kInsufficientTimeForLock).c_str());
      EXPECT_FALSE(Data().IsLocked());
      continue;
    }
    EXPECT_TRUE(Data().IsLocked());
    EXPECT_EQ(Data().GetLockLength(), c.length);
    // While locked the lock is what runs out.
    RunFor(c.length - 1);
    // While locked, the session's remaining span is the lock's remaining time, not the
    // reservation's.
    EXPECT_EQ(WholeSeconds(Session().GetRemainingSpan()), 1);
    EXPECT_FALSE(Session().IsExpired());
    RunFor(1);
    EXPECT_TRUE(Session().IsExpired());
  }
}

TEST_F(CAuthenticatedSubStateTest, ANewScheduledReservationMustStartAfterTheSession) {
  StartSession(3600, 14400);
  // With nothing elapsed, a reservation 40 seconds before the session's end is refused and the
  // 14400 maximum stays. One 30 seconds before the end is accepted and becomes the new maximum of
  // 3570, while the duration stays 3600.
  EXPECT_FALSE(Session().OnScheduledReservation(1, AfterStart(3560)));
  EXPECT_EQ(Reservation().mMaxDuration, 14400);
  EXPECT_TRUE(Session().OnScheduledReservation(1, AfterStart(3570)));
  EXPECT_EQ(Reservation().mMaxDuration, 3570);
  EXPECT_EQ(Reservation().mDuration, 3600);
}

TEST_F(CAuthenticatedSubStateTest, TheScheduleClaimingTheComputerEndsOrShortensTheSession) {
  StartSession(3600);
  RunFor(1000);
  // The next reservation is 200 seconds ahead, inside the 300-second mark, so the session is
  // ended. The duration becomes 1000+300=1300, the flag is set and the terminated text is shown.
  NextReservationAt(AfterStart(1200));
  BroadcastCounter notices(kReauthenticateBroadcast);
  EXPECT_TRUE(Session().OnScheduledReservation(2, COleDateTime::GetCurrentTime()));
  EXPECT_EQ(Reservation().mDuration, 1300);
  EXPECT_TRUE(Data().IsFlagSet());
  EXPECT_EQ(notices.Count(), 1);
  EXPECT_STREQ(Session().GetMessageText().c_str(),
               (LoadString(session_text::kSessionTerminated) + "\n\n" +
                LoadString(session_text::kPriorScheduledReservation))
                   .c_str());

  StartSession(3600);
  RunFor(1000);
  // This time the next reservation is 1000 seconds ahead, so the duration and the maximum are both
  // cut to its start at 2000. The prompt shows the 1000 seconds left.
  NextReservationAt(AfterStart(2000));
  EXPECT_TRUE(Session().OnScheduledReservation(2, COleDateTime::GetCurrentTime()));
  EXPECT_EQ(Reservation().mDuration, 2000);
  EXPECT_EQ(Reservation().mMaxDuration, 2000);
  // The counter made in the first half is still counting, so 2 means one more broadcast.
  EXPECT_EQ(notices.Count(), 2);
  const CString left = FormatDuration(1000);
  EXPECT_STREQ(Session().GetMessageText().c_str(),
               (LoadString(session_text::kIconInfoTitleReducedDuration) + "\n\n" +
                FormatResource(session_text::kIconInfoPrompt, left, left) + "\n\n" +
                LoadString(session_text::kPriorScheduledReservation))
                   .c_str());
}

TEST_F(CAuthenticatedSubStateTest, ExtendRunsToTheNextReservationWhenAsked) {
  StartSession(3600, 3600);
  NextReservationAt(AfterStart(7000));
  // With true, the maximum runs to the next reservation's start at 7000. With false, it stays at
  // the reservation's 3600. Both calls switch the session to the extended sub-state.
  Session().Extend(true);
  EXPECT_EQ(InProgress().GetSubState(), &Extended());
  EXPECT_EQ(Reservation().mMaxDuration, 7000);

  StartSession(3600, 3600);
  Session().Extend(false);
  EXPECT_EQ(InProgress().GetSubState(), &Extended());
  EXPECT_EQ(Reservation().mMaxDuration, 3600);
}

}  // namespace
