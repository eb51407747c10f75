/*
 * Holds the server-side checks for a reserved or recovered log-on, and the cap on a session that
 * takes over a reservation early. CheckWithServer fetches the user's information first and treats
 * a failure there as a pass. It then runs the express, active-session and usage checks in that
 * order. An active session is excused only by cancelling the user's own queued reservation.
 * TakeOverCap clamps the take-over to the reservation's end and to the maximum, which it widens
 * for priority users.
 */
#include "client/Sessions/SessionStates/LogonRoads/ReservedLogon.h"

#include <algorithm>

#include "client/Comms/RVServerLink.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionStates/CSessionStateUtilities.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Misc.h"

namespace reserved_logon {

namespace {

// The user's queued reservation gives way to the planned one being logged
// on to: true when the server cancelled it.
bool CancelQueuedReservationFor(CSession& session,
                                RVServerLink& server,
                                CReservation& reservation) {
  // The server call comes last in the condition, so it is made only for a planned reservation that
  // still has queued seconds.
  if (!reservation.IsPlannedReservation() || reservation.mQueuedReservationSeconds == 0 ||
      !server.CancelQueuedReservation(reservation.mLogonId)) {
    return false;
  }
  // A quota of -1 is left untouched. Otherwise the queued seconds are refunded, summed in 64 bits
  // and saturated: a quota of 1800 with 900 queued becomes 2700.
  if (reservation.mQuota != -1) {
    reservation.mQuota = SaturateToInt32(int64_t{reservation.mQuota} +
                                         int64_t{reservation.mQueuedReservationSeconds});
  }
  reservation.mQueuedReservationSeconds = 0;
  session.SetLastMessage(LoadString(session_text::kQueuedReservationCancelled));
  return true;
}

}  // namespace

bool CheckWithServer(CSessionData& data,
                     CSession& session,
                     RVServerLink& server,
                     CReservation& reservation,
                     bool checkExpress,
                     CString& message) {
  const bool hold = reservation.mSemiReservedHold;
  // A semi-reserved hold passes its own duration. When the information cannot be fetched, true
  // lets the log-on go on without the server.
  if (!CSessionStateUtilities::GetUserInfoAndEnvironment(reservation, server, hold,
                                                         hold ? reservation.mDuration : 0)) {
    return true;
  }
  CConfiguration& configuration = data.GetConfiguration();
  if (checkExpress &&
      !CSessionStateUtilities::CheckExpressUser(reservation, configuration, message)) {
    return false;
  }
  // The active-session refusal stands unless the queued reservation is cancelled; its text is then
  // cleared before the usage check runs.
  if (CSessionStateUtilities::CheckActiveSession(reservation, message)) {
    if (!CancelQueuedReservationFor(session, server, reservation)) {
      return false;
    }
    message = CString();
  }
  return CSessionStateUtilities::CheckUsage(reservation, configuration, message);
}

int32_t TakeOverCap(const CReservation& work, int64_t toEnd, int64_t maximum) {
  const int64_t duration = work.mDuration;
  int64_t cap = maximum;
  // For a priority user the cap grows to at least the duration, then is bounded by the quota, but
  // never below the duration. With duration 1800, maximum 3600 and quota 2700, the cap is
  // min(2700, 3600) = 2700, so a toEnd of 3000 yields 2700.
  if (work.mPriority) {
    cap = std::max(duration, maximum);
    if (work.mQuota != -1) {
      cap = std::min(std::max<int64_t>(work.mQuota, duration), cap);
    }
  }
  return SaturateToInt32(std::min(toEnd, cap));
}

}  // namespace reserved_logon
