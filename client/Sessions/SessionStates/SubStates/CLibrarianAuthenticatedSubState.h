// CLibrarianAuthenticatedSubState ("LibrarianAuthenticatedSubState"): a
// librarian's session. Untimed like every staff session (CStaffSubState);
// when it completes it is recorded in the history and so reported to the
// server.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CLIBRARIANAUTHENTICATEDSUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CLIBRARIANAUTHENTICATEDSUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CStaffSubState.h"

class CLibrarianAuthenticatedSubState : public CStaffSubState {
 public:
  static constexpr char kName[] = "LibrarianAuthenticatedSubState";

  explicit CLibrarianAuthenticatedSubState(const Context& context);
  ~CLibrarianAuthenticatedSubState() override;

  // Records the session in the history (ended normally, whole minutes of
  // the stopwatch), then clears the session data.
  void Complete() override;
  int32_t GetServerState() override;
  // True.
  bool IsLibrarianSession() override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CLIBRARIANAUTHENTICATEDSUBSTATE_H_
