#include "client/Sessions/SessionStates/SubStates/CExtendedSubState.h"

#include "client/Utilities/ClientState.h"

CExtendedSubState::CExtendedSubState(const Context& context) : CInProgressState(context, kName) {}

CExtendedSubState::~CExtendedSubState() = default;

int32_t CExtendedSubState::GetServerState() {
  return kClientStateExtended;
}
