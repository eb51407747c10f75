#include "library/RaveloCom/CQuotas.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using Quotas = HXComRVClient::CQuotas;

struct SessionsCase {
  int32_t max;
  int32_t queued;
  int32_t active;
  int32_t finished;
  int32_t scheduled;
  int32_t expected;
};

TEST(QuotasTest, RemainingSessions) {
  const SessionsCase cases[] = {
      {-1, 9, 9, 9, 9, -1},  // no limit, whatever is used
      {5, 1, 1, 2, 2, 0},    // used up past the limit: 0, not -1
      {5, 1, 1, 1, 1, 1},    // every kind of session counts
      {5, 0, 0, 0, 0, 5},
      {0, 0, 0, 0, 0, 0},  // a quota record that kept its defaults
      {10, 0, 3, 0, 0, 7},
      {10, 0, 0, 0, 3, 7},
      {INT_MAX, INT_MIN, INT_MIN, 0, 0, INT_MAX},  // a server's nonsense stays in range
      {INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0},
      {-2, 0, 0, 0, 0, 0},  // only -1 means unlimited
  };
  for (const SessionsCase& c : cases) {
    Quotas q;
    q.mMaxSessions = c.max;
    q.mQueueReservations = c.queued;
    q.mActiveSessions = c.active;
    q.mFinishedSessions = c.finished;
    q.mScheduleReservations = c.scheduled;
    // Fields of the other helper do not count.
    q.mMaxMinutes = 1;
    q.mFinishedMinutes = 1000;
    EXPECT_EQ(c.expected, q.GetRemainingSessions())
        << c.max << " " << c.queued << " " << c.active << " " << c.finished << " " << c.scheduled;
  }
}

struct MinutesCase {
  int32_t max;
  int32_t finished;
  int32_t active;
  int32_t scheduled;
  int32_t queued;
  int32_t expected;
};

TEST(QuotasTest, RemainingMinutes) {
  const MinutesCase cases[] = {
      {-1, 500, 500, 500, 500, -1},  // no limit, whatever the other fields hold
      {120, 30, 20, 10, 0, 60},      // finished, active and scheduled count
      {120, 30, 20, 10, 50, 60},     // queued minutes do not
      {120, 100, 30, 0, 0, 0},       // over the limit: 0
      {0, 0, 0, 0, 0, 0},
      {INT_MAX, INT_MIN, INT_MIN, 0, 0, INT_MAX},
      {INT_MIN, INT_MAX, INT_MAX, INT_MAX, 0, 0},
  };
  for (const MinutesCase& c : cases) {
    Quotas q;
    q.mMaxMinutes = c.max;
    q.mFinishedMinutes = c.finished;
    q.mActiveMinutes = c.active;
    q.mScheduleMinutes = c.scheduled;
    q.mQueueMinutes = c.queued;
    q.mMaxSessions = 1;
    q.mFinishedSessions = 1000;
    EXPECT_EQ(c.expected, q.GetRemainingMinutes())
        << c.max << " " << c.finished << " " << c.active << " " << c.scheduled << " " << c.queued;
  }
}

}  // namespace
