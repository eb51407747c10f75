#include "client/Sessions/SessionStates/CReservedSessionState.h"

#include "client/Reservations/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Utilities/ClientState.h"

CReservedSessionState::CReservedSessionState(CSession* session,
                                             CSessionData* sessionData,
                                             CSessionHistorian* historian,
                                             RVServerLink* serverLink)
    : CSessionState(session, sessionData, historian, kName), mServerLink(serverLink) {}

CReservedSessionState::~CReservedSessionState() = default;

int32_t CReservedSessionState::GetServerState() {
  return mSession->GetReservationType() == CReservation::kNoReservation
             ? kClientStateReservedForNobody
             : kClientStateReserved;
}

bool CReservedSessionState::IsReserved() {
  return true;
}
