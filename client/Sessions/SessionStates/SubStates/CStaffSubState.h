// CStaffSubState: what the sessions of staff share (administrators and
// librarians): they are untimed (never expire, no time left, never time-low
// or time-critical), a lock has no limit, they are not saved for recovery
// after a restart, and they give way to a scheduled reservation only from
// the coming midnight on. Whether the finished session is recorded is the
// derived class's choice.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CSTAFFSUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CSTAFFSUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"

class CStaffSubState : public CInProgressState {
 public:
  ~CStaffSubState() override;

  // Locked with no limit (lock length -1), the lock stopwatch started; true.
  bool Lock(CString& message) override;
  // The midnight rule: a new scheduled reservation that would start before
  // the coming local midnight is refused (false); anything else is answered
  // true without a change, as a staff session keeps no limit from the
  // schedule.
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override;

  // The coming local midnight after |now|: the next calendar day at
  // 00:00:00 in the system zone, so 23 or 25 hours after the last midnight
  // on a day the clocks change.
  static COleDateTime NextMidnight(const COleDateTime& now);

 protected:
  // |scheduleTrace| names OnScheduledReservation in the trace, as the
  // derived class's own.
  CStaffSubState(const Context& context, const char* name, const char* scheduleTrace);

 private:
  const char* mScheduleTrace;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CSTAFFSUBSTATE_H_
