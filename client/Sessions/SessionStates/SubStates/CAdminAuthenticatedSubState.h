// CAdminAuthenticatedSubState ("AdminAuthenticatedSubState"): an
// administrator's untimed session, never reported to the server.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked). So far it answers its name and its
// ClientState.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CADMINAUTHENTICATEDSUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CADMINAUTHENTICATEDSUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"

class CAdminAuthenticatedSubState : public CInProgressState {
 public:
  static constexpr char kName[] = "AdminAuthenticatedSubState";

  explicit CAdminAuthenticatedSubState(const Context& context);
  ~CAdminAuthenticatedSubState() override;

  int32_t GetServerState() override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CADMINAUTHENTICATEDSUBSTATE_H_
