/*
 * Implements the semi-reserved state, which keeps a reservation but never uses the stopwatch:
 * IsExpired and GetRemainingSpan compare the held start with the wall clock.
 * OnScheduledReservation moves that start to now, so the state expires. Complete and a queue that
 * empties (OnQueueStateChange) both clear the session data, then move to the reserved state and
 * the idle state respectively.
 */
#include "client/Sessions/SessionStates/CSemiReservedSessionState.h"

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionStates/CIdleSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/RestingStateRules.h"
#include "client/Utilities/ClientState.h"
#include "library/hx/Misc.h"

CSemiReservedSessionState::CSemiReservedSessionState(CSession* session,
                                                     CSessionData* sessionData,
                                                     CSessionHistorian* historian)
    : CSessionState(session, sessionData, historian, kName) {}

CSemiReservedSessionState::~CSemiReservedSessionState() = default;

void CSemiReservedSessionState::CommenceUserAuthentication() {
  resting_state::CommenceLogOn(*this, *mSession, *mSessionData);
}

void CSemiReservedSessionState::Complete() {
  HXTraceScope trace("CSemiReservedSessionState::Complete", 0, kCategoryApplication);
  // The data is cleared before the switch, so the reserved state starts with nothing held.
  mSessionData->Clear();
  ChangeState(&mSession->GetReservedState());
}

COleDateTimeSpan CSemiReservedSessionState::GetRemainingSpan() {
  // Falls below zero once the start has passed, because nothing here clamps it.
  return mSessionData->GetReservation().mStartTime - COleDateTime::GetCurrentTime();
}

bool CSemiReservedSessionState::IsRemainingSpanRunning() {
  return true;
}

int32_t CSemiReservedSessionState::GetServerState() {
  return kClientStateSemiReserved;
}

bool CSemiReservedSessionState::IsExpired() {
  const CReservation& reservation = mSessionData->GetReservation();
  // With a reservation held, the comparison turns true at the start's exact second.
  return !reservation.IsNoReservation() && COleDateTime::GetCurrentTime() >= reservation.mStartTime;
}

bool CSemiReservedSessionState::IsReserved() {
  return true;
}

bool CSemiReservedSessionState::IsSemiReserved() {
  return true;
}

void CSemiReservedSessionState::OnQueueStateChange(bool flag, bool& handled) {
  HXTraceScope trace("CSemiReservedSessionState::OnQueueStateChange", 0, kCategoryApplication);
  handled = false;
  if (!flag) {
    return;  // still a queue: keep holding
  }
  // Clearing comes first, then the idle window opens on the emptied data, and only then does the
  // state change.
  mSessionData->Clear();
  resting_state::OpenIdleWindow(*mSessionData);
  ChangeState(&mSession->GetIdleState());
}

bool CSemiReservedSessionState::OnScheduledReservation(int32_t /*action*/,
                                                       const COleDateTime& /*start*/) {
  // Works on a copy, because the reservation is only reachable as a read-only reference, and
  // writes it back with SetReservation.
  CReservation held = mSessionData->GetReservation();
  held.mStartTime = COleDateTime::GetCurrentTime();
  mSessionData->SetReservation(held);
  return true;
}

void CSemiReservedSessionState::PopulateReservation(const CReservation& reservation) {
  HXTraceScope trace("CSemiReservedSessionState::PopulateReservation", 0, kCategoryApplication);
  mSessionData->SetReservation(reservation);
}
