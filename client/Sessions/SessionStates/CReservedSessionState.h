// CReservedSessionState ("ReservedSessionState"): the computer is held for one
// reservation (a walk-up log-on that has begun, a queued, scheduled or block
// reservation) or, with an empty reservation, for nothing yet. A new session
// starts here and every finished session returns here.
//
// Owned by the session, like every state (CSessionState says how states are
// called and locked). So far it answers what does not depend on its own rules:
// its name, its ClientState and the questions whose answer is fixed for it;
// every other operation keeps the CSessionState default.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRESERVEDSESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRESERVEDSESSIONSTATE_H_

#include "client/Sessions/SessionStates/CSessionState.h"

class RVServerLink;

class CReservedSessionState : public CSessionState {
 public:
  static constexpr char kName[] = "ReservedSessionState";

  CReservedSessionState(CSession* session,
                        CSessionData* sessionData,
                        CSessionHistorian* historian,
                        RVServerLink* serverLink);
  ~CReservedSessionState() override;

  int32_t GetServerState() override;
  bool IsReserved() override;

 protected:
  RVServerLink* mServerLink;  // not owned
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRESERVEDSESSIONSTATE_H_
