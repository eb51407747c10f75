// CExtendedSubState ("ExtendedSubState"): a session the server let run beyond
// its booking, timed against its maximum duration.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked). So far it answers its name and its
// ClientState.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CEXTENDEDSUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CEXTENDEDSUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"

class CExtendedSubState : public CInProgressState {
 public:
  static constexpr char kName[] = "ExtendedSubState";

  explicit CExtendedSubState(const Context& context);
  ~CExtendedSubState() override;

  int32_t GetServerState() override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CEXTENDEDSUBSTATE_H_
