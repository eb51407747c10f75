// DurationLimit: how long a session may last from a given moment, and why.
// The access periods, the planned reservations and the session engine's
// maximum-duration calculation all answer with one, so that the engine can
// take the smallest and still tell the user what limits the session.
//
// A plain value; any thread.

#ifndef RAVELO_CLIENT_UTILITIES_DURATIONLIMIT_H_
#define RAVELO_CLIENT_UTILITIES_DURATIONLIMIT_H_

#include <cstdint>
#include <ostream>

struct DurationLimit {
  // The reasons. The numbers are the ones the status item and the server
  // know, so they are fixed.
  static constexpr int32_t kNoLimit = 0;
  static constexpr int32_t kAccessPeriod = 1;
  static constexpr int32_t kQuota = 2;
  static constexpr int32_t kPlannedReservation = 3;
  // The seconds that go with kNoLimit.
  static constexpr int32_t kUnlimitedSeconds = 2147483647;

  int32_t reason = kNoLimit;
  int32_t seconds = kUnlimitedSeconds;

  friend bool operator==(const DurationLimit&, const DurationLimit&) = default;
};

// For test failure messages: "{reason 1, 3600 s}".
inline std::ostream& operator<<(std::ostream& out, const DurationLimit& limit) {
  return out << "{reason " << limit.reason << ", " << limit.seconds << " s}";
}

#endif  // RAVELO_CLIENT_UTILITIES_DURATIONLIMIT_H_
