// RestingStateRules: what the states without a running session (reserved,
// idle, semi-reserved and recovered) compute alike: stopwatch readings and
// spans in whole seconds, the time to the next planned reservation, the
// idle window, the start of a log-on, the 30-second rule for a new
// reservation, and the history record of a hold or a recovered session.
//
// Free functions over the session and its data, no state of their own. The
// states call them under the session's lock, on whichever thread holds it.
//
// Times are whole seconds in 64 bits here: a stopwatch may read back weeks
// (a hold over a long closure), and 2147483647 ("no limit") minus a
// negative reading must not wrap.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_RESTINGSTATERULES_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_RESTINGSTATERULES_H_

#include <cstdint>
#include <functional>

#include "library/mfc/COleDateTime.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CString.h"

class CElapsedTime;
class CReservation;
class CSession;
class CSessionData;
class CSessionHistorian;
class CSessionState;

namespace resting_state {

// A planned reservation that starts within this many seconds of the end of
// what the computer holds may still be added.
inline constexpr int64_t kStartGraceSeconds = 30;

// The whole seconds a running stopwatch reads (cut toward zero).
int64_t StopwatchSeconds(const CElapsedTime& stopwatch);

// A span of |seconds| whole seconds; negative for a limit that has passed.
COleDateTimeSpan SpanOfSeconds(int64_t seconds);

// The whole seconds from |earlier| to |later| (negative when |later| comes
// first).
int64_t SecondsBetween(const COleDateTime& earlier, const COleDateTime& later);

// Seconds from |now| to the start of the next planned reservation;
// 2147483647 when none lies ahead.
int64_t SecondsToNextReservation(CSessionData& data, const COleDateTime& now);

// The session is held for the reservation of |logonId| (letter case aside).
bool HoldsReservationOf(CSessionData& data, const CString& logonId);

// The idle window runs from now until the next planned reservation: the
// window is set and the session stopwatch restarted from zero.
void OpenIdleWindow(CSessionData& data);

// A log-on begins: the log-on stopwatch restarts and |from| hands the
// session to the user-authentication state.
void CommenceLogOn(CSessionState& from, CSession& session, CSessionData& data);

// A new reservation starting at |start| is accepted when |start| plus the
// grace is not earlier than |heldSeconds| after |heldStart|.
bool StartsLateEnough(const COleDateTime& start,
                      const COleDateTime& heldStart,
                      int64_t heldSeconds);

// A new planned reservation starting at |start| fits in front of what the
// computer is held for: the session data's reservation, and for a queued
// one also the configuration's queued-reservation time-out
// (StartsLateEnough).
bool FitsAfterHeldReservation(CSessionData& data, const COleDateTime& start);

// Ends |reservation|'s session in the history: the end, |minutes| long and
// ended as |endType| (a CTransaction::EndType), is stored, then
// |clearSession| clears the session data, then the end is sent (or kept
// until it can be): CSessionHistorian::EndSession.
void RecordEnd(CSessionHistorian& historian,
               const CReservation& reservation,
               int32_t minutes,
               int32_t endType,
               const std::function<void()>& clearSession);

}  // namespace resting_state

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_RESTINGSTATERULES_H_
