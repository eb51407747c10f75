// CExtendedSubState ("ExtendedSubState"): a session the server let run beyond
// its booking. It has no end of its own: it is timed against the maximum
// duration M (usually the next planned reservation) and becomes time-critical
// once M is within the critical mark; it never expires by time. The session
// manager cancels the extension (CancelExtension), and the session then ends
// at the critical mark as an authenticated one; a cancellation or a duration
// change from the server also returns it to the authenticated sub-state.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CEXTENDEDSUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CEXTENDEDSUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CInProgressState.h"

class CExtendedSubState : public CInProgressState {
 public:
  static constexpr char kName[] = "ExtendedSubState";

  explicit CExtendedSubState(const Context& context);
  ~CExtendedSubState() override;

  // For the session's user: the extension is cancelled; false with text
  // 60052 and text 60055.
  bool Cancel(const CString& logonId, CString& message) override;
  // D = stopwatch seconds + the critical mark; back to authenticated.
  void CancelExtension() override;
  // As the authenticated sub-state, without keeping a time-critical
  // session's duration; the session is authenticated again.
  bool ChangeDuration(int32_t newDuration,
                      const CString& logonId,
                      CString& message,
                      bool& notify) override;
  void Complete() override;
  // While locked, what is left of the lock; otherwise zero.
  COleDateTimeSpan GetRemainingSpan() override;
  // Only while locked: an extended session has no end of its own.
  bool IsRemainingSpanRunning() override;
  int32_t GetServerState() override;
  int32_t GetRemainingSpanPercentage() override;
  bool IsExpired() override;
  bool IsExtended() override;
  bool IsTimeCritical() override;
  // Always refused with text 60094.
  bool Lock(CString& message) override;
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override;
  void QuotaChanged(const CString& logonId) override;
  void Save() override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CEXTENDEDSUBSTATE_H_
