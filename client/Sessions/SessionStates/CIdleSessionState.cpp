/*
 * Measures idle time from two values in the session data: the window in seconds and the session
 * stopwatch. What is left is the window minus the stopwatch's seconds. A new reservation can
 * shorten the window and restart the stopwatch. Complete, Reserve and a reported queue each leave
 * for the reserved or semi-reserved state with an empty reservation.
 */
#include "client/Sessions/SessionStates/CIdleSessionState.h"

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/CSemiReservedSessionState.h"
#include "client/Sessions/SessionStates/RestingStateRules.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Misc.h"

CIdleSessionState::CIdleSessionState(CSession* session,
                                     CSessionData* sessionData,
                                     CSessionHistorian* historian,
                                     RVServerLink* serverLink)
    : CSessionState(session, sessionData, historian, kName), mServerLink(serverLink) {}

CIdleSessionState::~CIdleSessionState() = default;

void CIdleSessionState::Complete() {
  // Clearing first means the reserved state starts with no reservation or window left over from
  // the idle period.
  mSessionData->Clear();
  ChangeState(&mSession->GetReservedState());
}

COleDateTimeSpan CIdleSessionState::GetRemainingSpan() {
  return resting_state::SpanOfSeconds(RemainingSeconds());
}

bool CIdleSessionState::IsRemainingSpanRunning() {
  return mSessionData->GetSessionTime().IsStarted();
}

int32_t CIdleSessionState::GetServerState() {
  return kClientStateIdle;
}

bool CIdleSessionState::IsExpired() {
  CElapsedTime& stopwatch = mSessionData->GetSessionTime();
  return stopwatch.IsStarted() &&
         resting_state::StopwatchSeconds(stopwatch) >= mSessionData->GetIdleWindow();
}

bool CIdleSessionState::IsIdle() {
  return true;
}

void CIdleSessionState::OnQueueStateChange(bool flag, bool& handled) {
  HXTraceScope trace("CIdleSessionState::OnQueueStateChange", 0, kCategoryApplication);
  handled = false;
  if (flag) {
    return;  // nobody queued: stay free
  }
  // The caller then hands the semi-reserved state the next planned
  // reservation to hold.
  handled = true;
  mSessionData->SetReservation(CReservation());
  ChangeState(&mSession->GetSemiReservedState());
}

bool CIdleSessionState::OnScheduledReservation(int32_t action, const COleDateTime& start) {
  HXTraceScope trace("CIdleSessionState::OnScheduledReservation", 0, kCategoryApplication);
  if (action != 1) {
    resting_state::OpenIdleWindow(*mSessionData);
    return true;
  }
  const int64_t untilStart = resting_state::SecondsBetween(COleDateTime::GetCurrentTime(), start);
  // Only a shorter wait is taken. With a window of 3600 and 1000 s elapsed, 2600 are left, so a
  // start in 1800 s sets the window to 1800, while a start in 3000 s changes nothing. Before the
  // stopwatch runs the remainder is 0, so only a start that has already passed is taken.
  if (untilStart < RemainingSeconds()) {
    // A start that has passed closes the window at the next check.
    mSessionData->SetIdleWindow(SaturateToInt32(untilStart < 0 ? 0 : untilStart));
    // The stopwatch restarts because the new window is counted from now.
    mSessionData->GetSessionTime().Start();
  }
  return true;
}

void CIdleSessionState::Reserve() {
  HXTraceScope trace("CIdleSessionState::Reserve", 0, kCategoryApplication);
  mSessionData->SetReservation(CReservation());
  ChangeState(&mSession->GetReservedState());
}

void CIdleSessionState::Restore() {
  HXTraceScope trace("CIdleSessionState::Restore", 0, kCategoryApplication);
}

int64_t CIdleSessionState::RemainingSeconds() {
  CElapsedTime& stopwatch = mSessionData->GetSessionTime();
  if (!stopwatch.IsStarted()) {
    return 0;
  }
  // This goes negative once the window has passed: a window of 600 with 650 s elapsed gives -50.
  return mSessionData->GetIdleWindow() - resting_state::StopwatchSeconds(stopwatch);
}
