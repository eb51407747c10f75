/*
 * Times the sub-states that run for the reservation's duration D by comparing the stopwatch's
 * seconds with D, except while the session is locked, when the lock's own clock decides the
 * remaining time and expiry. Differences are taken in 64 bits and saturated back to 32, so a large
 * D or elapsed time cannot wrap. Lock sizes the lock from the remaining span it reads before the
 * lock starts, and OnScheduledReservation hands the session's end to GiveWayToSchedule.
 */
#include "client/Sessions/SessionStates/SubStates/CTimedSubState.h"

#include <algorithm>

#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

namespace {

// A lock always ends this long before the session.
constexpr int32_t kLockMargin = 30;

}  // namespace

CTimedSubState::CTimedSubState(const Context& context,
                               const char* name,
                               const TraceNames& traceNames)
    : CInProgressState(context, name), mTraceNames(traceNames) {}

CTimedSubState::~CTimedSubState() = default;

void CTimedSubState::Complete() {
  RecordAndClear();
}

// The lock is checked first, so a locked session reports the lock's seconds even when the
// stopwatch has stopped; otherwise D 600 with 650 seconds elapsed gives -50.
COleDateTimeSpan CTimedSubState::GetRemainingSpan() {
  if (mSessionData->IsLocked()) {
    return COleDateTimeSpan(0, 0, 0, LockSecondsLeft());
  }
  if (StopwatchStopped()) {
    return COleDateTimeSpan();
  }
  return COleDateTimeSpan(
      0, 0, 0,
      SaturateToInt32(int64_t{mSessionData->GetReservation().mDuration} - StopwatchSeconds()));
}

bool CTimedSubState::IsRemainingSpanRunning() {
  return mSessionData->IsLocked() || !StopwatchStopped();
}

int32_t CTimedSubState::GetRemainingSpanPercentage() {
  const int64_t duration = mSessionData->GetReservation().mDuration;
  // A D below one second would divide by zero, so it reports 0; D 600 with 150 seconds elapsed
  // gives 100 - 25 = 75, and past D the result goes negative.
  if (duration < 1 || StopwatchStopped()) {
    return 0;
  }
  return SaturateToInt32(100 - int64_t{StopwatchSeconds()} * 100 / duration);
}

bool CTimedSubState::IsExpired() {
  if (StopwatchStopped()) {
    return true;
  }
  if (mSessionData->IsLocked()) {
    return LockExpired();
  }
  return StopwatchSeconds() >= mSessionData->GetReservation().mDuration;
}

// A stopped stopwatch counts as critical; with a mark of 120, D 600 and 500 seconds elapsed, 100
// are left, so the session is critical.
bool CTimedSubState::IsTimeCritical() {
  return StopwatchStopped() ||
         TimeCriticalMark() >=
             int64_t{mSessionData->GetReservation().mDuration} - StopwatchSeconds();
}

bool CTimedSubState::IsTimeLow() {
  return StopwatchStopped() ||
         mSessionData->GetConfiguration().GetClientConfiguration().GetTimeLowMark() >=
             int64_t{mSessionData->GetReservation().mDuration} - StopwatchSeconds();
}

void CTimedSubState::Save() {
  SaveAsRecovered();
}

bool CTimedSubState::Lock(CString& message) {
  HXTraceScope trace(mTraceNames.lock, 0, kCategoryApplication);
  const int32_t remaining = WholeSeconds(GetRemainingSpan());
  // With a mark of 120 and 200 seconds left, 200 is not below 150, so the lock may last up to 170
  // seconds, or the time-out when that is shorter.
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

bool CTimedSubState::OnScheduledReservation(int32_t action, const COleDateTime& start) {
  HXTraceScope trace(mTraceNames.onScheduledReservation, 0, kCategoryApplication);
  const CReservation& reservation = mSessionData->GetReservation();
  // A negative D is clamped to zero, so the end is never before the reservation's start.
  const COleDateTime end =
      reservation.mStartTime + COleDateTimeSpan(0, 0, 0, std::max(0, reservation.mDuration));
  return GiveWayToSchedule(action, start, end);
}
