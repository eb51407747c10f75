/*
 * Parameterized tests run each case once for the administrator and once for the librarian staff
 * sub-state. They check that a staff session is untimed, that the server can neither cancel nor
 * change it, that it is never saved for recovery, that it locks without limit, and that only the
 * librarian's session end is reported. They also check that a new scheduled reservation is
 * accepted only from the next midnight. StartStaffSession starts a session in the chosen sub-state
 * and clears the fake link's calls, so each check sees only the calls made after that point.
 * Separate NextMidnight cases pin the next midnight in zones where a day is 23 or 25 hours long,
 * or where clocks skip 00:00.
 */
#include "client/Sessions/SessionStates/SubStates/CStaffSubState.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionStates/SubStates/CAdminAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CLibrarianAuthenticatedSubState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Misc.h"
#include "tests/client/Reservations/ReservationsTestSupport.h"
#include "tests/client/Sessions/SessionStates/InProgressTestSupport.h"
#include "tests/support/local_time.h"

namespace {

using session_test::BroadcastCounter;
using session_test::InProgressTest;

// The test parameter; every TEST_P below runs once per value given at the instantiation.
enum class Staff { kAdministrator, kLibrarian };

const char* StaffText(Staff staff) {
  return staff == Staff::kAdministrator ? "Administrator" : "Librarian";
}
// Names each instantiation by its parameter, so test output reads "Staff/...Administrator" rather
// than a number.
std::string StaffName(const ::testing::TestParamInfo<Staff>& info) {
  return StaffText(info.param);
}
// GoogleTest finds this overload by argument-dependent lookup, so failure messages print the staff
// name instead of the enum's raw bytes.
void PrintTo(Staff staff, std::ostream* out) {
  *out << StaffText(staff);
}

class CStaffSubStateTest : public InProgressTest, public ::testing::WithParamInterface<Staff> {
 protected:
  bool IsAdministrator() const { return GetParam() == Staff::kAdministrator; }
  // Returns the sub-state object held by InProgress(), so the identity comparison with
  // GetSubState() later checks that the session never left it.
  CInProgressState& SubState() {
    if (IsAdministrator()) {
      return InProgress().GetAdminAuthenticatedSubState();
    }
    return InProgress().GetLibrarianAuthenticatedSubState();
  }
  // A staff member's session of the given booking, started now.
  // Calls made so far (the configuration's) are forgotten.
  void StartStaffSession() {
    // Booking and limit are both 3600 seconds; later checks that they stay 3600 show that a staff
    // session ignores them.
    StartSession(3600, 3600, &SubState());
    // Drops the configuration's calls, so an empty Calls() afterwards means the case under test
    // sent nothing.
    engine_.link.ClearCalls();
  }
};

TEST_P(CStaffSubStateTest, IsUntimedWhateverTheBooking) {
  StartStaffSession();
  BroadcastCounter notices(CSession::kReauthenticateBroadcast);
  // RunFor moves on by the difference from the stopwatch (from 3300 to 3600 it runs 300 seconds),
  // so elapsed time equals each mark, including ten times past the booking's end.
  for (const int32_t at : {0, 3300, 3600, 36000}) {
    SCOPED_TRACE(at);
    RunFor(at - Stopwatch());
    EXPECT_FALSE(Session().IsExpired());
    EXPECT_FALSE(Session().IsTimeLow());
    EXPECT_FALSE(Session().IsTimeCritical());
    EXPECT_FALSE(Session().IsExtended());
    EXPECT_FALSE(Session().IsStandalone());
    // No remaining span and a full percentage at every mark, even past 3600: the booking's length
    // never applies.
    EXPECT_EQ(WholeSeconds(SubState().GetRemainingSpan()), 0);
    EXPECT_EQ(Session().GetRemainingSpanPercentage(), 100);
    EXPECT_EQ(WholeSeconds(Session().GetElapsedSpan()), at);
  }
  EXPECT_EQ(Session().GetServerState(),
            IsAdministrator() ? kClientStateAdministrator : kClientStateLibrarian);
  EXPECT_EQ(Session().IsAdministratorSession(), IsAdministrator());
  EXPECT_EQ(Session().IsLibrarianSession(), !IsAdministrator());

  // The server's contact checks nothing and announces nothing.
  Session().ReAuthenticateOnServerContact();
  // No reauthentication notice is broadcast and the fake link records no call.
  EXPECT_EQ(notices.Count(), 0);
  EXPECT_TRUE(engine_.link.Calls().empty());
}

TEST_P(CStaffSubStateTest, TheServerCanNeitherCancelNorChangeIt) {
  StartStaffSession();
  RunFor(600);
  CString message;
  // Cancel fails with the cannot-be-found text, naming the user and this computer's short host
  // name.
  EXPECT_FALSE(Session().Cancel("patron1", message));
  EXPECT_STREQ(message.c_str(), FormatResource(session_text::kReservationCannotBeFound, "patron1",
                                               GetShortHostName())
                                    .c_str());
  EXPECT_FALSE(Session().ChangeDuration(60, "patron1", message));
  EXPECT_STREQ(message.c_str(),
               FormatResource(session_text::kUnableToAlterDuration, "patron1", "patron1").c_str());
  // Extend and QuotaChanged must not move the session out of its staff sub-state or touch either
  // duration.
  Session().Extend(true);
  Session().QuotaChanged("patron1");
  EXPECT_EQ(InProgress().GetSubState(), &SubState());
  EXPECT_EQ(Reservation().mDuration, 3600);
  EXPECT_EQ(Reservation().mMaxDuration, 3600);
  EXPECT_TRUE(engine_.link.Calls().empty());
}

TEST_P(CStaffSubStateTest, IsNeverSavedForRecovery) {
  StartStaffSession();
  RunFor(600);
  Session().Save();
  // Saving records no state name, unlike a stand-alone session, which saves as the recovered
  // state.
  EXPECT_TRUE(Data().GetSavedStateName().IsEmpty());
  // A restarted daemon finds no running session to bring back.
  CSessionData restarted(engine_.Collaborators());
  EXPECT_STRNE(restarted.GetSavedStateName().c_str(), CRecoveredSessionState::kName);
  EXPECT_TRUE(restarted.GetReservation().mLogonId.IsEmpty());
}

TEST_P(CStaffSubStateTest, ALockHasNoLimit) {
  StartStaffSession();
  CString message;
  EXPECT_TRUE(Session().GetInProgressState().Lock(message));
  EXPECT_TRUE(Data().IsLocked());
  // A length of -1 with a started lock clock; ten hours later the session is still not expired.
  EXPECT_EQ(Data().GetLockLength(), -1);
  EXPECT_TRUE(Data().GetLockTime().IsStarted());
  RunFor(36000);
  EXPECT_FALSE(Session().IsExpired());
}

TEST_P(CStaffSubStateTest, OnlyTheLibrariansSessionIsReported) {
  // SessionEnd is scripted to reply 0 for the librarian's report; the administrator's session must
  // make no such call at all.
  engine_.link.Respond(FakeServerLink::Operation::kSessionEnd,
                       FakeServerLink::Response::Reply("int32 0"));
  StartStaffSession();
  // 1859 seconds is 30 whole minutes and 59 seconds; the report's minutes field is expected as 30,
  // so the part minute is dropped.
  RunFor(1859);
  Session().Complete();

  // For either staff member the logon id is cleared and the historian keeps no transaction.
  EXPECT_TRUE(Reservation().mLogonId.IsEmpty());
  EXPECT_EQ(engine_.historian.GetTransactions().GetCount(), 0);
  const auto ends = engine_.link.CallsOf("SessionEnd");
  if (IsAdministrator()) {
    EXPECT_TRUE(ends.empty());
    return;
  }
  ASSERT_EQ(ends.size(), 1u);
  // logon id, password, server-authenticated, start, minutes, type, id,
  // express, resent, end type.
  const std::vector<std::string>& a = ends[0].arguments;
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a[0], "patron1");
  EXPECT_EQ(a[4], "30");
  EXPECT_EQ(a[6], "77");
  EXPECT_EQ(a[8], "false");
  EXPECT_EQ(a[9], "0");
}

// The midnight rule, in a zone whose days are 23 and 25 hours long at the
// changes of daylight-saving time (2026-03-08 and 2026-11-01).
TEST_P(CStaffSubStateTest, ANewScheduledReservationMustWaitForMidnight) {
  reservations_test::ScopedZone zone("America/New_York");
  struct Case {
    const char* what;
    reservations_test::Local now;
    reservations_test::Local start;
    bool accepted;
  };
  // Each pair puts a start one second (or half an hour) before a midnight against the midnight
  // itself; on the 25-hour day, a now in the repeated hour is still refused until the next day.
  const std::vector<Case> cases = {
      {"a second before midnight", {2026, 1, 5, 23, 59, 50}, {2026, 1, 5, 23, 59, 59}, false},
      {"at midnight", {2026, 1, 5, 23, 59, 50}, {2026, 1, 6, 0, 0, 0}, true},
      {"the 23-hour day's last second", {2026, 3, 8, 0, 30, 0}, {2026, 3, 8, 23, 59, 59}, false},
      {"the 23-hour day's midnight", {2026, 3, 8, 0, 30, 0}, {2026, 3, 9, 0, 0, 0}, true},
      {"before the 23-hour day", {2026, 3, 7, 23, 59, 50}, {2026, 3, 8, 0, 0, 0}, true},
      {"the 25-hour day's last hour", {2026, 11, 1, 0, 30, 0}, {2026, 11, 1, 23, 30, 0}, false},
      {"the 25-hour day's midnight", {2026, 11, 1, 0, 30, 0}, {2026, 11, 2, 0, 0, 0}, true},
      {"after the clocks went back", {2026, 11, 1, 1, 30, 0}, {2026, 11, 1, 23, 59, 59}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The wall clock is set first, so the session started next begins at this case's now.
    clock_->SetWallMicros(reservations_test::WallMicros(c.now));
    StartStaffSession();
    // Accepted exactly when the start is at or after the next midnight after now, as each pair of
    // cases shows.
    EXPECT_EQ(Session().OnScheduledReservation(CInProgressState::kNewScheduledReservation,
                                               reservations_test::Date(c.start)),
              c.accepted);
    // Staff sessions keep no limit from the schedule.
    EXPECT_EQ(Reservation().mDuration, 3600);
    EXPECT_EQ(Reservation().mMaxDuration, 3600);
  }
}

TEST_P(CStaffSubStateTest, EveryOtherActionIsAnsweredTrue) {
  StartStaffSession();
  const COleDateTime now = COleDateTime::GetCurrentTime();
  // Any action other than a new scheduled reservation, whether 0, the claims action or others, is
  // answered true and leaves the limit alone.
  for (const int32_t action : {0, CInProgressState::kScheduleClaims, 3, 8}) {
    SCOPED_TRACE(action);
    EXPECT_TRUE(Session().OnScheduledReservation(action, now));
  }
  EXPECT_EQ(Reservation().mMaxDuration, 3600);
}

// Runs every TEST_P of the fixture for both staff values, named by StaffName.
INSTANTIATE_TEST_SUITE_P(Staff,
                         CStaffSubStateTest,
                         ::testing::Values(Staff::kAdministrator, Staff::kLibrarian),
                         StaffName);

// The result must be 00:00 of the next calendar day, 24, 23 or 25 hours after today's 00:00, also
// across a year's end.
TEST(NextMidnightTest, IsTheNextCalendarDayInTheSystemZone) {
  reservations_test::ScopedZone zone("America/New_York");
  struct Case {
    reservations_test::Local now;
    reservations_test::Local midnight;
    int32_t hoursAfterLastMidnight;
  };
  const std::vector<Case> cases = {
      {{2026, 1, 5, 12, 0, 0}, {2026, 1, 6, 0, 0, 0}, 24},
      {{2026, 3, 8, 12, 0, 0}, {2026, 3, 9, 0, 0, 0}, 23},
      {{2026, 11, 1, 12, 0, 0}, {2026, 11, 2, 0, 0, 0}, 25},
      {{2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 0, 0, 0}, 24},
  };
  for (const Case& c : cases) {
    const COleDateTime midnight = CStaffSubState::NextMidnight(reservations_test::Date(c.now));
    EXPECT_EQ(midnight, reservations_test::Date(c.midnight));
    // Today's midnight, built from the date fields of now with the time zeroed.
    const COleDateTime last(c.now.year, c.now.month, c.now.day, 0, 0, 0);
    // For example, on the short day the two midnights are 23 × 3600 = 82800 seconds apart.
    EXPECT_EQ(WholeSeconds(midnight - last), c.hoursAfterLastMidnight * 3600);
  }
}

// In a zone whose clocks jump over 00:00 (Santiago, where 6 September 2026
// begins at 01:00) the next midnight is still the first instant of the next
// calendar day, whatever its wall time.
TEST(NextMidnightTest, IsTheFirstInstantOfTheNextDayWhereClocksSkipMidnight) {
  reservations_test::ScopedZone zone("America/Santiago");
  struct Case {
    reservations_test::Local now;
    reservations_test::Local midnight;
  };
  // From the day before the skip, even at its last second, the next midnight is 01:00 of the
  // skipped day; from that day, even at its first instant, it is the following 00:00.
  const std::vector<Case> cases = {
      {{2026, 9, 5, 12, 0, 0}, {2026, 9, 6, 1, 0, 0}},
      {{2026, 9, 5, 23, 59, 59}, {2026, 9, 6, 1, 0, 0}},
      {{2026, 9, 6, 1, 0, 0}, {2026, 9, 7, 0, 0, 0}},
      {{2026, 9, 6, 12, 0, 0}, {2026, 9, 7, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(reservations_test::DateText(c.now));
    const COleDateTime midnight = CStaffSubState::NextMidnight(reservations_test::Date(c.now));
    // Compares the formatted wall time as well as the value, so a result off by the skipped hour
    // shows as text.
    EXPECT_EQ(midnight.Format("%Y-%m-%d %H:%M:%S"),
              CString(reservations_test::DateText(c.midnight).c_str()));
    EXPECT_EQ(midnight, reservations_test::Date(c.midnight));
    // The first instant of its day: the day before ends one second earlier.
    const COleDateTime lastSecond(c.midnight.year, c.midnight.month, c.midnight.day - 1, 23, 59,
                                  59);
    // Only one second separates 23:59:59 from 01:00 on the skip day, because 00:00 to 00:59 never
    // occurs there.
    EXPECT_EQ(WholeSeconds(midnight - lastSecond), 1);
  }
}

}  // namespace
