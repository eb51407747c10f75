/*
 * Handles the ordinary timed sub-state's reactions to server requests. Cancel and ChangeDuration
 * pass other users' requests to CInProgressState. For the session's own user, Cancel cuts the
 * session to its critical mark and saves it, leaving the session running. ChangeDuration picks a
 * change, decides on a notice against the old duration, and then applies it. Extend may recompute
 * the maximum before switching to the extended sub-state, and QuotaChanged is handed on to the
 * shared utilities.
 */
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"

#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Sessions/CChangeDuration.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CSessionStateUtilities.h"
#include "client/Sessions/SessionStates/SubStates/CExtendedSubState.h"
#include "client/Utilities/ClientState.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

CAuthenticatedSubState::CAuthenticatedSubState(const Context& context)
    : CTimedSubState(
          context,
          kName,
          {"CAuthenticatedSubState::Lock", "CAuthenticatedSubState::OnScheduledReservation"}) {}

CAuthenticatedSubState::~CAuthenticatedSubState() = default;

bool CAuthenticatedSubState::Cancel(const CString& logonId, CString& message) {
  HXTraceScope trace("CAuthenticatedSubState::Cancel", 0, kCategoryApplication);
  if (!IsSessionUser(logonId)) {
    return CInProgressState::Cancel(logonId, message);
  }
  mSessionData->SetFlag();
  // Only a session not yet time-critical is cut and saved; one already critical runs on unchanged.
  if (!IsTimeCritical()) {
    ReduceDurationToCritical(mSessionData->GetReservation());
    Save();
  }
  message = CancelledText(logonId);
  // False even though the request was handled: the session keeps running, and the message carries
  // the reason.
  return false;
}

bool CAuthenticatedSubState::ChangeDuration(int32_t newDuration,
                                            const CString& logonId,
                                            CString& message,
                                            bool& notify) {
  HXTraceScope trace("CAuthenticatedSubState::ChangeDuration", 0, kCategoryApplication);
  if (!IsSessionUser(logonId)) {
    return CInProgressState::ChangeDuration(newDuration, logonId, message, notify);
  }
  const int32_t duration = mSessionData->GetReservation().mDuration;
  // The flag marks a request that does not lengthen the session: asking for 1800 against a current
  // 3600 sets it, and asking for 5400 clears it.
  if (duration >= newDuration) {
    mSessionData->SetFlag();
  } else {
    mSessionData->ClearFlag();
  }
  const CChangeDuration change = SelectDurationChange(newDuration, IsTimeCritical());
  // A notice is due only when the chosen duration lies beyond the time used and differs from the
  // old one. With 1200 seconds used and 3600 current, 2400 notifies and 900 does not.
  notify = change.GetDuration() > StopwatchSeconds() && change.GetDuration() != duration;
  message = change.GetMessage();
  ApplyDurationChange(change);
  if (notify) {
    SetDurationNotice(change);
  }
  return change.IsAccepted();
}

void CAuthenticatedSubState::Extend(bool flag) {
  if (flag) {
    CReservation& reservation = mSessionData->GetReservation();
    // Measured from the session's start, not from now, so the maximum spans the whole time from
    // the start to the next planned reservation.
    reservation.mMaxDuration = mSessionData->GetReservationLookups()
                                   .GetTimeToNextReservation(reservation.mStartTime)
                                   .seconds;
  }
  // The switch happens whether or not |flag| is set.
  ChangeSubStateTo(&mOwner->GetExtendedSubState());
}

int32_t CAuthenticatedSubState::GetServerState() {
  return kClientStateInUse;
}

void CAuthenticatedSubState::QuotaChanged(const CString& logonId) {
  HXTraceScope trace("CAuthenticatedSubState::QuotaChanged", 0, kCategoryApplication);
  CSessionStateUtilities::QuotaChanged(logonId, *mSessionData, *mServerLink);
}
