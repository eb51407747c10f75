// CReservedSessionState ("ReservedSessionState"): the computer is held for one
// reservation (a walk-up log-on that has begun, a queued, scheduled or block
// reservation) or, with an empty reservation, for nothing yet. A new session
// starts here and every finished session returns here.
//
// While it holds a reservation the session stopwatch reads the seconds since
// the reservation's start (negative while the start lies ahead). The hold
// lasts until the smallest of its time-out, the reservation's duration, the
// close of the access period and the next planned reservation; a walk-up
// that is not a recovered session expires at once, so that the session
// manager moves it on to the log-on.
//
// Owned by the session, like every state (CSessionState says how states are
// called and locked).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRESERVEDSESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRESERVEDSESSIONSTATE_H_

#include <cstdint>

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

  // True for the held reservation's own logon id (letter case aside).
  bool Cancel(const CString& logonId, CString& message) override;
  void CommenceUserAuthentication() override;
  // An expired queued or planned hold is recorded in the history (end type
  // 1); the session data is cleared either way and the state stays.
  void Complete() override;
  // Below 0 once the hold outlasts its time-out; 0 without a time-out.
  int32_t GetRemainingSpanPercentage() override;
  COleDateTimeSpan GetRemainingSpan() override;
  // While the hold's stopwatch runs.
  bool IsRemainingSpanRunning() override;
  COleDateTimeSpan GetElapsedSpan() override;
  int32_t GetServerState() override;
  bool IsExpired() override;
  bool IsReserved() override;
  // A new planned reservation (action 1) is refused when it starts more
  // than 30 seconds before the hold ends.
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override;
  // Holds |reservation| from its start. A walk-up is announced to the server
  // ("assethold"; a failure is logged and the hold stands); any other is
  // saved so that it survives a restart.
  void PopulateReservation(const CReservation& reservation) override;
  // Nothing to hold: the computer goes idle until the next planned
  // reservation.
  void Release() override;
  void Save() override;
  void SemiReserve() override;

 protected:
  RVServerLink* mServerLink;  // not owned

 private:
  // What is left of the hold, in whole seconds; the stopwatch runs.
  int64_t RemainingSeconds();
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRESERVEDSESSIONSTATE_H_
