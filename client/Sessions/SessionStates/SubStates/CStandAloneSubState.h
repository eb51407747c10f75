// CStandAloneSubState ("StandAloneSubState"): the session of a user who
// logged on while the server could not be reached (and the configuration
// allowed it). It is timed exactly like an authenticated session
// (CTimedSubState), but the server can neither cancel nor change it. When
// the server is heard from again, the user is checked with the server
// (ReAuthenticateOnServerContact):
//  - verified: the session becomes an ordinary authenticated one, with its
//    limits recomputed from the server's answers;
//  - refused: the session ends at the time-critical mark from now, with a
//    notice that says why, and no further check is tried for it;
//  - the server still away (or not answering the checks): nothing changes,
//    and the next contact tries again.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked). The checks talk to the server on
// the calling thread, under the session's lock.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CSTANDALONESUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CSTANDALONESUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CTimedSubState.h"

class CStandAloneSubState : public CTimedSubState {
 public:
  static constexpr char kName[] = "StandAloneSubState";

  explicit CStandAloneSubState(const Context& context);
  ~CStandAloneSubState() override;

  int32_t GetServerState() override;
  // True.
  bool IsStandAlone() override;
  // Checks the user with the server, unless the session is locked or a
  // check already failed. True when the user is to see the session's
  // notice: the check failed, or the verified session was shortened.
  bool ReAuthenticateOnServerContact() override;

  // The log-on calls this when it chooses the sub-state for a new session,
  // so that the new session is checked at the next contact.
  void ClearReAuthenticationFailed() { mReAuthenticationFailed = false; }
  bool IsReAuthenticationFailed() const { return mReAuthenticationFailed; }

  // Checks |reservation|'s user with the server: the password, the user's
  // information (into |reservation|), the express-user rule, other active
  // sessions and queued reservations (a queued reservation of the user of a
  // planned reservation is cancelled, its time added to a limited quota),
  // the quota (not for priority users) and the permissions. A failed check
  // ends the session (TerminateSession, on the session's own reservation)
  // and gives false. True when every check passed, and also, with
  // |serverUnavailable| set and nothing changed, when the server could not
  // be reached or did not answer the user's information.
  bool ReAuthenticate(bool& serverUnavailable, CReservation& reservation);
  // Runs the verified |reservation| as the session: its maximum duration
  // recomputed, D cut to it (|notify| set) when it ends sooner, and the user
  // keeps at least the critical mark from now to finish. Not for a session
  // already time-critical, which keeps its end.
  void StartReAuthenticatedSession(CReservation& reservation, bool& notify);

 private:
  // Set when a check failed; no further check for this session.
  bool mReAuthenticationFailed = false;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CSTANDALONESUBSTATE_H_
