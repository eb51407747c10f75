/*
 * Holds the arithmetic and small actions that the resting states share. Times become whole 64-bit
 * seconds: stopwatch readings are cut from milliseconds, spans are built as fractions of a day,
 * and gaps are differences of two dates. FitsAfterHeldReservation lengthens a queued hold by its
 * time-out, then applies StartsLateEnough's grace. OpenIdleWindow and CommenceLogOn restart a
 * stopwatch around a state's work. RecordEnd builds the end record before the historian may clear
 * the session.
 */
#include "client/Sessions/SessionStates/RestingStateRules.h"

#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/SessionStates/CSessionState.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Utilities/ElapsedTime.h"
#include "client/Utilities/Saturate.h"

namespace resting_state {

int64_t StopwatchSeconds(const CElapsedTime& stopwatch) {
  // Integer division cuts toward zero: 1999 ms reads 1 second, and -1500 ms reads -1.
  return stopwatch.GetTotalMilliSeconds() / 1000;
}

COleDateTimeSpan SpanOfSeconds(int64_t seconds) {
  // A span counts days, so 3600 seconds becomes 3600 / 86400 of a day.
  return COleDateTimeSpan(static_cast<double>(seconds) / 86400.0);
}

int64_t SecondsBetween(const COleDateTime& earlier, const COleDateTime& later) {
  return WholeSeconds(later - earlier);
}

int64_t SecondsToNextReservation(CSessionData& data, const COleDateTime& now) {
  return data.GetReservationLookups().GetTimeToNextReservation(now).seconds;
}

bool HoldsReservationOf(CSessionData& data, const CString& logonId) {
  return data.GetReservation().mLogonId.CompareNoCase(logonId) == 0;
}

void OpenIdleWindow(CSessionData& data) {
  // A gap beyond the 32-bit range is clamped rather than wrapped.
  data.SetIdleWindow(
      SaturateToInt32(SecondsToNextReservation(data, COleDateTime::GetCurrentTime())));
  data.GetSessionTime().Start();
}

void CommenceLogOn(CSessionState& from, CSession& session, CSessionData& data) {
  // The log-on stopwatch is restarted before the hand-over, so the user-authentication state finds
  // it already running.
  data.GetLogonTime().Start();
  from.ChangeState(&session.GetUserAuthenticationState());
}

// With a held start of 10:00 and 3600 held seconds, a start at 10:59:30 gives 3570 + 30 = 3600 and
// is accepted. A start at 10:59:29 gives 3599 and is refused.
bool StartsLateEnough(const COleDateTime& start,
                      const COleDateTime& heldStart,
                      int64_t heldSeconds) {
  // Compared as differences: a date plus a negative span can land a second
  // off, the difference of two dates cannot.
  return SecondsBetween(heldStart, start) + kStartGraceSeconds >= heldSeconds;
}

bool FitsAfterHeldReservation(CSessionData& data, const COleDateTime& start) {
  const CReservation& reservation = data.GetReservation();
  int64_t held = reservation.mDuration;
  // A queued hold also keeps the computer through its time-out. With 1800 seconds and a 300-second
  // time-out, the new start must be at least 2100 - 30 seconds after the held start.
  if (reservation.IsQueuedReservation()) {
    held += data.GetConfiguration().GetClientConfiguration().GetQueuedReservationTimeout();
  }
  return StartsLateEnough(start, reservation.mStartTime, held);
}

void RecordEnd(CSessionHistorian& historian,
               const CReservation& reservation,
               int32_t minutes,
               int32_t endType,
               const std::function<void()>& clearSession) {
  // A copy: |clearSession| clears the reservation it came from.
  const CTransaction end(minutes, reservation.mExpress, reservation.mLogonId, reservation.mPassword,
                         reservation.mServerAuthenticated, reservation.mReservationId,
                         reservation.mType, endType, reservation.mStartTime);
  historian.EndSession(end, clearSession);
}

}  // namespace resting_state
