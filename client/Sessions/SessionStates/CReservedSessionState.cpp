/*
 * Implements the reserved state, in which the session data holds one reservation or none, and its
 * stopwatch is set from the reservation's start. PopulateReservation fills the data and starts the
 * stopwatch. RemainingSeconds combines the time-out, the duration, the access period and the next
 * planned reservation into the seconds left. IsExpired, GetRemainingSpan and
 * GetRemainingSpanPercentage all read from that stopwatch. Complete, Release and SemiReserve end
 * the hold: Complete keeps this state, Release moves to the idle state and SemiReserve moves to
 * the semi-reserved state.
 */
#include "client/Sessions/SessionStates/CReservedSessionState.h"

#include <algorithm>

#include "client/Comms/RVServerLink.h"
#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/SessionStates/CIdleSessionState.h"
#include "client/Sessions/SessionStates/CSemiReservedSessionState.h"
#include "client/Sessions/SessionStates/RestingStateRules.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

using resting_state::SecondsBetween;
using resting_state::SpanOfSeconds;
using resting_state::StopwatchSeconds;

CReservedSessionState::CReservedSessionState(CSession* session,
                                             CSessionData* sessionData,
                                             CSessionHistorian* historian,
                                             RVServerLink* serverLink)
    : CSessionState(session, sessionData, historian, kName), mServerLink(serverLink) {}

CReservedSessionState::~CReservedSessionState() = default;

bool CReservedSessionState::Cancel(const CString& logonId, CString& message) {
  // Short-circuits: when this state holds the logon id's reservation it answers true and leaves
  // |message| untouched; only otherwise does the default fill in the not-found text.
  return resting_state::HoldsReservationOf(*mSessionData, logonId) ||
         CSessionState::Cancel(logonId, message);
}

void CReservedSessionState::CommenceUserAuthentication() {
  resting_state::CommenceLogOn(*this, *mSession, *mSessionData);
}

void CReservedSessionState::Complete() {
  const CReservation& reservation = mSessionData->GetReservation();
  // A walk-up that never logged on, or an empty hold, is nothing to report.
  if ((reservation.IsQueuedReservation() || reservation.IsPlannedReservation()) && IsExpired()) {
    // Integer division truncates, so a hold of 125 seconds is recorded as 2 minutes.
    const int64_t minutes = StopwatchSeconds(mSessionData->GetSessionTime()) / 60;
    // The clearing of the session data is handed to RecordEnd as a callback instead of being done
    // after it, so this branch returns without the clear below.
    resting_state::RecordEnd(*mHistorian, reservation, SaturateToInt32(minutes),
                             CTransaction::kHoldExpired, [this] { mSessionData->Clear(); });
    return;
  }
  mSessionData->Clear();
}

int32_t CReservedSessionState::GetRemainingSpanPercentage() {
  const int64_t timeout = mSessionData->GetReservationTimeout();
  // A zero or negative time-out would divide by zero or flip the sign, and an unstarted stopwatch
  // has no elapsed time, so both give 0.
  if (timeout < 1 || !mSessionData->GetSessionTime().IsStarted()) {
    return 0;
  }
  // For example, a time-out of 600 with 150 seconds elapsed gives 100 - 15000 / 600 = 75; 60
  // seconds before the start (elapsed -60) gives 110.
  return SaturateToInt32(100 - StopwatchSeconds(mSessionData->GetSessionTime()) * 100 / timeout);
}

COleDateTimeSpan CReservedSessionState::GetRemainingSpan() {
  if (!mSessionData->GetSessionTime().IsStarted()) {
    return COleDateTimeSpan();
  }
  return SpanOfSeconds(RemainingSeconds());
}

bool CReservedSessionState::IsRemainingSpanRunning() {
  return mSessionData->GetSessionTime().IsStarted();
}

COleDateTimeSpan CReservedSessionState::GetElapsedSpan() {
  if (!mSessionData->GetSessionTime().IsStarted()) {
    return COleDateTimeSpan();
  }
  return SpanOfSeconds(StopwatchSeconds(mSessionData->GetSessionTime()));
}

int32_t CReservedSessionState::GetServerState() {
  // Reads the reservation type from the session rather than from the session data.
  return mSession->GetReservationType() == CReservation::kNoReservation
             ? kClientStateReservedForNobody
             : kClientStateReserved;
}

bool CReservedSessionState::IsExpired() {
  const CReservation& reservation = mSessionData->GetReservation();
  if (reservation.IsNoReservation()) {
    return false;
  }
  // Checked before the stopwatch, so an unrecovered walk-up counts as expired even before its
  // stopwatch runs.
  if (reservation.IsImmediateReservation() && !reservation.mRecovered) {
    return true;
  }
  if (!mSessionData->GetSessionTime().IsStarted()) {
    return false;
  }
  return RemainingSeconds() <= 0;
}

bool CReservedSessionState::IsReserved() {
  return true;
}

bool CReservedSessionState::OnScheduledReservation(int32_t action, const COleDateTime& start) {
  HXTraceScope trace("CReservedSessionState::OnScheduledReservation", 0, kCategoryApplication);
  // Only action 1 is checked against the hold; any other action is accepted.
  if (action != 1) {
    return true;
  }
  return resting_state::FitsAfterHeldReservation(*mSessionData, start);
}

void CReservedSessionState::PopulateReservation(const CReservation& reservation) {
  HXTraceScope trace("CReservedSessionState::PopulateReservation", 0, kCategoryApplication);
  mSessionData->SetReservation(reservation);
  // The offset makes the stopwatch read the seconds since the reservation's start at once,
  // negative when the start is still ahead.
  mSessionData->GetSessionTime().StartWithOffset(
      0, SaturateToInt32(SecondsBetween(reservation.mStartTime, COleDateTime::GetCurrentTime())));
  if (!reservation.IsImmediateReservation()) {
    // Only queued and planned holds are actually written (see Save); walk-ups are never saved and
    // skip the server call below.
    Save();
    return;
  }
  // A negative duration from the server is announced as 0 minutes, not as
  // four billion.
  const uint32_t minutes = static_cast<uint32_t>(std::max(reservation.mDuration, 0) / 60);
  try {
    mServerLink->AssetHold(minutes, reservation.mStartTime, CString(), CString());
  } catch (const HXException& e) {
    ReportError("CReservedSessionState::PopulateReservation - AssetHold failed: '%s'",
                EscapeForLog(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CReservedSessionState::PopulateReservation - AssetHold failed: General exception");
  }
}

void CReservedSessionState::Release() {
  // The idle window is opened before the change of state, so the idle state finds it already set.
  resting_state::OpenIdleWindow(*mSessionData);
  ChangeState(&mSession->GetIdleState());
}

void CReservedSessionState::Save() {
  const CReservation& reservation = mSessionData->GetReservation();
  if (reservation.IsQueuedReservation() || reservation.IsPlannedReservation()) {
    mSessionData->Save(kName);
  }
}

void CReservedSessionState::SemiReserve() {
  HXTraceScope trace("CReservedSessionState::SemiReserve", 0, kCategoryApplication);
  // The reservation is emptied before the semi-reserved state takes over.
  mSessionData->SetReservation(CReservation());
  ChangeState(&mSession->GetSemiReservedState());
}

int64_t CReservedSessionState::RemainingSeconds() {
  const CReservation& reservation = mSessionData->GetReservation();
  const int64_t elapsed = StopwatchSeconds(mSessionData->GetSessionTime());
  // Counted from the reservation's start, as the stopwatch is.
  int64_t limit = std::min<int64_t>(mSessionData->GetReservationTimeout(), reservation.mDuration);
  if (reservation.IsBlockReservation()) {
    // A block hold ignores the access period and the next planned reservation.
    return limit - elapsed;
  }
  limit = std::min<int64_t>(limit, mSessionData->GetConfiguration()
                                       .GetClientAccessPeriods()
                                       .GetTimeUntilClose(reservation.mStartTime)
                                       .seconds);
  // Counted from now: the hold ends when the next planned reservation
  // begins, not when the time to it equals the time already held.
  const int64_t untilNext =
      resting_state::SecondsToNextReservation(*mSessionData, COleDateTime::GetCurrentTime());
  // Example: limit 1800 and elapsed 300 leave 1500, but a planned reservation 900 seconds from now
  // brings the result down to 900.
  return std::min(limit - elapsed, untilNext);
}
