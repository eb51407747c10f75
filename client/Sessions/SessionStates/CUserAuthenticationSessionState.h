// CUserAuthenticationSessionState ("UserAuthenticationSessionState"): a log-on
// is under way at the login window.
//
// Owned by the session, like every state (CSessionState says how states are
// called and locked). So far it answers what does not depend on its own rules:
// its name, its ClientState and the questions whose answer is fixed for it;
// every other operation keeps the CSessionState default.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CUSERAUTHENTICATIONSESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CUSERAUTHENTICATIONSESSIONSTATE_H_

#include "client/Sessions/SessionStates/CSessionState.h"

class RVServerLink;

class CUserAuthenticationSessionState : public CSessionState {
 public:
  static constexpr char kName[] = "UserAuthenticationSessionState";

  CUserAuthenticationSessionState(CSession* session,
                                  CSessionData* sessionData,
                                  CSessionHistorian* historian,
                                  RVServerLink* serverLink);
  ~CUserAuthenticationSessionState() override;

  int32_t GetServerState() override;
  bool IsReserved() override;

 protected:
  RVServerLink* mServerLink;  // not owned
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CUSERAUTHENTICATIONSESSIONSTATE_H_
