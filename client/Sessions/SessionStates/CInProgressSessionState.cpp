/*
 * Holds the in-progress state's five sub-state objects and forwards nearly every operation to the
 * one ChangeSubState last made current. SubState fetches it afresh on each call, so a change takes
 * effect at the next call. A call made with no current sub-state throws the located error before
 * doing anything. Complete is the only method here that changes the main state: the sub-state
 * finishes first, then the reserved state is entered and the current sub-state is cleared.
 */
#include "client/Sessions/SessionStates/CInProgressSessionState.h"

#include "client/Sessions/CSession.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/SubStates/CAdminAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CExtendedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"
#include "client/Sessions/SessionStates/SubStates/CLibrarianAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CStandAloneSubState.h"
#include "client/Utilities/ThrowLocatedException.h"
#include "library/hx/Log.h"

CInProgressSessionState::CInProgressSessionState(CSession* session,
                                                 CSessionData* sessionData,
                                                 CSessionHistorian* historian,
                                                 RVServerLink* serverLink)
    : CSessionState(session, sessionData, historian, kName), mServerLink(serverLink) {
  // All five sub-states get the same context, which holds a pointer to this state before its
  // constructor has returned.
  const CInProgressState::Context context{this, session, sessionData, historian, serverLink};
  mAuthenticated = std::make_unique<CAuthenticatedSubState>(context);
  mExtended = std::make_unique<CExtendedSubState>(context);
  mAdminAuthenticated = std::make_unique<CAdminAuthenticatedSubState>(context);
  mLibrarianAuthenticated = std::make_unique<CLibrarianAuthenticatedSubState>(context);
  // Building the sub-states picks none: mSubState stays null until a log-on or ResumeAtDesktop
  // calls ChangeSubState.
  mStandAlone = std::make_unique<CStandAloneSubState>(context);
}

CInProgressSessionState::~CInProgressSessionState() = default;

// Each forward passes its own qualified name as function, so the error says which operation found
// no sub-state.
CInProgressState& CInProgressSessionState::SubState(const char* function) {
  if (mSubState == nullptr) {
    // This file and line are passed too, so the error points here as well as at the caller.
    ThrowLocatedException(__FILE__, __LINE__, function, "mSubState is invalid");
  }
  return *mSubState;
}

bool CInProgressSessionState::Cancel(const CString& logonId, CString& message) {
  return SubState("CInProgressSessionState::Cancel").Cancel(logonId, message);
}

void CInProgressSessionState::CancelExtension() {
  SubState("CInProgressSessionState::CancelExtension").CancelExtension();
}

bool CInProgressSessionState::ChangeDuration(int32_t newDuration,
                                             const CString& logonId,
                                             CString& message,
                                             bool& notify) {
  // message and notify are filled only by the sub-state; this layer neither sets nor reads them.
  return SubState("CInProgressSessionState::ChangeDuration")
      .ChangeDuration(newDuration, logonId, message, notify);
}

void CInProgressSessionState::Extend(bool flag) {
  SubState("CInProgressSessionState::Extend").Extend(flag);
}

int32_t CInProgressSessionState::GetRemainingSpanPercentage() {
  return SubState("CInProgressSessionState::GetRemainingSpanPercentage")
      .GetRemainingSpanPercentage();
}

COleDateTimeSpan CInProgressSessionState::GetRemainingSpan() {
  return SubState("CInProgressSessionState::GetRemainingSpan").GetRemainingSpan();
}

bool CInProgressSessionState::IsRemainingSpanRunning() {
  return SubState("CInProgressSessionState::IsRemainingSpanRunning").IsRemainingSpanRunning();
}

COleDateTimeSpan CInProgressSessionState::GetElapsedSpan() {
  return SubState("CInProgressSessionState::GetElapsedSpan").GetElapsedSpan();
}

int32_t CInProgressSessionState::GetServerState() {
  return SubState("CInProgressSessionState::GetServerState").GetServerState();
}

bool CInProgressSessionState::IsAdministratorSession() {
  return SubState("CInProgressSessionState::IsAdministratorSession").IsAdministratorSession();
}

bool CInProgressSessionState::IsExpired() {
  return SubState("CInProgressSessionState::IsExpired").IsExpired();
}

bool CInProgressSessionState::IsExtended() {
  return SubState("CInProgressSessionState::IsExtended").IsExtended();
}

bool CInProgressSessionState::IsLibrarianSession() {
  return SubState("CInProgressSessionState::IsLibrarianSession").IsLibrarianSession();
}

bool CInProgressSessionState::IsStandAlone() {
  return SubState("CInProgressSessionState::IsStandAlone").IsStandAlone();
}

bool CInProgressSessionState::IsTimeCritical() {
  return SubState("CInProgressSessionState::IsTimeCritical").IsTimeCritical();
}

bool CInProgressSessionState::IsTimeLow() {
  return SubState("CInProgressSessionState::IsTimeLow").IsTimeLow();
}

bool CInProgressSessionState::Lock(CString& message) {
  return SubState("CInProgressSessionState::Lock").Lock(message);
}

bool CInProgressSessionState::OnScheduledReservation(int32_t action, const COleDateTime& start) {
  return SubState("CInProgressSessionState::OnScheduledReservation")
      .OnScheduledReservation(action, start);
}

void CInProgressSessionState::QuotaChanged(const CString& logonId) {
  SubState("CInProgressSessionState::QuotaChanged").QuotaChanged(logonId);
}

bool CInProgressSessionState::ReAuthenticateOnServerContact() {
  return SubState("CInProgressSessionState::ReAuthenticateOnServerContact")
      .ReAuthenticateOnServerContact();
}

void CInProgressSessionState::Save() {
  SubState("CInProgressSessionState::Save").Save();
}

bool CInProgressSessionState::Unlock(const CString& logonId,
                                     const CString& password,
                                     const CString& domain,
                                     CString& message) {
  return SubState("CInProgressSessionState::Unlock").Unlock(logonId, password, domain, message);
}

void CInProgressSessionState::Complete() {
  // Fetched first, so with no sub-state Complete throws before changing anything.
  CInProgressState& subState = SubState("CInProgressSessionState::Complete");
  subState.Complete();
  // The reference kept above still names the finished sub-state, so the log line can report it
  // after the reserved state is entered.
  ChangeState(&mSession->GetReservedState());
  // Clearing it means a later return to this state forwards nothing until a new sub-state is
  // chosen.
  ChangeSubState(nullptr, &subState);
}

bool CInProgressSessionState::IsInProgress() {
  // Answered here rather than forwarded, so it holds even with no sub-state and never throws.
  return true;
}

void CInProgressSessionState::ChangeSubState(CInProgressState* newSubState,
                                             CInProgressState* oldSubState) {
  // A null pointer prints as empty quotes, for example "Old SubState: ''" when ResumeAtDesktop
  // picks the first sub-state.
  ReportInfo("CInProgressSessionState::ChangeSubState - New SubState: '%s' Old SubState: '%s'",
             newSubState != nullptr ? newSubState->GetName().c_str() : "",
             oldSubState != nullptr ? oldSubState->GetName().c_str() : "");
  // oldSubState is only logged; the current pointer is replaced whether or not it matches.
  mSubState = newSubState;
}
