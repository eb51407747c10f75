/*
 * Supplies the fallback behaviour of every session state: refusals with message texts for the
 * log-ons, Cancel, ChangeDuration, Lock and Unlock; fixed answers for the queries; and empty
 * bodies for the rest. The log-on refusals share RefuseWithRestartText, which picks the text from
 * the session. ChangeState is the one non-virtual step and hands the switch to the session, naming
 * the current state as the one being left.
 */
#include "client/Sessions/SessionStates/CSessionState.h"

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionTexts.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

namespace {

// The answer of a log-on sent to a state that takes none: the log-on ran
// out of time, or the call makes no sense here.
bool RefuseWithRestartText(const char* operation, CSession& session, CString& message) {
  // The trace is named after the refused operation, not this helper, so the log shows which call
  // came in.
  HXTraceScope trace(operation, 0, kCategoryApplication);
  // A log-on that ran out of time gets the took-too-long text, and any other refused call gets the
  // restart text.
  message =
      session.LogonRanOut() ? session_text::kLogonTookTooLong : session_text::kRestartComputer;
  return false;
}

}  // namespace

CSessionState::CSessionState(CSession* session,
                             CSessionData* sessionData,
                             CSessionHistorian* historian,
                             const char* name)
    : mSession(session), mSessionData(sessionData), mHistorian(historian), mName(name) {}

CSessionState::~CSessionState() = default;

void CSessionState::ChangeState(CSessionState* newState) {
  // Passes this state as the one being left, so the session can tell which state gave up control.
  mSession->ChangeState(newState, this);
}

bool CSessionState::AuthenticateAdmin(const char*, const char*, const char*, CString& message) {
  return RefuseWithRestartText("CSessionState::AuthenticateAdmin", *mSession, message);
}

bool CSessionState::AuthenticateComplete(CString& message) {
  return RefuseWithRestartText("CSessionState::AuthenticateComplete", *mSession, message);
}

bool CSessionState::AuthenticateLibrarian(const char*, const char*, const char*, CString& message) {
  return RefuseWithRestartText("CSessionState::AuthenticateLibrarian", *mSession, message);
}

bool CSessionState::AuthenticateUser(const char*, const char*, const char*, CString& message) {
  return RefuseWithRestartText("CSessionState::AuthenticateUser", *mSession, message);
}

bool CSessionState::Cancel(const CString& logonId, CString& message) {
  // The short host name goes into the text together with the logon id that was asked for.
  message = FormatResource(session_text::kReservationCannotBeFound, logonId, GetShortHostName());
  return false;
}

void CSessionState::CancelExtension() {}

void CSessionState::CancelUserAuthentication() {}

bool CSessionState::ChangeDuration(int32_t /*newDuration*/,
                                   const CString& logonId,
                                   CString& message,
                                   bool& notify) {
  // Set first, so no branch below ever asks the session to post a notice.
  notify = false;
  // The comparison ignores letter case: a request for the held user, in any case, gets the
  // session-not-started text rather than not-found.
  if (mSessionData->GetReservation().mLogonId.CompareNoCase(logonId) != 0) {
    message = FormatResource(session_text::kReservationCannotBeFound, logonId, GetShortHostName());
  } else {
    message = FormatResource(session_text::kSessionNotStarted, logonId, logonId);
  }
  return false;
}

void CSessionState::CommenceUserAuthentication() {}

void CSessionState::Complete() {}

void CSessionState::Extend(bool) {}

int32_t CSessionState::GetRemainingSpanPercentage() {
  // A state with no running hold reports its whole span as left.
  return 100;
}

COleDateTimeSpan CSessionState::GetRemainingSpan() {
  return COleDateTimeSpan();
}

bool CSessionState::IsRemainingSpanRunning() {
  return false;
}

COleDateTimeSpan CSessionState::GetElapsedSpan() {
  return COleDateTimeSpan();
}

bool CSessionState::IsAdministratorSession() {
  return false;
}

bool CSessionState::IsExpired() {
  return false;
}

bool CSessionState::IsExtended() {
  return false;
}

bool CSessionState::IsIdle() {
  return false;
}

bool CSessionState::IsInProgress() {
  return false;
}

bool CSessionState::IsLibrarianSession() {
  return false;
}

bool CSessionState::IsReserved() {
  return false;
}

bool CSessionState::IsSemiReserved() {
  return false;
}

bool CSessionState::IsStandAlone() {
  return false;
}

bool CSessionState::IsTimeCritical() {
  return false;
}

bool CSessionState::IsTimeLow() {
  return false;
}

bool CSessionState::Lock(CString& message) {
  HXTraceScope trace("CSessionState::Lock", 0, kCategoryApplication);
  // Every refusal of a lock or unlock fills |message| before returning false, so callers always
  // have a text to show.
  message = session_text::kLockFailed;
  return false;
}

void CSessionState::OnQueueStateChange(bool, bool& handled) {
  // Leaves the event for the caller to handle.
  handled = false;
}

bool CSessionState::OnScheduledReservation(int32_t, const COleDateTime&) {
  // Refuses the scheduled reservation unless the state overrides this.
  return false;
}

void CSessionState::QuotaChanged(const CString&) {}

void CSessionState::PopulateReservation(const CReservation&) {
  // Logs the call and discards the reservation; only states that override it keep one.
  HXTraceScope trace("CSessionState::PopulateReservation", 0, kCategoryApplication);
}

bool CSessionState::ReAuthenticateOnServerContact() {
  return false;
}

bool CSessionState::RegisterExpressUser(const CString&, CString& message) {
  return RefuseWithRestartText("CSessionState::RegisterExpressUser", *mSession, message);
}

void CSessionState::Release() {}

void CSessionState::Reserve() {
  // Like PopulateReservation and SemiReserve here, it only leaves a trace.
  HXTraceScope trace("CSessionState::Reserve", 0, kCategoryApplication);
}

void CSessionState::Restore() {}

void CSessionState::Save() {}

void CSessionState::SemiReserve() {
  HXTraceScope trace("CSessionState::SemiReserve", 0, kCategoryApplication);
}

bool CSessionState::Unlock(const CString&, const CString&, const CString&, CString& message) {
  message = session_text::kUnlockFailed;
  return false;
}
