#include "client/Sessions/SessionStates/CIdleSessionState.h"

#include "client/Utilities/ClientState.h"

CIdleSessionState::CIdleSessionState(CSession* session,
                                     CSessionData* sessionData,
                                     CSessionHistorian* historian,
                                     RVServerLink* serverLink)
    : CSessionState(session, sessionData, historian, kName), mServerLink(serverLink) {}

CIdleSessionState::~CIdleSessionState() = default;

int32_t CIdleSessionState::GetServerState() {
  return kClientStateIdle;
}

bool CIdleSessionState::IsIdle() {
  return true;
}
