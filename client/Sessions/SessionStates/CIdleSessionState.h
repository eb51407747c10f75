// CIdleSessionState ("IdleSessionState"): the computer is free until the next
// planned reservation begins.
//
// The idle window (CSessionData::GetIdleWindow) is the seconds from going idle
// to the next planned reservation (2147483647 when none is planned, so the
// state never expires); the session stopwatch reads the seconds since the
// computer went idle. The state is entered only through the reserved state's
// Release and the semi-reserved state's OnQueueStateChange, which both set the
// window and start the stopwatch; before that it reads as neither expired nor
// limited.
//
// Owned by the session, like every state (CSessionState says how states are
// called and locked).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CIDLESESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CIDLESESSIONSTATE_H_

#include <cstdint>

#include "client/Sessions/SessionStates/CSessionState.h"

class RVServerLink;

class CIdleSessionState : public CSessionState {
 public:
  static constexpr char kName[] = "IdleSessionState";

  CIdleSessionState(CSession* session,
                    CSessionData* sessionData,
                    CSessionHistorian* historian,
                    RVServerLink* serverLink);
  ~CIdleSessionState() override;

  // The idle window is over: back to the reserved state, holding nothing.
  void Complete() override;
  COleDateTimeSpan GetRemainingSpan() override;
  // While the idle window's stopwatch runs.
  bool IsRemainingSpanRunning() override;
  int32_t GetServerState() override;
  bool IsExpired() override;
  bool IsIdle() override;
  // |flag| false (the server reports a queue): the computer is held for the
  // next planned reservation (semi-reserved) and |handled| is true.
  void OnQueueStateChange(bool flag, bool& handled) override;
  // The window is measured again from now; a new reservation (action 1)
  // only ever shortens it. Always true.
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override;
  // The session manager takes the computer: reserved, holding nothing yet.
  void Reserve() override;
  void Restore() override;

 protected:
  RVServerLink* mServerLink;  // not owned; the idle state itself sends nothing

 private:
  // What is left of the window, in whole seconds; 0 before it is open.
  int64_t RemainingSeconds();
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CIDLESESSIONSTATE_H_
