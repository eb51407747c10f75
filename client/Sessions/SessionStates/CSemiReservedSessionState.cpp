#include "client/Sessions/SessionStates/CSemiReservedSessionState.h"

#include "client/Utilities/ClientState.h"

CSemiReservedSessionState::CSemiReservedSessionState(CSession* session,
                                                     CSessionData* sessionData,
                                                     CSessionHistorian* historian)
    : CSessionState(session, sessionData, historian, kName) {}

CSemiReservedSessionState::~CSemiReservedSessionState() = default;

int32_t CSemiReservedSessionState::GetServerState() {
  return kClientStateSemiReserved;
}

bool CSemiReservedSessionState::IsReserved() {
  return true;
}

bool CSemiReservedSessionState::IsSemiReserved() {
  return true;
}
