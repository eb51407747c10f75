/*
 * An administrator's staff sub-state that reports the administrator client state and answers true
 * when asked whether it is an administrator's session; all other behaviour comes from
 * CStaffSubState.
 */
#include "client/Sessions/SessionStates/SubStates/CAdminAuthenticatedSubState.h"

#include "client/Utilities/ClientState.h"

CAdminAuthenticatedSubState::CAdminAuthenticatedSubState(const Context& context)
    : CStaffSubState(context, kName, "CAdminAuthenticatedSubState::OnScheduledReservation") {}

CAdminAuthenticatedSubState::~CAdminAuthenticatedSubState() = default;

int32_t CAdminAuthenticatedSubState::GetServerState() {
  return kClientStateAdministrator;
}

bool CAdminAuthenticatedSubState::IsAdministratorSession() {
  return true;
}
