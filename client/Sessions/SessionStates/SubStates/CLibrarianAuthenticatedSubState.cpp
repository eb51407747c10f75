#include "client/Sessions/SessionStates/SubStates/CLibrarianAuthenticatedSubState.h"

#include "client/Utilities/ClientState.h"

CLibrarianAuthenticatedSubState::CLibrarianAuthenticatedSubState(const Context& context)
    : CInProgressState(context, kName) {}

CLibrarianAuthenticatedSubState::~CLibrarianAuthenticatedSubState() = default;

int32_t CLibrarianAuthenticatedSubState::GetServerState() {
  return kClientStateLibrarian;
}
