#include "client/Sessions/SessionStates/LogonRoads/ReservedLogon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "client/ReservationRecord/CReservation.h"

namespace {

constexpr int32_t kUnlimited = -1;

// A session taking over a reservation whose end lies |toEnd| seconds ahead,
// with the maximum reservation duration |maximum|.
struct TakeOverCase {
  const char* what;
  bool priority;
  int32_t duration;  // the work reservation's own
  int32_t quota;
  int64_t toEnd;
  int64_t maximum;
  int32_t expected;
};

TEST(ReservedLogonTest, TakeOverCapRunsToTheEndWithinTheMaximumPriorityAndQuota) {
  const TakeOverCase cases[] = {
      // 10:00 onto the holder's own reservation from 10:30 to 12:30, at most
      // an hour per reservation.
      {"no priority: the maximum", false, 7200, kUnlimited, 9000, 3600, 3600},
      {"priority: the reservation's own two hours", true, 7200, kUnlimited, 9000, 3600, 7200},
      {"no priority, the end comes first", false, 7200, kUnlimited, 1800, 3600, 1800},
      {"priority, the end comes first", true, 7200, kUnlimited, 5000, 3600, 5000},
      {"priority, a short reservation: the maximum", true, 1800, kUnlimited, 9000, 3600, 3600},
      {"priority, a quota below the maximum", true, 1200, 1800, 9000, 3600, 1800},
      {"priority, a quota below the reservation", true, 7200, 600, 9000, 3600, 7200},
      {"priority, a quota between", true, 3000, 4000, 9000, 3600, 3600},
      {"no priority ignores the quota", false, 1200, 600, 9000, 3600, 3600},
      {"an end beyond 32 bits", false, 0, kUnlimited, int64_t{1} << 40, int64_t{1} << 35,
       std::numeric_limits<int32_t>::max()},
  };
  for (const TakeOverCase& c : cases) {
    CReservation work;
    work.mPriority = c.priority;
    work.mDuration = c.duration;
    work.mQuota = c.quota;
    EXPECT_EQ(reserved_logon::TakeOverCap(work, c.toEnd, c.maximum), c.expected) << c.what;
  }
}

}  // namespace
