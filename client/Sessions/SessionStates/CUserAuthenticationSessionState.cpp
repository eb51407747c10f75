#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"

#include "client/Sessions/CSessionData.h"
#include "client/Utilities/ClientState.h"

CUserAuthenticationSessionState::CUserAuthenticationSessionState(CSession* session,
                                                                 CSessionData* sessionData,
                                                                 CSessionHistorian* historian,
                                                                 RVServerLink* serverLink)
    : CSessionState(session, sessionData, historian, kName), mServerLink(serverLink) {}

CUserAuthenticationSessionState::~CUserAuthenticationSessionState() = default;

int32_t CUserAuthenticationSessionState::GetServerState() {
  return mSessionData->GetReservation().mRecovered ? kClientStateInUse : kClientStateReserved;
}

bool CUserAuthenticationSessionState::IsReserved() {
  return true;
}
