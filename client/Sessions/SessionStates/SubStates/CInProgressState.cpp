/*
 * Holds the default answers and shared helpers for the sub-states of a running session. Each
 * sub-state reads and changes the session data's reservation, stopwatch and lock through the
 * stored pointers, and fills the session's title, prompt and reason for notices. Most helpers that
 * change the reservation work on a copy and store it with SetReservation, then call the virtual
 * Save. The duration cuts are the exception: they write into the reservation passed in. Sub-state
 * switches go through the owner's ChangeSubState, passing this as the sub-state being left.
 */
#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"

#include <algorithm>

#include "client/Configuration/CConfiguration.h"
#include "client/Configuration/FormatDuration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CChangeDuration.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionStates/CSessionStateUtilities.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

CInProgressState::CInProgressState(const Context& context, const char* name)
    : mOwner(context.owner),
      mSession(context.session),
      mSessionData(context.sessionData),
      mHistorian(context.historian),
      mServerLink(context.serverLink),
      mName(name) {}

CInProgressState::~CInProgressState() = default;

bool CInProgressState::Cancel(const CString& logonId, CString& message) {
  message = FormatResource(session_text::kReservationCannotBeFound, logonId, GetShortHostName());
  return false;
}

void CInProgressState::CancelExtension() {}

bool CInProgressState::ChangeDuration(int32_t /*newDuration*/,
                                      const CString& logonId,
                                      CString& message,
                                      bool& notify) {
  notify = false;
  // The session's own user is told the duration cannot be changed. Anyone else is told no
  // reservation is found, with the short host name.
  message =
      IsSessionUser(logonId)
          ? FormatResource(session_text::kUnableToAlterDuration, logonId, logonId)
          : FormatResource(session_text::kReservationCannotBeFound, logonId, GetShortHostName());
  return false;
}

void CInProgressState::Complete() {
  mSessionData->Clear();
}

void CInProgressState::Extend(bool /*flag*/) {}

COleDateTimeSpan CInProgressState::GetRemainingSpan() {
  return COleDateTimeSpan();
}

bool CInProgressState::IsRemainingSpanRunning() {
  return false;
}

int32_t CInProgressState::GetRemainingSpanPercentage() {
  return 100;
}

COleDateTimeSpan CInProgressState::GetElapsedSpan() {
  return COleDateTimeSpan(0, 0, 0, StopwatchSeconds());
}

bool CInProgressState::IsAdministratorSession() {
  return false;
}

bool CInProgressState::IsExpired() {
  return false;
}

bool CInProgressState::IsExtended() {
  return false;
}

bool CInProgressState::IsLibrarianSession() {
  return false;
}

bool CInProgressState::IsStandAlone() {
  return false;
}

bool CInProgressState::IsTimeCritical() {
  return false;
}

bool CInProgressState::IsTimeLow() {
  return false;
}

bool CInProgressState::Lock(CString& message) {
  HXTraceScope trace("CInProgressState::Lock", 0, kCategoryApplication);
  message = session_text::kSubStateLockFailed;
  return false;
}

bool CInProgressState::OnScheduledReservation(int32_t /*action*/, const COleDateTime& /*start*/) {
  return false;
}

void CInProgressState::QuotaChanged(const CString& /*logonId*/) {}

bool CInProgressState::ReAuthenticateOnServerContact() {
  return false;
}

void CInProgressState::Save() {}

bool CInProgressState::Unlock(const CString& /*logonId*/,
                              const CString& /*password*/,
                              const CString& /*domain*/,
                              CString& message) {
  message = session_text::kUnlockFailed;
  return false;
}

int32_t CInProgressState::ReduceDurationToCritical(CReservation& reservation) {
  // The sum is taken in 64 bits and saturated. Example: stopwatch 3000 and mark 300 give 3300,
  // which may be longer than the duration it replaces.
  reservation.mDuration = SaturateToInt32(int64_t{StopwatchSeconds()} + TimeCriticalMark());
  return reservation.mDuration;
}

int32_t CInProgressState::ReduceMaximumDurationToCritical(CReservation& reservation) {
  reservation.mMaxDuration = SaturateToInt32(int64_t{StopwatchSeconds()} + TimeCriticalMark());
  return reservation.mMaxDuration;
}

void CInProgressState::SetReAuthenticationInfo(int32_t reason,
                                               const CString& text,
                                               bool terminated) {
  HXTraceScope trace("CInProgressState::SetReAuthenticationInfo", 0, kCategoryApplication);
  // The prompt is cleared first, so reasons that set none leave it empty. These are every ending
  // reason, and kNoNotice, which matches no branch and changes nothing else.
  mSession->SetPrompt(CString());
  // A quota reason ends the session only when terminated. Otherwise it becomes a time-left notice
  // with the reduced-duration title.
  const bool ends = (reason == kQuota && terminated) || reason == kScheduledReservation ||
                    reason == kPermissions || reason == kActiveSession || reason == kExpressUser ||
                    reason == kLogonIdOrPassword;
  if (reason == kTimeRemaining || (reason == kQuota && !terminated)) {
    const bool quota = reason == kQuota;
    mSession->SetTitle(LoadString(quota ? session_text::kIconInfoTitleReducedDuration
                                        : session_text::kIconInfoTitle));
    mSession->SetPrompt(TimeLeftPrompt(WholeSeconds(GetRemainingSpan())));
    mSession->SetReason(quota ? LoadString(session_text::kReasonSessionReducedQuota) : CString());
  } else if (ends) {
    mSession->SetTitle(LoadString(session_text::kSessionTerminated));
    // Every ending reason except a bad logon id or password shows the caller's text. That one
    // names the configured prompts instead.
    if (reason != kLogonIdOrPassword) {
      mSession->SetReason(text);
      return;
    }
    const CClientPrompts& prompts = mSessionData->GetConfiguration().GetClientPrompts();
    const CString logonIdPrompt = prompts.GetLogonIdPrompt();
    const CString passwordPrompt = prompts.GetPasswordPrompt();
    // With no password prompt configured, the text names the logon id prompt in both places.
    mSession->SetReason(
        passwordPrompt.IsEmpty()
            ? FormatResource(session_text::kReasonTerminatedLogonId, logonIdPrompt, logonIdPrompt)
            : FormatResource(session_text::kReasonTerminatedLogonIdPassword, logonIdPrompt,
                             passwordPrompt));
  }
}

void CInProgressState::TerminateSession(int32_t reason, const CString& text) {
  SetReAuthenticationInfo(reason, text, true);
  mSessionData->SetFlag();
  // IsTimeCritical is virtual and false in the base, where the cut always happens. In the extended
  // sub-state it means stopwatch plus mark already reaches the maximum duration, so the cut would
  // not shorten anything and the durations and stand-alone mark are left.
  if (IsTimeCritical()) {
    return;
  }
  CReservation& reservation = mSessionData->GetReservation();
  ReduceDurationToCritical(reservation);
  ReduceMaximumDurationToCritical(reservation);
  reservation.mStandAlone = false;
}

void CInProgressState::ChangeSubStateTo(CInProgressState* newSubState) {
  mOwner->ChangeSubState(newSubState, this);
}

bool CInProgressState::IsSessionUser(const CString& logonId) {
  return logonId.CompareNoCase(mSessionData->GetReservation().mLogonId.c_str()) == 0;
}

int32_t CInProgressState::StopwatchSeconds() {
  return StopwatchStopped() ? 0 : mSessionData->GetSessionTime().GetTotalSeconds();
}

bool CInProgressState::StopwatchStopped() {
  return !mSessionData->GetSessionTime().IsStarted();
}

int32_t CInProgressState::TimeCriticalMark() {
  return mSessionData->GetConfiguration().GetClientConfiguration().GetTimeCriticalMark();
}

int32_t CInProgressState::LockSecondsLeft() {
  const int64_t left =
      int64_t{mSessionData->GetLockLength()} - mSessionData->GetLockTime().GetTotalSeconds();
  // Example: a length of 600 with 650 seconds locked gives -50, returned as 0. The staff lock
  // length of -1 always gives 0.
  return SaturateToInt32(std::max<int64_t>(0, left));
}

bool CInProgressState::LockExpired() {
  return mSessionData->IsLocked() &&
         mSessionData->GetLockTime().GetTotalSeconds() >= mSessionData->GetLockLength();
}

void CInProgressState::SaveAsRecovered() {
  mSessionData->Save(CRecoveredSessionState::kName);
}

CString CInProgressState::CancelledText(const CString& logonId) {
  return FormatResource(session_text::kInSessionReservationCancelled, logonId, logonId) + "  " +
         LoadString(session_text::kUserGivenSoftKickoff);
}

CChangeDuration CInProgressState::SelectDurationChange(int32_t requested, bool timeCritical) {
  // A request of 0 becomes a change to the stopwatch seconds, ending the session at once.
  if (requested == 0) {
    return CChangeDuration(StopwatchSeconds());
  }
  CChangeDuration choice(requested);
  // A limit replaces the choice only when strictly shorter, so a request equal to a limit is kept
  // as the request itself.
  for (const int32_t reason : {CChangeDuration::kAccessPeriod, CChangeDuration::kNextReservation}) {
    const CChangeDuration limit(*mSessionData, reason);
    if (limit.GetDuration() < choice.GetDuration()) {
      choice = limit;
    }
  }
  const CChangeDuration floor(
      *mSessionData, timeCritical ? CChangeDuration::kTimeCritical : CChangeDuration::kTooShort);
  // Example: request 7200, access period 5400 and next reservation 6000 give 5400, and a floor of
  // 3300 leaves that. A request of 1000 would instead be raised to 3300.
  if (floor.GetDuration() > choice.GetDuration()) {
    choice = floor;
  }
  return choice;
}

void CInProgressState::ApplyDurationChange(const CChangeDuration& change) {
  CReservation copy = mSessionData->GetReservation();
  copy.mDuration = change.GetDuration();
  // The maximum is computed from the copy, which already carries the new duration.
  copy.mMaxDuration = CSessionStateUtilities::GetMaximumDuration(copy, *mSessionData).seconds;
  mSessionData->SetReservation(copy);
  // Save is virtual, so the sub-state decides whether the change is checkpointed. The extended one
  // saves it as recovered, and the base does nothing.
  Save();
}

void CInProgressState::SetDurationNotice(const CChangeDuration& change) {
  mSession->SetTitle(LoadString(session_text::kNewDurationTitle));
  mSession->SetPrompt(CChangeDuration::GetMessagePrompt(change, *mSessionData));
  mSession->SetReason(CChangeDuration::GetReasonText(change, *mSessionData));
}

void CInProgressState::RecordAndClear() {
  // Minutes are truncated: a stopwatch of 179 seconds is recorded as 2.
  const CReservation& r = mSessionData->GetReservation();
  // Stored, then the checkpoint and the session data go, then it is sent:
  // a kill between any two never reports the session twice nor resumes it.
  mHistorian->EndSession(CTransaction(StopwatchSeconds() / 60, r.mExpress, r.mLogonId, r.mPassword,
                                      r.mServerAuthenticated, r.mReservationId, r.mType,
                                      CTransaction::kSessionEnded, r.mStartTime),
                         [this] { mSessionData->Clear(); });
}

bool CInProgressState::GiveWayToSchedule(int32_t action,
                                         const COleDateTime& start,
                                         const COleDateTime& refuseBefore) {
  CReservation copy = mSessionData->GetReservation();
  if (action == kNewScheduledReservation) {
    // Example: from the extended sub-state, refuseBefore is now plus the mark, say 300 seconds. A
    // start 200 seconds away gives now+230, which is earlier, so the reservation is refused.
    if (start + COleDateTimeSpan(0, 0, 0, 30) < refuseBefore) {
      return false;
    }
    // The maximum never grows here. It becomes the whole seconds from the session's start to the
    // new reservation when that is sooner.
    copy.mMaxDuration = std::min(copy.mMaxDuration, WholeSeconds(start - copy.mStartTime));
  } else {
    const int32_t maximum = CSessionStateUtilities::GetMaximumDuration(copy, *mSessionData).seconds;
    copy.mMaxDuration = maximum;
    if (action == kScheduleClaims) {
      const int64_t stopwatch = StopwatchSeconds();
      // Example: maximum 3300, stopwatch 3000 and mark 300 leave no time beyond the mark, so the
      // session is ended.
      if (maximum <= stopwatch + TimeCriticalMark()) {
        TerminateSession(kScheduledReservation,
                         LoadString(session_text::kPriorScheduledReservation));
        mSession->PostReAuthenticate();
        // This returns before SetReservation because TerminateSession has already changed the
        // stored reservation. Storing the older copy would undo its cuts.
        return true;
      }
      // Example: maximum 3600, duration 4000 and stopwatch 3000: the duration becomes 3600 and the
      // prompt shows 600 seconds left.
      if (maximum < copy.mDuration) {
        copy.mDuration = maximum;
        mSession->SetTitle(LoadString(session_text::kIconInfoTitleReducedDuration));
        mSession->SetPrompt(TimeLeftPrompt(SaturateToInt32(maximum - stopwatch)));
        mSession->SetReason(LoadString(session_text::kPriorScheduledReservation));
        mSession->PostReAuthenticate();
      }
    }
  }
  mSessionData->SetReservation(copy);
  Save();
  return true;
}

CString CInProgressState::TimeLeftPrompt(int32_t seconds) {
  const CString left = FormatDuration(seconds);
  return FormatResource(session_text::kIconInfoPrompt, left, left);
}
