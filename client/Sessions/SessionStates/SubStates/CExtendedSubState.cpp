/*
 * The extended sub-state of a running session, timed only against the reservation's maximum
 * duration and not its own duration. When the session's user cancels or changes the duration, the
 * reservation is shortened or re-chosen and ChangeSubStateTo returns the session to the
 * authenticated sub-state. Other users get the base class's answers. Lock requests are refused,
 * and expiry comes only from a stopped stopwatch or an expired lock.
 */
#include "client/Sessions/SessionStates/SubStates/CExtendedSubState.h"

#include <algorithm>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CChangeDuration.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CSessionStateUtilities.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/ClientState.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

CExtendedSubState::CExtendedSubState(const Context& context) : CInProgressState(context, kName) {}

CExtendedSubState::~CExtendedSubState() = default;

bool CExtendedSubState::Cancel(const CString& logonId, CString& message) {
  HXTraceScope trace("CExtendedSubState::Cancel", 0, kCategoryApplication);
  if (!IsSessionUser(logonId)) {
    return CInProgressState::Cancel(logonId, message);
  }
  // The extended sub-state overrides CancelExtension. So this call cuts the stored duration to the
  // critical mark and switches to the authenticated sub-state before the message is built.
  CancelExtension();
  message = CancelledText(logonId);
  return false;
}

void CExtendedSubState::CancelExtension() {
  ReduceDurationToCritical(mSessionData->GetReservation());
  ChangeSubStateTo(&mOwner->GetAuthenticatedSubState());
}

bool CExtendedSubState::ChangeDuration(int32_t newDuration,
                                       const CString& logonId,
                                       CString& message,
                                       bool& notify) {
  HXTraceScope trace("CExtendedSubState::ChangeDuration", 0, kCategoryApplication);
  if (!IsSessionUser(logonId)) {
    return CInProgressState::ChangeDuration(newDuration, logonId, message, notify);
  }
  // The floor is the too-short limit, not the time-critical one, so a request may shorten the
  // session down to the critical mark from now.
  const CChangeDuration change = SelectDurationChange(newDuration, false);
  // A request of 0 yields the stopwatch seconds, so notify stays false when the session ends now.
  // The flag is cleared only when the request was kept exactly as asked.
  notify = change.GetDuration() > StopwatchSeconds();
  if (notify && change.GetDuration() == newDuration) {
    mSessionData->ClearFlag();
  }
  message = change.GetMessage();
  // The change is stored and saved as recovered while this is still the sub-state, before the
  // switch.
  ApplyDurationChange(change);
  ChangeSubStateTo(&mOwner->GetAuthenticatedSubState());
  if (notify) {
    SetDurationNotice(change);
  }
  return change.IsAccepted();
}

void CExtendedSubState::Complete() {
  RecordAndClear();
}

COleDateTimeSpan CExtendedSubState::GetRemainingSpan() {
  if (mSessionData->IsLocked()) {
    return COleDateTimeSpan(0, 0, 0, LockSecondsLeft());
  }
  return COleDateTimeSpan();
}

bool CExtendedSubState::IsRemainingSpanRunning() {
  return mSessionData->IsLocked();
}

int32_t CExtendedSubState::GetServerState() {
  return kClientStateExtended;
}

int32_t CExtendedSubState::GetRemainingSpanPercentage() {
  return 0;
}

bool CExtendedSubState::IsExpired() {
  return StopwatchStopped() || LockExpired();
}

bool CExtendedSubState::IsExtended() {
  return true;
}

// Example: maximum 3600, stopwatch 3400, mark 300 gives 300 >= 200, so the session is critical.
// The int64_t keeps the subtraction from overflowing.
bool CExtendedSubState::IsTimeCritical() {
  return StopwatchStopped() ||
         TimeCriticalMark() >=
             int64_t{mSessionData->GetReservation().mMaxDuration} - StopwatchSeconds();
}

bool CExtendedSubState::Lock(CString& message) {
  HXTraceScope trace("CExtendedSubState::Lock", 0, kCategoryApplication);
  message = LoadString(session_text::kInsufficientTimeForLock);
  return false;
}

bool CExtendedSubState::OnScheduledReservation(int32_t action, const COleDateTime& start) {
  HXTraceScope trace("CExtendedSubState::OnScheduledReservation", 0, kCategoryApplication);
  // A negative mark counts as 0. A new reservation starting within the mark from now, less 30
  // seconds, is refused.
  const COleDateTime limit =
      COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 0, std::max(0, TimeCriticalMark()));
  return GiveWayToSchedule(action, start, limit);
}

void CExtendedSubState::QuotaChanged(const CString& logonId) {
  HXTraceScope trace("CExtendedSubState::QuotaChanged", 0, kCategoryApplication);
  CSessionStateUtilities::QuotaChanged(logonId, *mSessionData, *mServerLink);
}

void CExtendedSubState::Save() {
  SaveAsRecovered();
}
