#include "client/Sessions/SessionStates/SubStates/CStandAloneSubState.h"

#include "client/Utilities/ClientState.h"

CStandAloneSubState::CStandAloneSubState(const Context& context)
    : CInProgressState(context, kName) {}

CStandAloneSubState::~CStandAloneSubState() = default;

int32_t CStandAloneSubState::GetServerState() {
  return kClientStateInUse;
}
