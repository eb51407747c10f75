/*
 * Tests how CChangeDuration turns a running session and a reason into a new duration, a reason
 * code, a user message and an accepted flag. The fixture builds an in-progress session, then
 * shapes the limits each reason reads: the access periods' closing time, the next planned
 * reservation and the lock's length and running time. The table test puts the stopwatch at second
 * 600 with the lock timer started at 500. The later tests cover a lock that has run out, a plain
 * request, no limit at all, and the prompt and reason texts built from a change.
 */
#include "client/Sessions/CChangeDuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/Configuration/FormatDuration.h"
#include "client/Sessions/SessionTexts.h"
#include "library/hx/Misc.h"
#include "tests/client/Sessions/SessionStates/InProgressTestSupport.h"

namespace {

using session_test::InProgressTest;

// The text of |id| formatted with the words for |seconds| twice.
std::string WithDuration(uint32_t id, int32_t seconds) {
  // The same words fill both of the resource's placeholders, matching how the expected truncation
  // texts are built.
  const CString words = FormatDuration(seconds);
  return FormatResource(id, words, words).c_str();
}

std::string Text(uint32_t id) {
  return LoadString(id).c_str();
}

class CChangeDurationTest : public InProgressTest {
 protected:
  // The computer closes |seconds| after the session's start (today).
  void CloseAfter(int32_t seconds) {
    const COleDateTime start = Reservation().mStartTime;
    // Minutes since midnight, because access periods are given in minutes; for a start at 8:15
    // this is 495.
    const int32_t minute = start.GetHour() * 60 + start.GetMinute();
    // Only whole minutes can be expressed as an access period, so a start or offset with seconds
    // would give a wrong closing time.
    ASSERT_EQ(start.GetSecond(), 0);
    ASSERT_EQ(seconds % 60, 0);
    // One period on the start's weekday, from midnight up to the closing minute; 495 + 5400 / 60
    // closes at minute 585, 9:45.
    engine_.SetAccessPeriods({{start.GetDayOfWeek(), 0, minute + seconds / 60}});
  }
  // The next planned reservation starts |seconds| after the session's start.
  void NextReservationAfter(int32_t seconds) {
    CReservation next;
    next.mStartTime = Reservation().mStartTime + COleDateTimeSpan(0, 0, 0, seconds);
    engine_.reservations.SetNextReservation(next);
  }
};

// Each rule at stopwatch second 600 of a 3600-second session, with the
// default critical mark of 300 seconds.
TEST_F(CChangeDurationTest, EachReasonGivesItsDurationAndText) {
  struct Case {
    const char* name;
    int32_t reason;
    int32_t duration_before;  // the reservation's duration
    int32_t lock_length;      // 0: not locked
    int32_t close_after;      // 0: open all day
    int32_t next_after;       // 0: no planned reservation
    int32_t duration;
    std::string message;
  };
  // Each case compares the computed duration with the session's own: a computed duration below it
  // gives a "truncated" text with the new duration, and an equal or greater one gives a "not
  // changed" text.
  const std::vector<Case> cases = {
      {"time-critical keeps the duration", CChangeDuration::kTimeCritical, 3600, 0, 0, 0, 3600,
       Text(session_text::kCannotReduceDurationTimeCritical)},
      // 600 elapsed + (400 - 100) of the lock still to run + 30.
      {"a lock within the duration", CChangeDuration::kLocked, 3600, 400, 0, 0, 930,
       Text(session_text::kDurationNotChangedLocked)},
      {"a lock past the duration", CChangeDuration::kLocked, 700, 400, 0, 0, 930,
       WithDuration(session_text::kDurationTruncatedLocked, 930)},
      {"too short", CChangeDuration::kTooShort, 3600, 0, 0, 0, 900,
       Text(session_text::kRequestedDurationTooShort) + "  " +
           Text(session_text::kUserGivenSoftKickoff)},
      {"the access period cuts", CChangeDuration::kAccessPeriod, 3600, 0, 5400, 0, 5400,
       WithDuration(session_text::kDurationTruncatedAccess, 5400)},
      {"the access period is the duration", CChangeDuration::kAccessPeriod, 5400, 0, 5400, 0, 5400,
       Text(session_text::kDurationNotChangedAccess)},
      {"the next reservation cuts", CChangeDuration::kNextReservation, 3600, 0, 0, 4000, 4000,
       WithDuration(session_text::kDurationTruncatedScheduled, 4000)},
      {"the next reservation is the duration", CChangeDuration::kNextReservation, 4000, 0, 0, 4000,
       4000, Text(session_text::kDurationNotChangedScheduled)},
      {"an unknown reason", 9, 3600, 0, 0, 0, 0, ""},
      {"the request is made only from a duration", CChangeDuration::kRequested, 3600, 0, 0, 0, 0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a fresh session, and the access periods and next reservation are reset, so
    // no limit carries over from the previous case.
    StartSession(c.duration_before);
    if (c.close_after != 0) {
      CloseAfter(c.close_after);
    } else {
      engine_.SetAccessPeriods(session_test::AlwaysOpen());
    }
    engine_.reservations.ClearNextReservation();
    if (c.next_after != 0) {
      NextReservationAfter(c.next_after);
    }
    Data().SetLocked(c.lock_length != 0);
    Data().SetLockLength(c.lock_length);
    // 500 seconds before the lock timer starts and 100 after it: the stopwatch reads 600, and 100
    // seconds of the lock have run.
    RunFor(500);
    Data().GetLockTime().Start();
    RunFor(100);

    const CChangeDuration change(Data(), c.reason);
    EXPECT_EQ(change.GetDuration(), c.duration);
    EXPECT_EQ(change.GetReason(), c.reason);
    EXPECT_EQ(std::string(change.GetMessage().c_str()), c.message);
    EXPECT_FALSE(change.IsAccepted());
  }
}

TEST_F(CChangeDurationTest, ALockThatHasRunOutCountsNoLockTime) {
  StartSession(3600);
  Data().SetLocked(true);
  Data().SetLockLength(60);
  Data().GetLockTime().Start();
  RunFor(600);
  // The lock's 60 seconds are over after 600, so the lock adds 0 rather than a negative amount:
  // 600 + 0 + 30 = 630.
  EXPECT_EQ(CChangeDuration(Data(), CChangeDuration::kLocked).GetDuration(), 600 + 0 + 30);
}

TEST_F(CChangeDurationTest, TheRequestIsAcceptedWithoutText) {
  const CChangeDuration change(1234);
  EXPECT_EQ(change.GetDuration(), 1234);
  EXPECT_EQ(change.GetReason(), CChangeDuration::kRequested);
  EXPECT_TRUE(change.GetMessage().IsEmpty());
  EXPECT_TRUE(change.IsAccepted());
}

TEST_F(CChangeDurationTest, TheAccessPeriodNeverClosingYieldsTheLargestDuration) {
  StartSession(3600);
  // With neither a closing time nor a next reservation, both reasons give the largest int32 value
  // instead of a cut.
  EXPECT_EQ(CChangeDuration(Data(), CChangeDuration::kAccessPeriod).GetDuration(), 2147483647);
  EXPECT_EQ(CChangeDuration(Data(), CChangeDuration::kNextReservation).GetDuration(), 2147483647);
}

TEST_F(CChangeDurationTest, ThePromptTellsTheNewDurationAndTheTimeLeft) {
  StartSession(5400);
  RunFor(1000);
  const CString newDuration = FormatDuration(5400);
  // Time left is the session's 5400 seconds minus the 1000 that have run.
  const CString left = FormatDuration(4400);
  const CChangeDuration cut(Data(), CChangeDuration::kAccessPeriod);
  EXPECT_STREQ(CChangeDuration::GetMessagePrompt(cut, Data()).c_str(),
               FormatResource(session_text::kChangeDurationReducedPrompt,
                              FormatDuration(cut.GetDuration()), left)
                   .c_str());
  EXPECT_STREQ(
      CChangeDuration::GetMessagePrompt(CChangeDuration(5400), Data()).c_str(),
      FormatResource(session_text::kChangeDurationMessagePrompt, newDuration, left).c_str());
}

TEST_F(CChangeDurationTest, TheReasonTextNamesTheClosingOrTheNextStart) {
  StartSession(3600);
  const CChangeDuration access(5400);
  EXPECT_TRUE(CChangeDuration::GetReasonText(access, Data()).IsEmpty());

  // Open all day: no closing time to name.
  const CChangeDuration openAllDay(Data(), CChangeDuration::kAccessPeriod);
  EXPECT_TRUE(CChangeDuration::GetReasonText(openAllDay, Data()).IsEmpty());

  CloseAfter(5400);
  const COleDateTime closing = Reservation().mStartTime + COleDateTimeSpan(0, 0, 0, 5400);
  const CString closingText = closing.Format("%#I:%M %p");
  EXPECT_STREQ(
      CChangeDuration::GetReasonText(CChangeDuration(Data(), CChangeDuration::kAccessPeriod),
                                     Data())
          .c_str(),
      FormatResource(session_text::kReasonSessionReducedAccess, closingText, closingText).c_str());

  // Built before any next reservation is set; its reason text changes once one is set, which shows
  // the text is read from the session data when it is asked for, not stored in the change.
  const CChangeDuration scheduled(Data(), CChangeDuration::kNextReservation);
  EXPECT_TRUE(CChangeDuration::GetReasonText(scheduled, Data()).IsEmpty());
  NextReservationAfter(4000);
  const CString startText =
      (Reservation().mStartTime + COleDateTimeSpan(0, 0, 0, 4000)).Format("%#I:%M %p");
  EXPECT_STREQ(
      CChangeDuration::GetReasonText(scheduled, Data()).c_str(),
      FormatResource(session_text::kReasonSessionReducedScheduled, startText, startText).c_str());
}

}  // namespace
