#include "client/Sessions/SessionStates/CRecoveredSessionState.h"

#include <algorithm>

#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/RestingStateRules.h"
#include "client/Utilities/ClientState.h"
#include "library/hx/Misc.h"

using resting_state::StopwatchSeconds;

CRecoveredSessionState::CRecoveredSessionState(CSession* session,
                                               CSessionData* sessionData,
                                               CSessionHistorian* historian)
    : CSessionState(session, sessionData, historian, kName) {}

CRecoveredSessionState::~CRecoveredSessionState() = default;

bool CRecoveredSessionState::Cancel(const CString& logonId, CString& message) {
  return resting_state::HoldsReservationOf(*mSessionData, logonId) ||
         CSessionState::Cancel(logonId, message);
}

void CRecoveredSessionState::CommenceUserAuthentication() {
  resting_state::CommenceLogOn(*this, *mSession, *mSessionData);
}

void CRecoveredSessionState::Complete() {
  // The minutes the session had run when it was last saved before the stop.
  resting_state::RecordEnd(*mHistorian, mSessionData->GetReservation(),
                           mSessionData->GetSavedElapsedSeconds() / 60, CTransaction::kSessionEnded,
                           [this] { mSessionData->Clear(); });
  ChangeState(&mSession->GetReservedState());
}

COleDateTimeSpan CRecoveredSessionState::GetRemainingSpan() {
  return resting_state::SpanOfSeconds(RemainingSeconds());
}

COleDateTimeSpan CRecoveredSessionState::GetElapsedSpan() {
  return resting_state::SpanOfSeconds(StopwatchSeconds(mSessionData->GetSessionTime()));
}

int32_t CRecoveredSessionState::GetServerState() {
  return kClientStateInUse;
}

bool CRecoveredSessionState::IsExpired() {
  return RemainingSeconds() <= 0;
}

bool CRecoveredSessionState::IsReserved() {
  return true;
}

bool CRecoveredSessionState::IsTimeCritical() {
  return mSessionData->GetConfiguration().GetClientConfiguration().GetTimeCriticalMark() >=
         BookingSecondsLeft();
}

bool CRecoveredSessionState::OnScheduledReservation(int32_t action, const COleDateTime& start) {
  HXTraceScope trace("CRecoveredSessionState::OnScheduledReservation", 0, kCategoryApplication);
  if (action != 1) {
    return true;
  }
  const CReservation& reservation = mSessionData->GetReservation();
  return resting_state::StartsLateEnough(start, reservation.mStartTime, reservation.mDuration);
}

int64_t CRecoveredSessionState::RemainingSeconds() {
  const int64_t untilNext =
      resting_state::SecondsToNextReservation(*mSessionData, COleDateTime::GetCurrentTime());
  const int64_t windowLeft =
      kRelogonWindowSeconds - StopwatchSeconds(mSessionData->GetSessionTime());
  return std::min({untilNext, windowLeft, BookingSecondsLeft()});
}

int64_t CRecoveredSessionState::BookingSecondsLeft() {
  const CReservation& reservation = mSessionData->GetReservation();
  return reservation.mDuration -
         resting_state::SecondsBetween(reservation.mStartTime, COleDateTime::GetCurrentTime());
}
