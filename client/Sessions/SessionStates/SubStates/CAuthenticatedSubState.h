// CAuthenticatedSubState ("AuthenticatedSubState"): the ordinary timed session
// of a user whom the server has authenticated.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked). So far it answers its name and its
// ClientState.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CAUTHENTICATEDSUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CAUTHENTICATEDSUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"

class CAuthenticatedSubState : public CInProgressState {
 public:
  static constexpr char kName[] = "AuthenticatedSubState";

  explicit CAuthenticatedSubState(const Context& context);
  ~CAuthenticatedSubState() override;

  int32_t GetServerState() override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CAUTHENTICATEDSUBSTATE_H_
