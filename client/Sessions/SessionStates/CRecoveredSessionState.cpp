#include "client/Sessions/SessionStates/CRecoveredSessionState.h"

#include "client/Utilities/ClientState.h"

CRecoveredSessionState::CRecoveredSessionState(CSession* session,
                                               CSessionData* sessionData,
                                               CSessionHistorian* historian)
    : CSessionState(session, sessionData, historian, kName) {}

CRecoveredSessionState::~CRecoveredSessionState() = default;

int32_t CRecoveredSessionState::GetServerState() {
  return kClientStateInUse;
}

bool CRecoveredSessionState::IsReserved() {
  return true;
}
