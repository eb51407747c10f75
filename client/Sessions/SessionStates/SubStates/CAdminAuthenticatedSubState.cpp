#include "client/Sessions/SessionStates/SubStates/CAdminAuthenticatedSubState.h"

#include "client/Utilities/ClientState.h"

CAdminAuthenticatedSubState::CAdminAuthenticatedSubState(const Context& context)
    : CInProgressState(context, kName) {}

CAdminAuthenticatedSubState::~CAdminAuthenticatedSubState() = default;

int32_t CAdminAuthenticatedSubState::GetServerState() {
  return kClientStateAdministrator;
}
