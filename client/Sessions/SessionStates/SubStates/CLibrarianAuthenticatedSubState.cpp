/*
 * A librarian's staff session. It inherits the staff lock and the midnight schedule rule and
 * reports the librarian client state. Unlike the base Complete, it records the finished session
 * before clearing it.
 */
#include "client/Sessions/SessionStates/SubStates/CLibrarianAuthenticatedSubState.h"

#include "client/Utilities/ClientState.h"

CLibrarianAuthenticatedSubState::CLibrarianAuthenticatedSubState(const Context& context)
    : CStaffSubState(context, kName, "CLibrarianAuthenticatedSubState::OnScheduledReservation") {}

CLibrarianAuthenticatedSubState::~CLibrarianAuthenticatedSubState() = default;

void CLibrarianAuthenticatedSubState::Complete() {
  RecordAndClear();
}

int32_t CLibrarianAuthenticatedSubState::GetServerState() {
  return kClientStateLibrarian;
}

bool CLibrarianAuthenticatedSubState::IsLibrarianSession() {
  return true;
}
