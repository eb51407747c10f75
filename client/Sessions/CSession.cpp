#include "client/Sessions/CSession.h"

#include <algorithm>

#include "client/Configuration/CConfiguration.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/RVSessionDesktop.h"
#include "client/Sessions/RVSessionEvents.h"
#include "client/Sessions/RVSessionSnapshot.h"
#include "client/Sessions/SessionStates/CIdleSessionState.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/CSemiReservedSessionState.h"
#include "client/Sessions/SessionStates/CSessionState.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/RVLockOrder.h"
#include "client/Utilities/Saturate.h"
#include "client/Utilities/ThrowLocatedException.h"
#include "library/hx/HXBroadcastListener.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/mfc/CSingleLock.h"
#include "platform/base/sequence_checker.h"
#include "platform/time/clock.h"

namespace {

// The session's lock, marked in the engine's lock order for as long as it is
// held, so that taking it under the scheduled list's lock is reported.
class SessionLock {
 public:
  explicit SessionLock(CCriticalSection& lock) : mOrder(RVLockRank::kSession), mLock(&lock, true) {}
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  RVLockOrderScope mOrder;
  CSingleLock mLock;
};

}  // namespace

namespace {

// The session's collaborators as the session data takes them: with the
// session's own checker, which the user's operations check with.
SessionCollaborators WithSequence(SessionCollaborators c,
                                  const platform::SequenceChecker* sequence) {
  c.sequence = sequence;
  return c;
}

}  // namespace

CSession::CSession(const SessionCollaborators& c)
    : mSessionData(WithSequence(c, &mSequence)), mHistorian(c.historian) {
  mIdleState = std::make_unique<CIdleSessionState>(this, &mSessionData, c.historian, c.server_link);
  mReservedState =
      std::make_unique<CReservedSessionState>(this, &mSessionData, c.historian, c.server_link);
  mRecoveredState = std::make_unique<CRecoveredSessionState>(this, &mSessionData, c.historian);
  mUserAuthenticationState = std::make_unique<CUserAuthenticationSessionState>(
      this, &mSessionData, c.historian, c.server_link);
  mInProgressState =
      std::make_unique<CInProgressSessionState>(this, &mSessionData, c.historian, c.server_link);
  mSemiReservedState =
      std::make_unique<CSemiReservedSessionState>(this, &mSessionData, c.historian);
  mState = mReservedState.get();
  ReportInfo("CSession::CSession - New State: '%s'", mState->GetName().c_str());
}

CSession::~CSession() = default;

template <class Call>
auto CSession::WithState(const char* function, Call&& call) {
  SessionLock lock(mLock);
  if (mState == nullptr) {
    ThrowLocatedException(__FILE__, __LINE__, function, "mState is invalid");
  }
  return call(*mState);
}

// --- Forwarded to the current state ---

bool CSession::AuthenticateAdmin(const char* logonId,
                                 const char* password,
                                 const char* domain,
                                 CString& message) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::AuthenticateAdmin", 0, kCategoryApplication);
  return WithState("CSession::AuthenticateAdmin", [&](CSessionState& state) {
    mLastMessage = CString();
    return state.AuthenticateAdmin(logonId, password, domain, message);
  });
}

bool CSession::AuthenticateComplete(CString& message) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::AuthenticateComplete", 0, kCategoryApplication);
  return WithState("CSession::AuthenticateComplete", [&](CSessionState& state) {
    const bool completed = state.AuthenticateComplete(message);
    if (completed) {
      Save();
    }
    return completed;
  });
}

bool CSession::AuthenticateLibrarian(const char* logonId,
                                     const char* password,
                                     const char* domain,
                                     CString& message) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::AuthenticateLibrarian", 0, kCategoryApplication);
  return WithState("CSession::AuthenticateLibrarian", [&](CSessionState& state) {
    mLastMessage = CString();
    return state.AuthenticateLibrarian(logonId, password, domain, message);
  });
}

bool CSession::AuthenticateUser(const char* logonId,
                                const char* password,
                                const char* domain,
                                CString& message) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("***CSession::AuthenticateUser", 0, kCategoryApplication);
  return WithState("CSession::AuthenticateUser", [&](CSessionState& state) {
    mLastMessage = CString();
    return state.AuthenticateUser(logonId, password, domain, message);
  });
}

bool CSession::Cancel(const CString& logonId, CString& message) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  return WithState("CSession::Cancel",
                   [&](CSessionState& state) { return state.Cancel(logonId, message); });
}

void CSession::CancelExtension() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  WithState("CSession::CancelExtension", [](CSessionState& state) { state.CancelExtension(); });
}

void CSession::CancelUserAuthentication() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  WithState("CSession::CancelUserAuthentication",
            [](CSessionState& state) { state.CancelUserAuthentication(); });
}

bool CSession::ChangeDuration(int32_t newDuration, const CString& logonId, CString& message) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  return WithState("CSession::ChangeDuration", [&](CSessionState& state) {
    bool notify = false;
    const bool changed = state.ChangeDuration(newDuration, logonId, message, notify);
    if (notify) {
      PostReAuthenticate();
    }
    return changed;
  });
}

void CSession::CommenceUserAuthentication() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  WithState("CSession::CommenceUserAuthentication",
            [](CSessionState& state) { state.CommenceUserAuthentication(); });
}

void CSession::Complete() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::Complete", 0, kCategoryApplication);
  WithState("CSession::Complete", [](CSessionState& state) { state.Complete(); });
}

void CSession::Extend(bool flag) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  WithState("CSession::Extend", [&](CSessionState& state) { state.Extend(flag); });
}

int32_t CSession::GetRemainingSpanPercentage() {
  return WithState("CSession::GetRemainingSpanPercentage", [](CSessionState& state) {
    return std::clamp<int32_t>(state.GetRemainingSpanPercentage(), 0, 100);
  });
}

COleDateTimeSpan CSession::GetRemainingSpan() {
  return WithState("CSession::GetRemainingSpan", [](CSessionState& state) {
    const COleDateTimeSpan span = state.GetRemainingSpan();
    return span.GetSpan() < 0.0 ? COleDateTimeSpan() : span;
  });
}

COleDateTimeSpan CSession::GetElapsedSpan() {
  return WithState("CSession::GetElapsedSpan",
                   [](CSessionState& state) { return state.GetElapsedSpan(); });
}

int32_t CSession::GetServerState() {
  return WithState("CSession::GetServerState",
                   [](CSessionState& state) { return state.GetServerState(); });
}

bool CSession::IsAdministratorSession() {
  return WithState("CSession::IsAdministratorSession",
                   [](CSessionState& state) { return state.IsAdministratorSession(); });
}

bool CSession::IsExpired() {
  return WithState("CSession::IsExpired", [](CSessionState& state) { return state.IsExpired(); });
}

bool CSession::IsExtended() {
  return WithState("CSession::IsExtended", [](CSessionState& state) { return state.IsExtended(); });
}

bool CSession::IsIdle() {
  return WithState("CSession::IsIdle", [](CSessionState& state) { return state.IsIdle(); });
}

bool CSession::IsInProgress() {
  return WithState("CSession::IsInProgress",
                   [](CSessionState& state) { return state.IsInProgress(); });
}

bool CSession::IsLibrarianSession() {
  return WithState("CSession::IsLibrarianSession",
                   [](CSessionState& state) { return state.IsLibrarianSession(); });
}

std::optional<CReservation> CSession::ClearSavedHoldOfStaffSession(const CString& logonId) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  return WithState("CSession::ClearSavedHoldOfStaffSession",
                   [&](CSessionState& state) -> std::optional<CReservation> {
                     if (!state.IsLibrarianSession() && !state.IsAdministratorSession()) {
                       return std::nullopt;
                     }
                     return mSessionData.ClearSavedHoldOf(logonId);
                   });
}

bool CSession::IsReserved() {
  return WithState("CSession::IsReserved", [](CSessionState& state) { return state.IsReserved(); });
}

bool CSession::IsSemiReserved() {
  return WithState("CSession::IsSemiReserved",
                   [](CSessionState& state) { return state.IsSemiReserved(); });
}

bool CSession::IsStandalone() {
  return WithState("CSession::IsStandalone",
                   [](CSessionState& state) { return state.IsStandAlone(); });
}

bool CSession::IsTimeCritical() {
  return WithState("CSession::IsTimeCritical",
                   [](CSessionState& state) { return state.IsTimeCritical(); });
}

bool CSession::IsTimeLow() {
  return WithState("CSession::IsTimeLow", [](CSessionState& state) { return state.IsTimeLow(); });
}

void CSession::OnQueueStateChange(bool flag, bool& handled) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::OnQueueStateChange", 0, kCategoryApplication);
  WithState("CSession::OnQueueStateChange",
            [&](CSessionState& state) { state.OnQueueStateChange(flag, handled); });
}

bool CSession::OnScheduledReservation(int32_t action, const COleDateTime& start) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::OnScheduledReservation", 0, kCategoryApplication);
  return WithState("CSession::OnScheduledReservation", [&](CSessionState& state) {
    return state.OnScheduledReservation(action, start);
  });
}

void CSession::PopulateReservation(const CReservation& reservation) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::PopulateReservation", 0, kCategoryApplication);
  WithState("CSession::PopulateReservation",
            [&](CSessionState& state) { state.PopulateReservation(reservation); });
}

void CSession::QuotaChanged(const CString& logonId) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::QuotaChanged", 0, kCategoryApplication);
  WithState("CSession::QuotaChanged", [&](CSessionState& state) { state.QuotaChanged(logonId); });
}

void CSession::ReAuthenticateOnServerContact() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::ReAuthenticateOnServerContact", 0, kCategoryApplication);
  WithState("CSession::ReAuthenticateOnServerContact", [&](CSessionState& state) {
    if (state.ReAuthenticateOnServerContact()) {
      PostReAuthenticate();
    }
  });
}

bool CSession::RegisterExpressUser(const CString& logonIdSeed, CString& message) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::RegisterExpressUser", 0, kCategoryApplication);
  return WithState("CSession::RegisterExpressUser", [&](CSessionState& state) {
    const bool registered = state.RegisterExpressUser(logonIdSeed, message);
    if (registered) {
      Save();
    }
    return registered;
  });
}

void CSession::Release() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  WithState("CSession::Release", [](CSessionState& state) { state.Release(); });
}

void CSession::Reserve() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::Reserve", 0, kCategoryApplication);
  WithState("CSession::Reserve", [](CSessionState& state) { state.Reserve(); });
}

void CSession::Save() {
  WithState("CSession::Save", [](CSessionState& state) { state.Save(); });
}

void CSession::SemiReserve() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::SemiReserve", 0, kCategoryApplication);
  WithState("CSession::SemiReserve", [](CSessionState& state) { state.SemiReserve(); });
}

// --- Answered from the session data ---

CReservation CSession::GetReservation() {
  SessionLock lock(mLock);
  return mSessionData.GetReservation();
}

CReservation::ReservationType CSession::GetReservationType() {
  SessionLock lock(mLock);
  return mSessionData.GetReservation().mType;
}

int32_t CSession::GetDuration() {
  SessionLock lock(mLock);
  return mSessionData.GetReservation().mDuration;
}

int32_t CSession::GetMaxDuration() {
  SessionLock lock(mLock);
  return mSessionData.GetReservation().mMaxDuration;
}

COleDateTime CSession::GetStartTime() {
  SessionLock lock(mLock);
  return mSessionData.GetReservation().mStartTime;
}

CString CSession::GetLastMessage() {
  SessionLock lock(mLock);
  return mLastMessage;
}

bool CSession::TestAndSetFirstCall() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  SessionLock lock(mLock);
  return mSessionData.TestAndSetFlag();
}

CString CSession::GetMessageText() {
  SessionLock lock(mLock);
  CString text = mTitle;
  if (!mPrompt.IsEmpty()) {
    text += CString("\n\n") + mPrompt;
  }
  if (!mReason.IsEmpty()) {
    text += CString("\n\n") + mReason;
  }
  return text;
}

bool CSession::IsRecoveredSessionSaved() {
  SessionLock lock(mLock);
  return mSessionData.GetSavedStateName() == CRecoveredSessionState::kName;
}

CString CSession::GetDesktopAccount() {
  SessionLock lock(mLock);
  return mSessionData.GetDesktopAccount();
}

bool CSession::IsRecovered() {
  SessionLock lock(mLock);
  return mState == mRecoveredState.get();
}

CString CSession::GetStateName() {
  SessionLock lock(mLock);
  return mState->GetName();
}

void CSession::FillSnapshot(RVSessionSnapshot& snapshot) {
  WithState("CSession::FillSnapshot", [&](CSessionState& state) {
    snapshot.stateName = state.GetName();
    snapshot.serverState = state.GetServerState();
    snapshot.reservation = mSessionData.GetReservation();
    snapshot.reserved = state.IsReserved();
    snapshot.semiReserved = state.IsSemiReserved();
    snapshot.idle = state.IsIdle();
    snapshot.inProgress = state.IsInProgress();
    snapshot.recovered = mState == mRecoveredState.get();
    snapshot.extended = state.IsExtended();
    snapshot.standalone = state.IsStandAlone();
    snapshot.administrator = state.IsAdministratorSession();
    snapshot.librarian = state.IsLibrarianSession();
    snapshot.timeLow = state.IsTimeLow();
    snapshot.timeCritical = state.IsTimeCritical();
    snapshot.expired = snapshot.inProgress && state.IsExpired();
    snapshot.remainingPercentage = GetRemainingSpanPercentage();
    snapshot.messageText = GetMessageText();
    snapshot.lastMessage = mLastMessage;
    // Taken as GetRemainingSpan answers it, and at the instant it is read.
    snapshot.takenAtMicros = platform::GetClock().MonotonicMicros();
    snapshot.remainingSeconds = std::max<int64_t>(0, WholeSeconds(GetRemainingSpan()));
    snapshot.remainingRunning = state.IsRemainingSpanRunning();
  });
}

// --- For the states ---

void CSession::ChangeState(CSessionState* newState, CSessionState* oldState) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (newState == nullptr) {
    ThrowLocatedException(__FILE__, __LINE__, "CSession::ChangeState", "NewState is invalid");
  }
  if (oldState == nullptr) {
    ThrowLocatedException(__FILE__, __LINE__, "CSession::ChangeState", "OldState is invalid");
  }
  ReportInfo("CSession::ChangeState - New State: '%s' Old State: '%s'", newState->GetName().c_str(),
             oldState->GetName().c_str());
  SessionLock lock(mLock);
  mState = newState;
  if (newState == mUserAuthenticationState.get()) {
    mLogonRanOut = false;
  }
}

void CSession::DiscountLogonSeconds(int64_t seconds) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  SessionLock lock(mLock);
  CElapsedTime& logon = mSessionData.GetLogonTime();
  if (seconds <= 0 || mState != mUserAuthenticationState.get() || !logon.IsStarted()) {
    return;
  }
  const int64_t counted = std::max<int64_t>(0, logon.GetTotalSeconds() - seconds);
  logon.StartWithOffset(0, SaturateToInt32(counted));
}

void CSession::NoteLogonRanOut() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  SessionLock lock(mLock);
  mLogonRanOut = true;
}

bool CSession::LogonRanOut() {
  SessionLock lock(mLock);
  return mLogonRanOut;
}

void CSession::NoteHoldSpent() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  SessionLock lock(mLock);
  mHoldSpent = true;
}

bool CSession::TakeHoldSpent() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  SessionLock lock(mLock);
  return std::exchange(mHoldSpent, false);
}

void CSession::SetLastMessage(const CString& message) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  SessionLock lock(mLock);
  mLastMessage = message;
}

void CSession::SetTitle(const CString& title) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  SessionLock lock(mLock);
  mTitle = title;
}

void CSession::SetPrompt(const CString& prompt) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  SessionLock lock(mLock);
  mPrompt = prompt;
}

void CSession::SetReason(const CString& reason) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  SessionLock lock(mLock);
  mReason = reason;
}

void CSession::PostReAuthenticate() {
  // Heard once the event in hand has published the session's snapshot: its
  // observer reads the notice's text from there.
  RVSessionEvents::AtEventEnd([] { HXBroadcastListener::PostBroadcast(kReauthenticateBroadcast); });
}

// Resumes what the session data was saved in, unless the stored
// transactions hold its end already (then it is cleared: no session):
//   - a reserved hold goes on in the reserved state, its stopwatch reading
//     the seconds since the reservation's start, unless it holds a planned
//     reservation the planned list no longer has and its time has not run
//     out (then it is cleared: no session; one that has run out is
//     completed, and recorded, as any expired hold). A queued hold goes on
//     as saved: the one request about queued patrons names the next one,
//     so it cannot ask after the held patron, and the hold's own time-out
//     ends it within minutes;
//   - a running session whose desktop is still at the console (the account
//     its log-on gave the desktop, never an administrator's) goes on in
//     progress at once (CRecoveredSessionState::ResumeAtDesktop), whatever
//     is left of it: a desktop that runs on must be timed, warned and, at
//     its end, logged out;
//   - any other running session comes back in the recovered state, its
//     stopwatch from zero and its reservation marked recovered, unless it is
//     an immediate express session the configuration does not keep, or it
//     is already time-critical: then it is completed at once (and reported);
//   - anything else (an empty name, an unknown one, no file) is no session.
// The state is set directly: no ChangeState line (but for the move from the
// recovered state to the in-progress one).
bool CSession::Recover() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSession::Recover", 0, kCategoryApplication);
  SessionLock lock(mLock);
  const CString savedState = mSessionData.GetSavedStateName();
  CReservation& reservation = mSessionData.GetReservation();
  if (!savedState.IsEmpty() && mHistorian != nullptr &&
      mHistorian->HoldsEndOf(reservation.mLogonId, reservation.mStartTime,
                             reservation.mReservationId, reservation.mType)) {
    // Stopped after its end was stored and before the session data was
    // cleared: the end stands (it is resent), the session is over.
    ReportInfo("CSession::Recover - The saved session has ended; its end is stored.");
    mSessionData.Clear();
    return false;
  }
  if (savedState == CReservedSessionState::kName) {
    ReportInfo("CSession::Recover - Reserved session found");
    mState = mReservedState.get();
    mSessionData.GetSessionTime().StartWithOffset(
        0, WholeSeconds(COleDateTime::GetCurrentTime() - reservation.mStartTime));
    if (reservation.IsPlannedReservation() && !mState->IsExpired() &&
        !mSessionData.GetReservationLookups().IsPlannedReservationListed(
            reservation.mReservationId)) {
      // The server deleted the reservation since the hold was saved (while
      // a staff session, which saves nothing, held the computer, or while
      // the daemon was down): holding the computer for it would only keep
      // it from whoever comes next. Nobody is owed a record of it.
      ReportInfo(
          "CSession::Recover - The held reservation %d is no longer planned; the hold is "
          "given up.",
          static_cast<int>(reservation.mReservationId));
      mSessionData.Clear();
      return false;
    }
    return true;
  }
  if (savedState == CRecoveredSessionState::kName) {
    ReportInfo("CSession::Recover - Recovered session found");
    mState = mRecoveredState.get();
    mSessionData.GetSessionTime().Start();
    reservation.mRecovered = true;
    const CString account = mSessionData.GetDesktopAccount();
    if (!account.IsEmpty()) {
      const session_desktop::ConsoleAnswer console = session_desktop::WhoIsAtConsole(account);
      ReportInfo("CSession::Recover - At the console: %s ('%s'); the session's desktop is '%s'.",
                 session_desktop::Describe(console.desktop),
                 EscapeForLog(console.name.c_str()).c_str(), EscapeForLog(account.c_str()).c_str());
      if (console.desktop == session_desktop::ConsoleDesktop::kSessionsOwn) {
        mRecoveredState->ResumeAtDesktop();
        return true;
      }
    }
    if (reservation.mExpress && reservation.IsImmediateReservation() &&
        !mSessionData.GetConfiguration().GetClientConfiguration().IsRecoveredExpressSessionKept()) {
      ReportInfo("CSession::Recover - Cancelled (Recovered Immediate Express Session).");
      Complete();
      return false;
    }
    if (mState->IsTimeCritical()) {
      ReportInfo("CSession::Recover - Cancelled (time critical).");
      Complete();
      return false;
    }
    return true;
  }
  ReportInfo("CSession::Recover - No cached session found.");
  return false;
}
