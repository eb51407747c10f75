// CRecoveredSessionState ("RecoveredSessionState"): a session that was running
// when the daemon or the computer stopped; its user has a short window in which
// to log on again and go on.
//
// Owned by the session, like every state (CSessionState says how states are
// called and locked). So far it answers what does not depend on its own rules:
// its name, its ClientState and the questions whose answer is fixed for it;
// every other operation keeps the CSessionState default.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRECOVEREDSESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRECOVEREDSESSIONSTATE_H_

#include "client/Sessions/SessionStates/CSessionState.h"

class RVServerLink;

class CRecoveredSessionState : public CSessionState {
 public:
  static constexpr char kName[] = "RecoveredSessionState";

  CRecoveredSessionState(CSession* session,
                         CSessionData* sessionData,
                         CSessionHistorian* historian);
  ~CRecoveredSessionState() override;

  int32_t GetServerState() override;
  bool IsReserved() override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRECOVEREDSESSIONSTATE_H_
