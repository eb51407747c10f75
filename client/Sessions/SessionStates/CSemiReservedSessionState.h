// CSemiReservedSessionState ("SemiReservedSessionState"): the computer is held
// for the next planned reservation while the server reports patrons in its
// queue.
//
// Owned by the session, like every state (CSessionState says how states are
// called and locked). So far it answers what does not depend on its own rules:
// its name, its ClientState and the questions whose answer is fixed for it;
// every other operation keeps the CSessionState default.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSEMIRESERVEDSESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSEMIRESERVEDSESSIONSTATE_H_

#include "client/Sessions/SessionStates/CSessionState.h"

class RVServerLink;

class CSemiReservedSessionState : public CSessionState {
 public:
  static constexpr char kName[] = "SemiReservedSessionState";

  CSemiReservedSessionState(CSession* session,
                            CSessionData* sessionData,
                            CSessionHistorian* historian);
  ~CSemiReservedSessionState() override;

  int32_t GetServerState() override;
  bool IsReserved() override;
  bool IsSemiReserved() override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSEMIRESERVEDSESSIONSTATE_H_
