// CAdminAuthenticatedSubState ("AdminAuthenticatedSubState"): a computer
// administrator's session. Untimed like every staff session
// (CStaffSubState); it is never recorded in the history, so the server never
// hears of it.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CADMINAUTHENTICATEDSUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CADMINAUTHENTICATEDSUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CStaffSubState.h"

class CAdminAuthenticatedSubState : public CStaffSubState {
 public:
  static constexpr char kName[] = "AdminAuthenticatedSubState";

  explicit CAdminAuthenticatedSubState(const Context& context);
  ~CAdminAuthenticatedSubState() override;

  int32_t GetServerState() override;
  // True.
  bool IsAdministratorSession() override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CADMINAUTHENTICATEDSUBSTATE_H_
