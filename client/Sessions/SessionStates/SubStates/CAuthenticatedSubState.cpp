#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"

#include <algorithm>

#include "client/Configuration/CConfiguration.h"
#include "client/Reservations/CReservation.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Sessions/CChangeDuration.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CSessionStateUtilities.h"
#include "client/Sessions/SessionStates/SubStates/CExtendedSubState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

namespace {

// A lock always ends this long before the session.
constexpr int32_t kLockMargin = 30;

}  // namespace

CAuthenticatedSubState::CAuthenticatedSubState(const Context& context)
    : CInProgressState(context, kName) {}

CAuthenticatedSubState::~CAuthenticatedSubState() = default;

bool CAuthenticatedSubState::Cancel(const CString& logonId, CString& message) {
  HXTraceScope trace("CAuthenticatedSubState::Cancel", 0, kCategoryApplication);
  if (!IsSessionUser(logonId)) {
    return CInProgressState::Cancel(logonId, message);
  }
  mSessionData->SetFlag();
  if (!IsTimeCritical()) {
    ReduceDurationToCritical(mSessionData->GetReservation());
    Save();
  }
  message = CancelledText(logonId);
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
  if (duration >= newDuration) {
    mSessionData->SetFlag();
  } else {
    mSessionData->ClearFlag();
  }
  const CChangeDuration change = SelectDurationChange(newDuration, IsTimeCritical());
  notify = change.GetDuration() > StopwatchSeconds() && change.GetDuration() != duration;
  message = change.GetMessage();
  ApplyDurationChange(change);
  if (notify) {
    SetDurationNotice(change);
  }
  return change.IsAccepted();
}

void CAuthenticatedSubState::Complete() {
  RecordAndClear();
}

void CAuthenticatedSubState::Extend(bool flag) {
  if (flag) {
    CReservation& reservation = mSessionData->GetReservation();
    reservation.mMaxDuration = mSessionData->GetReservationLookups()
                                   .GetTimeToNextReservation(reservation.mStartTime)
                                   .seconds;
  }
  ChangeSubStateTo(&mOwner->GetExtendedSubState());
}

COleDateTimeSpan CAuthenticatedSubState::GetRemainingSpan() {
  if (mSessionData->IsLocked()) {
    return COleDateTimeSpan(0, 0, 0, LockSecondsLeft());
  }
  return COleDateTimeSpan(
      0, 0, 0,
      SaturateToInt32(int64_t{mSessionData->GetReservation().mDuration} - StopwatchSeconds()));
}

int32_t CAuthenticatedSubState::GetServerState() {
  return kClientStateInUse;
}

int32_t CAuthenticatedSubState::GetRemainingSpanPercentage() {
  const int64_t duration = mSessionData->GetReservation().mDuration;
  if (duration < 1) {
    return 0;
  }
  return SaturateToInt32(100 - int64_t{StopwatchSeconds()} * 100 / duration);
}

bool CAuthenticatedSubState::IsExpired() {
  if (mSessionData->IsLocked()) {
    return LockExpired();
  }
  return StopwatchSeconds() >= mSessionData->GetReservation().mDuration;
}

bool CAuthenticatedSubState::IsTimeCritical() {
  return TimeCriticalMark() >=
         int64_t{mSessionData->GetReservation().mDuration} - StopwatchSeconds();
}

bool CAuthenticatedSubState::IsTimeLow() {
  return mSessionData->GetConfiguration().GetClientConfiguration().GetTimeLowMark() >=
         int64_t{mSessionData->GetReservation().mDuration} - StopwatchSeconds();
}

bool CAuthenticatedSubState::Lock(CString& message) {
  HXTraceScope trace("CAuthenticatedSubState::Lock", 0, kCategoryApplication);
  const int32_t remaining = WholeSeconds(GetRemainingSpan());
  if (int64_t{remaining} < int64_t{TimeCriticalMark()} + kLockMargin) {
    message = LoadString(session_text::kInsufficientTimeForLock);
    return false;
  }
  const int32_t timeout =
      mSessionData->GetConfiguration().GetClientConfiguration().GetLockTimeout();
  const int32_t longest = remaining - kLockMargin;
  mSessionData->SetLockLength(timeout >= longest ? longest : timeout);
  mSessionData->SetLocked(true);
  mSessionData->GetLockTime().Start();
  return true;
}

bool CAuthenticatedSubState::OnScheduledReservation(int32_t action, const COleDateTime& start) {
  HXTraceScope trace("CAuthenticatedSubState::OnScheduledReservation", 0, kCategoryApplication);
  const CReservation& reservation = mSessionData->GetReservation();
  const COleDateTime end =
      reservation.mStartTime + COleDateTimeSpan(0, 0, 0, std::max(0, reservation.mDuration));
  return GiveWayToSchedule(action, start, end);
}

void CAuthenticatedSubState::QuotaChanged(const CString& logonId) {
  HXTraceScope trace("CAuthenticatedSubState::QuotaChanged", 0, kCategoryApplication);
  CSessionStateUtilities::QuotaChanged(logonId, *mSessionData, *mServerLink);
}

void CAuthenticatedSubState::Save() {
  SaveAsRecovered();
}
