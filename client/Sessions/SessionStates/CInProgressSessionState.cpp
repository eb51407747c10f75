#include "client/Sessions/SessionStates/CInProgressSessionState.h"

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
  const CInProgressState::Context context{this, session, sessionData, historian, serverLink};
  mAuthenticated = std::make_unique<CAuthenticatedSubState>(context);
  mExtended = std::make_unique<CExtendedSubState>(context);
  mAdminAuthenticated = std::make_unique<CAdminAuthenticatedSubState>(context);
  mLibrarianAuthenticated = std::make_unique<CLibrarianAuthenticatedSubState>(context);
  mStandAlone = std::make_unique<CStandAloneSubState>(context);
}

CInProgressSessionState::~CInProgressSessionState() = default;

CInProgressState& CInProgressSessionState::SubState(const char* function) {
  if (mSubState == nullptr) {
    ThrowLocatedException(__FILE__, __LINE__, function, "mSubState is invalid");
  }
  return *mSubState;
}

int32_t CInProgressSessionState::GetServerState() {
  return SubState("CInProgressSessionState::GetServerState").GetServerState();
}

bool CInProgressSessionState::IsInProgress() {
  return true;
}

void CInProgressSessionState::ChangeSubState(CInProgressState* newSubState,
                                             CInProgressState* oldSubState) {
  ReportInfo("CInProgressSessionState::ChangeSubState - New SubState: '%s' Old SubState: '%s'",
             newSubState != nullptr ? newSubState->GetName().c_str() : "",
             oldSubState != nullptr ? oldSubState->GetName().c_str() : "");
  mSubState = newSubState;
}
