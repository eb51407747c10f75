/*
 * Runs a session recovered after a stop, whose time left is the smallest of three limits. It
 * either ends and reports the minutes saved before the stop, or goes straight back in progress
 * through ResumeAtDesktop. ResumeAtDesktop counts the time used from the booking's start, loads it
 * into the stopwatch and picks a sub-state before the state changes.
 */
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"

#include <algorithm>

#include "client/Configuration/CConfiguration.h"
#include "client/Configuration/FormatDuration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/RestingStateRules.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CStandAloneSubState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Misc.h"

using resting_state::StopwatchSeconds;

CRecoveredSessionState::CRecoveredSessionState(CSession* session,
                                               CSessionData* sessionData,
                                               CSessionHistorian* historian)
    : CSessionState(session, sessionData, historian, kName) {}

CRecoveredSessionState::~CRecoveredSessionState() = default;

bool CRecoveredSessionState::Cancel(const CString& logonId, CString& message) {
  // When the reservation is held for this logon id, the base Cancel is not called and message is
  // left as it is.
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

bool CRecoveredSessionState::IsRemainingSpanRunning() {
  return true;
}

COleDateTimeSpan CRecoveredSessionState::GetElapsedSpan() {
  return resting_state::SpanOfSeconds(StopwatchSeconds(mSessionData->GetSessionTime()));
}

int32_t CRecoveredSessionState::GetServerState() {
  return kClientStateInUse;
}

bool CRecoveredSessionState::IsExpired() {
  // Zero counts as expired, so 60 s after recovery the window limit alone ends it.
  return RemainingSeconds() <= 0;
}

bool CRecoveredSessionState::IsReserved() {
  return true;
}

bool CRecoveredSessionState::IsTimeCritical() {
  // Compared with the booking, not the re-log-on window: a mark of 300 with 240 s of booking left
  // is critical even while the window shows 60.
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

namespace {

// The session's start is kept in local time, and a start in the hour the
// autumn change repeats reads back as that hour's first pass. Once the second
// pass has come, the second is taken: a restart in that hour never takes an
// hour from the patron (at most it leaves them one, once a year).
COleDateTime StartAsLateAsTheClockAllows(const COleDateTime& start, const COleDateTime& now) {
  const COleDateTime later = start + COleDateTimeSpan(0, 1, 0, 0);
  const bool sameWallTime =
      later.GetYear() == start.GetYear() && later.GetMonth() == start.GetMonth() &&
      later.GetDay() == start.GetDay() && later.GetHour() == start.GetHour() &&
      later.GetMinute() == start.GetMinute() && later.GetSecond() == start.GetSecond();
  // The later hour is taken only when it reads the same date and time fields as the start and has
  // already come; otherwise the start stands.
  return sameWallTime && later <= now ? later : start;
}

}  // namespace

void CRecoveredSessionState::ResumeAtDesktop() {
  const CReservation& reservation = mSessionData->GetReservation();
  const COleDateTime now = COleDateTime::GetCurrentTime();
  const int64_t used =
      resting_state::SecondsBetween(StartAsLateAsTheClockAllows(reservation.mStartTime, now), now);
  // The stopwatch starts already reading the used seconds. A start at 10:00 and a now of 10:25
  // give 1500, and a 3600 s booking then shows 2100 s left in the prompt.
  mSessionData->GetSessionTime().StartWithOffset(0, SaturateToInt32(used));
  // The subtraction is done in 64 bits before saturating, so a long downtime cannot overflow the
  // int32 duration.
  const CString left = FormatDuration(SaturateToInt32(int64_t{reservation.mDuration} - used));
  mSession->SetTitle(LoadString(session_text::kIconInfoTitle));
  mSession->SetPrompt(FormatResource(session_text::kIconInfoPrompt, left, left));
  mSession->SetReason(CString());
  CInProgressSessionState& inProgress = mSession->GetInProgressState();
  if (reservation.mStandAlone && !mSessionData->IsLocalAccount()) {
    // Checked with the server at its next contact, as a stand-alone session
    // is.
    CStandAloneSubState& standalone = inProgress.GetStandAloneSubState();
    inProgress.ChangeSubState(&standalone, nullptr);
    // The sub-state objects are made once and reused, so this resets a flag that an earlier
    // session in this run may have left.
    standalone.ClearReAuthenticationFailed();
  } else {
    inProgress.ChangeSubState(&inProgress.GetAuthenticatedSubState(), nullptr);
  }
  // A sub-state is set before the state changes, since the in-progress state throws on forwards
  // without one.
  ChangeState(&inProgress);
  // Both counts are whole minutes, truncated.
  ReportInfo(
      "CRecoveredSessionState::ResumeAtDesktop - The session goes on at its desktop: %ld of %ld "
      "minute(s) used.",
      static_cast<long>(used / 60), static_cast<long>(reservation.mDuration / 60));
}

int64_t CRecoveredSessionState::RemainingSeconds() {
  const int64_t untilNext =
      resting_state::SecondsToNextReservation(*mSessionData, COleDateTime::GetCurrentTime());
  const int64_t windowLeft =
      kRelogonWindowSeconds - StopwatchSeconds(mSessionData->GetSessionTime());
  // For example, a next reservation in 500 s, 20 s since recovery (leaving 40 of the window) and
  // 300 s of booking left give 40.
  return std::min({untilNext, windowLeft, BookingSecondsLeft()});
}

int64_t CRecoveredSessionState::BookingSecondsLeft() {
  const CReservation& reservation = mSessionData->GetReservation();
  // This reaches zero at the booking's end and goes negative after it, which alone makes IsExpired
  // true.
  return reservation.mDuration -
         resting_state::SecondsBetween(reservation.mStartTime, COleDateTime::GetCurrentTime());
}
