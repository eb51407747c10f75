#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"

#include "client/Utilities/ClientState.h"

CAuthenticatedSubState::CAuthenticatedSubState(const Context& context)
    : CInProgressState(context, kName) {}

CAuthenticatedSubState::~CAuthenticatedSubState() = default;

int32_t CAuthenticatedSubState::GetServerState() {
  return kClientStateInUse;
}
