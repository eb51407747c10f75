// CTimedSubState: what the sub-states that run for the reservation's
// duration D share (the authenticated and the stand-alone sub-state): the
// time left, the time-low and time-critical marks before D, expiry, a
// workstation lock that ends before the session, giving way to scheduled
// reservations before D, recording the finished session and saving it for
// recovery. The two differ in how they were authenticated and in what the
// server may change: the derived classes add that.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CTIMEDSUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CTIMEDSUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"

class CTimedSubState : public CInProgressState {
 public:
  ~CTimedSubState() override;

  // Records the session in the history (ended normally, whole minutes of
  // the stopwatch), then clears the session data.
  void Complete() override;
  // While locked, what is left of the lock; otherwise D minus the
  // stopwatch (negative once D has passed).
  COleDateTimeSpan GetRemainingSpan() override;
  // While locked (the lock's time) or while the stopwatch runs.
  bool IsRemainingSpanRunning() override;
  int32_t GetRemainingSpanPercentage() override;
  // While locked, once the lock has run its length; otherwise once the
  // stopwatch reaches D.
  bool IsExpired() override;
  bool IsTimeCritical() override;
  bool IsTimeLow() override;
  // Refused with text 60094 when less than the critical mark plus 30
  // seconds is left; otherwise a lock that ends at least 30 seconds before
  // the session, and no longer than the lock time-out.
  bool Lock(CString& message) override;
  // A new scheduled reservation is refused when it would start (30
  // seconds' grace) before the session's end; see GiveWayToSchedule.
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override;
  // Saved as the recovered state, so that a restart brings the session back.
  void Save() override;

 protected:
  // The derived class's own names of Lock and OnScheduledReservation in
  // the trace.
  struct TraceNames {
    const char* lock;
    const char* onScheduledReservation;
  };

  CTimedSubState(const Context& context, const char* name, const TraceNames& traceNames);

 private:
  const TraceNames mTraceNames;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CTIMEDSUBSTATE_H_
