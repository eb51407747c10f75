// CLibrarianAuthenticatedSubState ("LibrarianAuthenticatedSubState"): a
// librarian's untimed session.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked). So far it answers its name and its
// ClientState.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CLIBRARIANAUTHENTICATEDSUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CLIBRARIANAUTHENTICATEDSUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"

class CLibrarianAuthenticatedSubState : public CInProgressState {
 public:
  static constexpr char kName[] = "LibrarianAuthenticatedSubState";

  explicit CLibrarianAuthenticatedSubState(const Context& context);
  ~CLibrarianAuthenticatedSubState() override;

  int32_t GetServerState() override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CLIBRARIANAUTHENTICATEDSUBSTATE_H_
