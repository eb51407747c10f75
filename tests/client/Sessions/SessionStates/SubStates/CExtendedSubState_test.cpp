/*
 * Tests the extended sub-state through the session's calls, with the manual clock moved by RunFor.
 * StartExtended enters the state with a 3600-second duration and a caller-given maximum. While
 * extended, the remaining span and the percentage read 0 and time never expires the session. Only
 * the maximum counts, and the session turns critical 300 seconds before it. Cancelling, cancelling
 * the extension or changing the duration returns the session to the authenticated sub-state,
 * usually with the elapsed time plus the 300-second mark as its duration.
 */
#include "client/Sessions/SessionStates/SubStates/CExtendedSubState.h"

#include <gtest/gtest.h>

#include <string>

#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Misc.h"
#include "tests/client/Sessions/SessionStates/InProgressTestSupport.h"

namespace {

using session_test::BroadcastCounter;
using session_test::InProgressTest;

class CExtendedSubStateTest : public InProgressTest {
 protected:
  // A 3600-second session extended with the maximum |maxDuration|.
  void StartExtended(int32_t maxDuration) { StartSession(3600, maxDuration, &Extended()); }
};

TEST_F(CExtendedSubStateTest, ItRunsAgainstTheMaximumAndNeverExpiresByTime) {
  StartExtended(20000);
  RunFor(5000);
  EXPECT_TRUE(Session().IsExtended());
  EXPECT_EQ(Session().GetServerState(), kClientStateExtended);
  // Remaining time reads 0 while extended, yet time-low stays false.
  EXPECT_EQ(WholeSeconds(Session().GetRemainingSpan()), 0);
  EXPECT_EQ(Session().GetRemainingSpanPercentage(), 0);
  EXPECT_EQ(WholeSeconds(Session().GetElapsedSpan()), 5000);
  EXPECT_FALSE(Session().IsTimeLow());
  EXPECT_FALSE(Session().IsExpired());
  EXPECT_FALSE(Session().IsTimeCritical());

  // Time-critical once the maximum is within the mark.
  RunFor(20000 - 300 - 1 - 5000);
  EXPECT_FALSE(Session().IsTimeCritical());
  RunFor(1);
  EXPECT_TRUE(Session().IsTimeCritical());
  // At 20700 elapsed, the session is past the 20000 maximum and still not expired.
  RunFor(1000);
  EXPECT_FALSE(Session().IsExpired());
}

TEST_F(CExtendedSubStateTest, CancelExtensionLeavesTheCriticalMarkAsAnAuthenticatedSession) {
  StartExtended(20000);
  RunFor(4000);
  Session().CancelExtension();
  EXPECT_EQ(InProgress().GetSubState(), &Authenticated());
  // 4000 elapsed plus 300 gives 4300, so the session is time-critical as soon as it is
  // authenticated again.
  EXPECT_EQ(Reservation().mDuration, 4300);
  EXPECT_TRUE(Session().IsTimeCritical());
  EXPECT_FALSE(Session().IsExtended());
}

TEST_F(CExtendedSubStateTest, TheSessionUsersCancelEndsTheExtension) {
  StartExtended(20000);
  RunFor(4000);
  CString message;
  // A cancel by another user leaves the extension in place.
  EXPECT_FALSE(Session().Cancel("other", message));
  EXPECT_EQ(InProgress().GetSubState(), &Extended());
  EXPECT_FALSE(Session().Cancel("patron1", message));
  EXPECT_EQ(InProgress().GetSubState(), &Authenticated());
  EXPECT_EQ(Reservation().mDuration, 4300);
  EXPECT_STREQ(message.c_str(),
               (FormatResource(session_text::kInSessionReservationCancelled, "patron1", "patron1") +
                "  " + LoadString(session_text::kUserGivenSoftKickoff))
                   .c_str());
}

TEST_F(CExtendedSubStateTest, ADurationChangeMakesTheSessionAuthenticatedAgain) {
  StartExtended(20000);
  RunFor(800);
  BroadcastCounter notices(kReauthenticateBroadcast);
  CString message;
  // The requested 600 is less than the 800 elapsed, so the duration becomes 800+300=1100 with one
  // broadcast, and the call returns false.
  EXPECT_FALSE(Session().ChangeDuration(600, "patron1", message));
  EXPECT_EQ(Reservation().mDuration, 1100);
  EXPECT_EQ(InProgress().GetSubState(), &Authenticated());
  EXPECT_EQ(notices.Count(), 1);
  EXPECT_STREQ(Data().GetSavedStateName().c_str(), CRecoveredSessionState::kName);

  StartExtended(20000);
  RunFor(800);
  EXPECT_TRUE(Session().ChangeDuration(0, "patron1", message));
  EXPECT_TRUE(message.IsEmpty());
  // Zero gives the 800 elapsed and immediate expiry. The counter from the first half stays at 1,
  // so this change sent no broadcast.
  EXPECT_EQ(Reservation().mDuration, 800);
  EXPECT_EQ(InProgress().GetSubState(), &Authenticated());
  EXPECT_TRUE(Session().IsExpired());
  EXPECT_EQ(notices.Count(), 1);
}

TEST_F(CExtendedSubStateTest, AnAcceptedLongerDurationAllowsAnotherExtension) {
  StartExtended(20000);
  RunFor(4000);
  // The flag is set beforehand so the test can see an accepted longer duration clear it.
  Data().SetFlag();
  CString message;
  EXPECT_TRUE(Session().ChangeDuration(7200, "patron1", message));
  EXPECT_EQ(Reservation().mDuration, 7200);
  EXPECT_FALSE(Data().IsFlagSet());
  EXPECT_EQ(InProgress().GetSubState(), &Authenticated());
}

TEST_F(CExtendedSubStateTest, ALockIsAlwaysRefused) {
  StartExtended(20000);
  CString message;
  // The lock is refused even with the whole 20000-second maximum still ahead.
  EXPECT_FALSE(InProgress().Lock(message));
  EXPECT_STREQ(message.c_str(), LoadString(session_text::kInsufficientTimeForLock).c_str());
  EXPECT_FALSE(Data().IsLocked());
}

TEST_F(CExtendedSubStateTest, ANewScheduledReservationMustLeaveTheCriticalMark) {
  StartExtended(20000);
  RunFor(4000);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  // At 4000 elapsed, a reservation 269 seconds ahead is refused and the 20000 maximum stays. One
  // 270 seconds ahead is accepted, making the maximum 4270, which is already inside the critical
  // mark.
  EXPECT_FALSE(Session().OnScheduledReservation(1, now + COleDateTimeSpan(0, 0, 0, 269)));
  EXPECT_EQ(Reservation().mMaxDuration, 20000);
  EXPECT_TRUE(Session().OnScheduledReservation(1, now + COleDateTimeSpan(0, 0, 0, 270)));
  EXPECT_EQ(Reservation().mMaxDuration, 4270);
  EXPECT_TRUE(Session().IsTimeCritical());
}

TEST_F(CExtendedSubStateTest, TheScheduleClaimingTheComputerEndsTheSession) {
  StartExtended(20000);
  RunFor(4000);
  CReservation next;
  // This puts the next reservation 200 seconds ahead of the 4000 elapsed, inside the mark. The
  // maximum then becomes 4000+300=4300 and the flag is set.
  next.mStartTime = Reservation().mStartTime + COleDateTimeSpan(0, 0, 0, 4200);
  engine_.reservations.SetNextReservation(next);
  BroadcastCounter notices(kReauthenticateBroadcast);
  EXPECT_TRUE(Session().OnScheduledReservation(2, COleDateTime::GetCurrentTime()));
  EXPECT_EQ(Reservation().mMaxDuration, 4300);
  EXPECT_TRUE(Data().IsFlagSet());
  EXPECT_EQ(notices.Count(), 1);
}

}  // namespace
