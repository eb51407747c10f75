// CStandAloneSubState ("StandAloneSubState"): a session started while the
// server could not be reached, checked again as soon as the server answers.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked). So far it answers its name and its
// ClientState.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CSTANDALONESUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CSTANDALONESUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"

class CStandAloneSubState : public CInProgressState {
 public:
  static constexpr char kName[] = "StandAloneSubState";

  explicit CStandAloneSubState(const Context& context);
  ~CStandAloneSubState() override;

  int32_t GetServerState() override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CSTANDALONESUBSTATE_H_
