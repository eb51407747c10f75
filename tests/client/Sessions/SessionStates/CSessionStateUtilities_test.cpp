/*
 * These tests drive CSessionStateUtilities through a fake Engine with a manual clock: the maximum
 * session duration and why it ends, the quota, usage, express-user and active-session checks with
 * the texts they leave behind, the four-digit express password, and the reading of the server's
 * user information into a reservation. Each test builds reservations that start at kStart with
 * Reservation(), sets the engine's access periods and next planned reservation, and then calls the
 * utility on the session data that data() reaches through a session the engine makes. Table-driven
 * cases run in turn on one engine, so every input a case relies on is set again for that case.
 */
#include "client/Sessions/SessionStates/CSessionStateUtilities.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/SessionTexts.h"
#include "library/RaveloCom/CClientConfig.h"
#include "library/hx/Misc.h"
#include "platform/time/clock.h"
#include "tests/client/Sessions/SessionTestSupport.h"

namespace {

using session_test::Engine;
using session_test::Period;

// The access-period day number for kStart's weekday, in a numbering where Sunday is 1, so the
// periods below apply on the day the reservations start.
constexpr int32_t kMonday = 2;
// The seconds value GetMaximumDuration reports together with kNoLimit, when nothing bounds the
// session.
constexpr int32_t kUnlimited = DurationLimit::kUnlimitedSeconds;
// Reservations start on Monday 2026-01-05 at 10:00 local time.
const COleDateTime kStart(2026, 1, 5, 10, 0, 0);

// Builds a reservation starting at kStart; quota and duration are seconds, and a quota of -1 means
// no quota limit, as the cases below rely on.
CReservation Reservation(CReservation::ReservationType type,
                         int32_t quota,
                         bool priority,
                         int32_t duration) {
  CReservation r;
  r.mType = type;
  r.mStartTime = kStart;
  r.mQuota = quota;
  r.mPriority = priority;
  r.mDuration = duration;
  return r;
}

class CSessionStateUtilitiesTest : public ::testing::Test {
 protected:
  // Each test gets the cache folder before its body makes a session through the engine.
  void SetUp() override { session_test::MakeCacheFolder(); }

  // The next planned reservation |seconds| after the start; none for
  // nullopt.
  void PlanNext(std::optional<int32_t> seconds) {
    // A case with no next reservation must clear it, since the cases share one engine and an
    // earlier case's reservation would otherwise still cut the duration short.
    if (!seconds) {
      engine_.reservations.ClearNextReservation();
      return;
    }
    CReservation next;
    next.mType = CReservation::kScheduledReservation;
    // COleDateTimeSpan takes days, hours, minutes and seconds, so 600 puts the next reservation at
    // 10:10, 600 s after kStart.
    next.mStartTime = kStart + COleDateTimeSpan(0, 0, 0, *seconds);
    engine_.reservations.SetNextReservation(next);
  }

  platform::ScopedManualClock clock_;
  Engine engine_;
  // The utilities read the access periods, the next reservation and the configuration through this
  // session data.
  CSessionData& data() { return engine_.MakeSession().GetSessionDataForTesting(); }
};

TEST_F(CSessionStateUtilitiesTest, TheMaximumDurationIsTheNearestLimitAndItsReason) {
  // Periods are {day, start minute, end minute}: 540 to 660 is 9:00 to 11:00, so a session
  // starting at 10:00 has 3600 s before the close; 630 is 10:30, or 1800 s; 720 to 780 opens at
  // noon, so at 10:00 no period is open and the limit is 0.
  const std::vector<Period> closesAt11 = {{kMonday, 540, 660}};    // 3600 s after the start
  const std::vector<Period> closesAt1030 = {{kMonday, 540, 630}};  // 1800 s
  const std::vector<Period> opensLater = {{kMonday, 720, 780}};    // closed at the start
  struct Case {
    const char* name;
    CReservation reservation;
    std::vector<Period> periods;
    std::optional<int32_t> next;
    DurationLimit expected;
  };
  // The rules the table fixes: the smallest limit wins; on a tie a planned reservation beats both
  // the close and the quota, and the close beats the quota; a priority user's quota limit is the
  // larger of duration and quota (max(2700, 1800) = 2700, still reported as kQuota); a block
  // reservation ignores the close and the quota but still stops at the next planned reservation.
  const Case cases[] = {
      {"quota before the close",
       Reservation(CReservation::kImmediateReservation, 1800, false, 3600),
       closesAt11,
       std::nullopt,
       {DurationLimit::kQuota, 1800}},
      {"a priority user gets the larger of duration and quota",
       Reservation(CReservation::kImmediateReservation, 1800, true, 2700),
       closesAt11,
       std::nullopt,
       {DurationLimit::kQuota, 2700}},
      {"an unlimited quota leaves the close",
       Reservation(CReservation::kQueuedReservation, -1, false, 3600),
       closesAt11,
       std::nullopt,
       {DurationLimit::kAccessPeriod, 3600}},
      {"the next planned reservation first",
       Reservation(CReservation::kImmediateReservation, -1, false, 3600),
       closesAt11,
       600,
       {DurationLimit::kPlannedReservation, 600}},
      {"nothing limits",
       Reservation(CReservation::kImmediateReservation, -1, false, 3600),
       session_test::AlwaysOpen(),
       std::nullopt,
       {DurationLimit::kNoLimit, kUnlimited}},
      {"no period open at the start",
       Reservation(CReservation::kImmediateReservation, -1, false, 3600),
       opensLater,
       std::nullopt,
       {DurationLimit::kAccessPeriod, 0}},
      {"access period and quota tie: the access period",
       Reservation(CReservation::kImmediateReservation, 1800, false, 3600),
       closesAt1030,
       std::nullopt,
       {DurationLimit::kAccessPeriod, 1800}},
      {"a planned reservation ties both: the planned reservation",
       Reservation(CReservation::kImmediateReservation, 1800, false, 3600),
       closesAt1030,
       1800,
       {DurationLimit::kPlannedReservation, 1800}},
      {"quota and planned reservation tie: the planned reservation",
       Reservation(CReservation::kImmediateReservation, 600, false, 3600),
       closesAt11,
       600,
       {DurationLimit::kPlannedReservation, 600}},
      {"a block reservation ignores close and quota",
       Reservation(CReservation::kBlockReservation, 60, false, 3600),
       closesAt1030,
       std::nullopt,
       {DurationLimit::kNoLimit, kUnlimited}},
      {"a block reservation stops at the next planned one",
       Reservation(CReservation::kBlockReservation, 60, false, 3600),
       closesAt1030,
       5400,
       {DurationLimit::kPlannedReservation, 5400}},
  };
  // Both inputs are set again for every case, so no case inherits the periods or the planned
  // reservation of the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.SetAccessPeriods(c.periods);
    PlanNext(c.next);
    EXPECT_EQ(CSessionStateUtilities::GetMaximumDuration(c.reservation, data()), c.expected);
  }
}

// The next planned reservation is looked up from the reservation's own start, not from the clock's
// current time.
TEST_F(CSessionStateUtilitiesTest, TheNextReservationIsLookedUpFromTheReservationsStart) {
  engine_.SetAccessPeriods(session_test::AlwaysOpen());
  CSessionStateUtilities::GetMaximumDuration(
      Reservation(CReservation::kImmediateReservation, -1, false, 60), data());
  // LookupTimes records the from-time of each lookup, so a single entry also shows that
  // GetMaximumDuration looks up only once.
  const std::vector<COleDateTime> froms = engine_.reservations.LookupTimes();
  ASSERT_EQ(froms.size(), 1u);
  EXPECT_TRUE(froms[0] == kStart);
}

// CheckQuota passes for an unlimited (-1) or positive quota; with no sessions left the sessions
// text is reported even when the minutes are also used up, as the last case shows.
TEST_F(CSessionStateUtilitiesTest, CheckQuotaNamesWhatIsUsedUp) {
  struct Case {
    int32_t quota;
    bool sessions_left;
    bool passes;
    uint32_t text;  // 0: no text
  };
  const Case cases[] = {
      {-1, true, true, 0},
      {600, true, true, 0},
      {0, true, false, session_text::kUserHasNoQuotaMinutes},
      {600, false, false, session_text::kUserHasNoQuotaSessions},
      {0, false, false, session_text::kUserHasNoQuotaSessions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.quota << (c.sessions_left ? " with" : " without") << " sessions left");
    // Starting from a non-empty text shows that CheckQuota sets the message in every case,
    // clearing it when the quota passes.
    CString message("stale");
    EXPECT_EQ(CSessionStateUtilities::CheckQuota(c.quota, c.sessions_left, message), c.passes);
    EXPECT_STREQ(message.c_str(), c.text == 0 ? "" : LoadString(c.text).c_str());
  }
}

// CheckUsage lets a priority user through whatever the quota and permissions; otherwise used-up
// minutes are reported as the cannot-use-machine text followed by the minutes text, a missing
// group or type permission names the computer's group or type twice, and a queued reservation
// needs no type permission.
TEST_F(CSessionStateUtilitiesTest, CheckUsageAndPermissions) {
  config_test::ConfigReply config;
  config.group_name = "Adults";
  config.type_name = "Public Internet";
  // The configured group and type names are what the refusal texts format into, so they must match
  // the group and type strings below.
  engine_.Configure(config);
  const CString group("Adults");
  const CString type("Public Internet");

  auto patron = [](bool priority, int32_t quota, bool group_ok, bool type_ok,
                   CReservation::ReservationType kind) {
    CReservation r = Reservation(kind, quota, priority, 3600);
    r.mGroupPermission = group_ok;
    r.mTypePermission = type_ok;
    return r;
  };
  struct Case {
    const char* name;
    CReservation reservation;
    bool passes;
    CString message;
  };
  const Case cases[] = {
      {"priority passes everything",
       patron(true, 0, false, false, CReservation::kImmediateReservation), true, ""},
      {"no minutes left", patron(false, 0, true, true, CReservation::kImmediateReservation), false,
       LoadString(session_text::kCannotUseMachine) +
           LoadString(session_text::kUserHasNoQuotaMinutes)},
      {"not this computer's group",
       patron(false, 600, false, true, CReservation::kImmediateReservation), false,
       FormatResource(session_text::kUserPcGroupNotAllowed, group, group)},
      {"not this computer's type",
       patron(false, 600, true, false, CReservation::kScheduledReservation), false,
       FormatResource(session_text::kUserPcTypeNotAllowed, type, type)},
      {"a queued patron needs no type permission",
       patron(false, 600, true, false, CReservation::kQueuedReservation), true, ""},
      {"allowed", patron(false, -1, true, true, CReservation::kImmediateReservation), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CString message;
    EXPECT_EQ(CSessionStateUtilities::CheckUsage(c.reservation, engine_.configuration, message),
              c.passes);
    EXPECT_STREQ(message.c_str(), c.message.c_str());
  }
}

// With express log-ons not allowed, only an express user on an immediate reservation is refused;
// with them allowed, a user who is not express is refused on immediate and queued reservations;
// scheduled and block reservations pass either way.
TEST_F(CSessionStateUtilitiesTest, CheckExpressUserByConfigurationReservationAndUser) {
  struct Case {
    bool allowed;
    CReservation::ReservationType type;
    bool express;
    bool passes;
    uint32_t text;
  };
  const Case cases[] = {
      {false, CReservation::kImmediateReservation, true, false,
       session_text::kExpressUserNotAllowed},
      {false, CReservation::kImmediateReservation, false, true, 0},
      {false, CReservation::kScheduledReservation, true, true, 0},
      {false, CReservation::kBlockReservation, true, true, 0},
      {true, CReservation::kImmediateReservation, true, true, 0},
      {true, CReservation::kScheduledReservation, false, true, 0},
      {true, CReservation::kBlockReservation, false, true, 0},
      {true, CReservation::kImmediateReservation, false, false, session_text::kNotAnExpressUser},
      {true, CReservation::kQueuedReservation, false, false, session_text::kNotAnExpressUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "allowed " << c.allowed << ", type " << c.type << ", express " << c.express);
    config_test::ConfigReply config;
    // The assertion that follows confirms that the flag reached the configuration, so a failing
    // case points at CheckExpressUser rather than at the set-up.
    config.config_flags = c.allowed ? HXComRVClient::CClientConfig::kExpressLogonAllowed : 0;
    engine_.Configure(config);
    ASSERT_EQ(engine_.configuration.GetClientConfiguration().IsExpressLogonAllowed(), c.allowed);
    CReservation r = Reservation(c.type, -1, false, 60);
    r.mExpress = c.express;
    CString message;
    EXPECT_EQ(CSessionStateUtilities::CheckExpressUser(r, engine_.configuration, message),
              c.passes);
    EXPECT_STREQ(message.c_str(), c.text == 0 ? "" : LoadString(c.text).c_str());
  }
}

// CheckActiveSession ignores the active session of a block reservation on the guest account;
// otherwise an active session is reported with its text formatted twice, and it is reported ahead
// of a queued reservation, since the active case also has queued seconds.
TEST_F(CSessionStateUtilitiesTest, CheckActiveSession) {
  CReservation guest = Reservation(CReservation::kBlockReservation, -1, false, 60);
  guest.mUseGuestAccount = true;
  guest.mHasActiveSession = true;
  CReservation active = Reservation(CReservation::kImmediateReservation, -1, false, 60);
  active.mHasActiveSession = true;
  active.mActiveSessionText = "Branch: PC-7";
  active.mQueuedReservationSeconds = 600;
  CReservation queued = Reservation(CReservation::kImmediateReservation, -1, false, 60);
  queued.mQueuedReservationSeconds = 600;
  const CReservation free = Reservation(CReservation::kImmediateReservation, -1, false, 60);
  const CString activeText("Branch: PC-7");

  struct Case {
    const char* name;
    CReservation reservation;
    bool has;
    CString message;
  };
  const Case cases[] = {
      {"a block reservation on the guest account", guest, false, ""},
      {"another active session", active, true,
       FormatResource(session_text::kUserHasActiveSession, activeText, activeText)},
      {"waiting in the queue", queued, true, LoadString(session_text::kUserHasQueuedReservation)},
      {"neither", free, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CString message;
    EXPECT_EQ(CSessionStateUtilities::CheckActiveSession(c.reservation, message), c.has);
    EXPECT_STREQ(message.c_str(), c.message.c_str());
  }
}

// 200 passwords must each be exactly four decimal digits; with 10000 possible values a uniform
// source repeats only a few times, so more than 150 distinct values leaves wide slack.
TEST_F(CSessionStateUtilitiesTest, ExpressPasswordsAreFourDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string password = CSessionStateUtilities::GenerateExpressPassword().c_str();
    ASSERT_EQ(password.size(), 4u) << password;
    ASSERT_EQ(password.find_first_not_of("0123456789"), std::string::npos) << password;
    seen.insert(password);
  }
  // 200 draws from 10000 values: a repeating or constant source shows here.
  EXPECT_GT(seen.size(), 150u);
}

}  // namespace

namespace {

using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;

// A "getuserinfo" reply: the user's fields, a reservation record the
// utilities do not read, and the quotas (|max_minutes| and |max_sessions|
// -1 for none; 30 minutes and one session finished, one session of 10
// minutes active, 20 minutes scheduled, 15 minutes queued).
std::string UserInfoReply(int32_t max_minutes, int32_t max_sessions) {
  // In this reply the maximum sessions come before the maximum minutes, the reverse of the
  // function's parameters.
  return "int32 0\n"
         "string Patricia; string Reader; string Pat; string info; string start.sh\n"
         "string net1; string netpw\n"
         "uint8 1; uint8 0; int32 3; uint8 1\n"
         "int32 1; string \"no reservation\"\n"
         "int32 0; int32 0; int32 1; int32 30; int32 1; int32 10\n"
         "int32 " +
         std::to_string(max_sessions) + "; int32 " + std::to_string(max_minutes) +
         "\n"
         "int32 15; int32 0; int32 20; string t1; int32 0; string PC-7; string Branch\n"
         "int32 0; int32 0\n";
}

// The reservation these tests start from has the logon id Patron1 and a quota of 1800 s, which the
// failure cases expect to find unchanged.
class UserInformationTest : public CSessionStateUtilitiesTest {
 protected:
  CReservation Patron() {
    CReservation r = Reservation(CReservation::kImmediateReservation, 1800, false, 3600);
    r.mLogonId = "Patron1";
    return r;
  }
};

TEST_F(UserInformationTest, TheServersAnswerFillsTheReservation) {
  engine_.link.Respond(Op::kGetUserInformation, Response::Reply(UserInfoReply(120, 5)));
  CReservation r = Patron();
  // The last argument is added to the computed quota in seconds, as the 30 s in the expected quota
  // below shows.
  ASSERT_TRUE(CSessionStateUtilities::GetUserInfoAndEnvironment(r, engine_.link, false, 30));

  const auto calls = engine_.link.CallsOf("GetUserInformation");
  ASSERT_EQ(calls.size(), 1u);
  // The server is asked with the logon id and the reservation's start, kStart written as text.
  EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"Patron1", "2026-01-05 10:00:00"}));
  EXPECT_STREQ(r.mFirstName.c_str(), "Patricia");
  EXPECT_STREQ(r.mLastName.c_str(), "Reader");
  EXPECT_STREQ(r.mAlias.c_str(), "Pat");
  EXPECT_STREQ(r.mUserInfoText.c_str(), "info");
  EXPECT_STREQ(r.mStartupFile.c_str(), "start.sh");
  EXPECT_STREQ(r.mNetworkLogonId.c_str(), "net1");
  EXPECT_STREQ(r.mNetworkPassword.c_str(), "netpw");
  EXPECT_TRUE(r.mGroupPermission);
  EXPECT_FALSE(r.mTypePermission);
  EXPECT_TRUE(r.mExpress);
  // 120 minutes less 30 finished, 10 active and 20 scheduled, plus 30 s.
  EXPECT_EQ(r.mQuota, 60 * 60 + 30);
  // Five sessions allowed, with one finished and one active, leaves sessions to use.
  EXPECT_TRUE(r.mSessionsLeft);
  EXPECT_TRUE(r.mHasActiveSession);
  EXPECT_STREQ(r.mActiveSessionText.c_str(), "Branch: PC-7");
  // The 15 queued minutes come back as seconds.
  EXPECT_EQ(r.mQueuedReservationSeconds, 15 * 60);
}

TEST_F(UserInformationTest, UnlimitedMinutesAndKeptSessions) {
  // Two sessions allowed, both used: none left unless they are kept.
  engine_.link.Respond(Op::kGetUserInformation, Response::Reply(UserInfoReply(-1, 2)));
  CReservation r = Patron();
  ASSERT_TRUE(CSessionStateUtilities::GetUserInfoAndEnvironment(r, engine_.link, false, 30));
  EXPECT_EQ(r.mQuota, -1);
  EXPECT_FALSE(r.mSessionsLeft);
  // Passing true for the third argument keeps the sessions, so the used-up count no longer clears
  // mSessionsLeft.
  ASSERT_TRUE(CSessionStateUtilities::GetUserInfoAndEnvironment(r, engine_.link, true, 30));
  EXPECT_TRUE(r.mSessionsLeft);
}

TEST_F(UserInformationTest, AStatusOrAFailureLeavesTheReservationAsItWas) {
  const CString before = Patron().mFirstName;
  struct Case {
    const char* name;
    Response response;
    bool logged;  // an exchange that failed is logged; a status is an answer
  };
  // Each case gives its response only once, so a later case never sees an earlier case's answer; a
  // status is an answer and is not logged, while a lost connection or a time-out is.
  const Case cases[] = {{"a status", Response::Status(570, "Unknown user."), false},
                        {"no connection", Response::NoConnection(), true},
                        {"a time-out", Response::Timeout(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::LogCapture log;
    engine_.link.RespondOnce(Op::kGetUserInformation, c.response);
    CReservation r = Patron();
    EXPECT_FALSE(CSessionStateUtilities::GetUserInfoAndEnvironment(r, engine_.link, false, 0));
    // A failed call leaves the quota of 1800 and the name fields as they were, so nothing
    // half-parsed reaches the reservation.
    EXPECT_EQ(r.mQuota, 1800);
    EXPECT_STREQ(r.mFirstName.c_str(), before.c_str());
    EXPECT_EQ(log.Contains("CUserAuthenticationSessionState::GetUserInfoAndEnvironment - Failed to "
                           "get user info."),
              c.logged);
  }
}

// QuotaChanged reloads the user information only when the named user is the session's user,
// comparing the logon ids without regard to case ("PATRON1" matches "Patron1"), and then
// recomputes the running session's maximum duration from the new quota.
TEST_F(UserInformationTest, AChangedQuotaRecomputesTheRunningSessionsLimit) {
  engine_.SetAccessPeriods(session_test::AlwaysOpen());
  engine_.link.Respond(Op::kGetUserInformation, Response::Reply(UserInfoReply(120, 5)));
  CSessionData& session = data();
  session.SetReservation(Patron());

  CSessionStateUtilities::QuotaChanged("someone", session, engine_.link);
  // A change for another user makes no server call and leaves the quota at 1800.
  EXPECT_TRUE(engine_.link.CallsOf("GetUserInformation").empty());
  EXPECT_EQ(session.GetReservation().mQuota, 1800);

  CSessionStateUtilities::QuotaChanged("PATRON1", session, engine_.link);
  EXPECT_EQ(engine_.link.CallsOf("GetUserInformation").size(), 1u);
  // 120 minutes less 30 finished, 10 active and 20 scheduled gives 3600 s; with the access periods
  // always open and nothing planned, the maximum duration becomes 3600 too.
  EXPECT_EQ(session.GetReservation().mQuota, 3600);
  EXPECT_EQ(session.GetReservation().mMaxDuration, 3600);
}

}  // namespace
