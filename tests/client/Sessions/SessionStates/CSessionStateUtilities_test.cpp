#include "client/Sessions/SessionStates/CSessionStateUtilities.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/Reservations/CReservation.h"
#include "client/Sessions/SessionTexts.h"
#include "library/RaveloCom/CClientConfig.h"
#include "library/hx/Misc.h"
#include "platform/clock.h"
#include "tests/client/Sessions/SessionTestSupport.h"

namespace {

using session_test::Engine;
using session_test::Period;

constexpr int32_t kMonday = 2;
constexpr int32_t kUnlimited = DurationLimit::kUnlimitedSeconds;
// Reservations start on Monday 2026-01-05 at 10:00 local time.
const COleDateTime kStart(2026, 1, 5, 10, 0, 0);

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
  void SetUp() override { session_test::MakeCacheFolder(); }

  // The next planned reservation |seconds| after the start; none for
  // nullopt.
  void PlanNext(std::optional<int32_t> seconds) {
    if (!seconds) {
      engine_.reservations.ClearNextReservation();
      return;
    }
    CReservation next;
    next.mType = CReservation::kScheduledReservation;
    next.mStartTime = kStart + COleDateTimeSpan(0, 0, 0, *seconds);
    engine_.reservations.SetNextReservation(next);
  }

  platform::ScopedManualClock clock_;
  Engine engine_;
  CSessionData& data() { return engine_.MakeSession().GetSessionDataForTesting(); }
};

TEST_F(CSessionStateUtilitiesTest, TheMaximumDurationIsTheNearestLimitAndItsReason) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.SetAccessPeriods(c.periods);
    PlanNext(c.next);
    EXPECT_EQ(CSessionStateUtilities::GetMaximumDuration(c.reservation, data()), c.expected);
  }
}

TEST_F(CSessionStateUtilitiesTest, TheNextReservationIsLookedUpFromTheReservationsStart) {
  engine_.SetAccessPeriods(session_test::AlwaysOpen());
  CSessionStateUtilities::GetMaximumDuration(
      Reservation(CReservation::kImmediateReservation, -1, false, 60), data());
  const std::vector<COleDateTime> froms = engine_.reservations.LookupTimes();
  ASSERT_EQ(froms.size(), 1u);
  EXPECT_TRUE(froms[0] == kStart);
}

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
    CString message("stale");
    EXPECT_EQ(CSessionStateUtilities::CheckQuota(c.quota, c.sessions_left, message), c.passes);
    EXPECT_STREQ(message.c_str(), c.text == 0 ? "" : LoadString(c.text).c_str());
  }
}

TEST_F(CSessionStateUtilitiesTest, CheckUsageAndPermissions) {
  config_test::ConfigReply config;
  config.group_name = "Adults";
  config.type_name = "Public Internet";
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
