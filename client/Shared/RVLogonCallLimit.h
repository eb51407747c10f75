// How long the login module waits for one of the daemon's log-on calls, and
// so how long the daemon's plug-in port keeps such a call's reply owed
// before it gives up on it. Both ends take it from the one setting, the
// server exchange's time-out ("Server Timeout"), through this one rule, so
// the daemon never answers a call its caller has given up on, and never
// gives up on a caller still waiting.
//
// Constants and pure functions only: any thread.

#ifndef RAVELO_CLIENT_SHARED_RVLOGONCALLLIMIT_H_
#define RAVELO_CLIENT_SHARED_RVLOGONCALLLIMIT_H_

#include <algorithm>
#include <cstdint>

#include "client/Shared/RVSharedNames.h"

// A log-on call waits on the daemon's exchanges with the server (the
// password check and the user's information, each up to "Server Timeout"),
// with room for the daemon's own work.
inline constexpr int64_t kServerTimeoutsPerLogon = 3;
inline constexpr int64_t kLogonMarginMs = 10000;
// Longer time-outs are taken as this, so a typing slip cannot hang the
// login screen for hours.
inline constexpr int64_t kMaxServerTimeoutSeconds = 600;

// The limit of one log-on call in milliseconds, for a "Server Timeout" of
// |serverTimeoutSeconds| (0 or less: the default).
constexpr int64_t LogonCallLimitMillis(int64_t serverTimeoutSeconds) {
  const int64_t seconds = serverTimeoutSeconds > 0
                              ? std::min(serverTimeoutSeconds, kMaxServerTimeoutSeconds)
                              : int64_t{kDefaultServerTimeoutSeconds};
  return kServerTimeoutsPerLogon * seconds * 1000 + kLogonMarginMs;
}

#endif  // RAVELO_CLIENT_SHARED_RVLOGONCALLLIMIT_H_
