// CSemiReservedSessionState ("SemiReservedSessionState"): the computer is held
// for the next planned reservation while the server reports patrons in its
// queue. It expires at the held reservation's start; the session manager
// then completes it and asks for the next reservation. When the queue
// empties the computer goes idle again.
//
// The session stopwatch is not used here; the remaining span is the time to
// the held reservation's start by the wall clock.
//
// Owned by the session, like every state (CSessionState says how states are
// called and locked).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSEMIRESERVEDSESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSEMIRESERVEDSESSIONSTATE_H_

#include "client/Sessions/SessionStates/CSessionState.h"

class CSemiReservedSessionState : public CSessionState {
 public:
  static constexpr char kName[] = "SemiReservedSessionState";

  CSemiReservedSessionState(CSession* session,
                            CSessionData* sessionData,
                            CSessionHistorian* historian);
  ~CSemiReservedSessionState() override;

  void CommenceUserAuthentication() override;
  // Back to the reserved state, holding nothing.
  void Complete() override;
  COleDateTimeSpan GetRemainingSpan() override;
  // Always: the span is the time to the reservation's start.
  bool IsRemainingSpanRunning() override;
  int32_t GetServerState() override;
  // False with nothing held; else once the held reservation's start has come.
  bool IsExpired() override;
  bool IsReserved() override;
  bool IsSemiReserved() override;
  // |flag| true (nobody queued any more): idle until the next planned
  // reservation. |handled| stays false.
  void OnQueueStateChange(bool flag, bool& handled) override;
  // The held reservation starts now, so that the state expires at the next
  // check and the session manager picks the next reservation. Always true.
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override;
  // Holds |reservation|.
  void PopulateReservation(const CReservation& reservation) override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSEMIRESERVEDSESSIONSTATE_H_
