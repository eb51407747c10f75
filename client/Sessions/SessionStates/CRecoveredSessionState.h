// CRecoveredSessionState ("RecoveredSessionState"): a session that was running
// when the daemon or the computer stopped. Every running patron session saves
// itself under this name; at start CSession::Recover finds it and resumes the
// session here, with the session stopwatch from zero. The user then has a short
// window in which to log on again and go on (the user-authentication state's
// recovered log-on); when the window passes the session is reported with the
// minutes it had run before the stop, and the computer is reserved again.
//
// The window is the smallest of: the time to the next planned reservation,
// what is left of the 60 seconds from recovery, and what is left of the
// booking by the wall clock (the time the computer was down counts).
//
// On Linux the daemon restarts far more often than the computer, and the
// patron's desktop outlives it. When, at start, the account the session's
// log-on gave the desktop is still at the console, the session does not wait
// for a new log-on: ResumeAtDesktop puts it back in progress at once, as the
// recovered log-on would, with no second "sessionstart". The window above
// stays for a computer that restarted (nobody at the console) and for a
// desktop of another account.
//
// The session is reported once: here by Complete, or by the end of the
// session it resumes; the checkpoint the previous run left is dropped at
// start (CSessionHistorian::RecoverCurrentSession).
//
// Owned by the session, like every state (CSessionState says how states are
// called and locked).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRECOVEREDSESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRECOVEREDSESSIONSTATE_H_

#include <cstdint>

#include "client/Sessions/SessionStates/CSessionState.h"

class CRecoveredSessionState : public CSessionState {
 public:
  static constexpr char kName[] = "RecoveredSessionState";
  // Seconds from recovery in which the user may begin to log on again.
  static constexpr int64_t kRelogonWindowSeconds = 60;

  CRecoveredSessionState(CSession* session,
                         CSessionData* sessionData,
                         CSessionHistorian* historian);
  ~CRecoveredSessionState() override;

  // True for the recovered user's own logon id (letter case aside).
  bool Cancel(const CString& logonId, CString& message) override;
  void CommenceUserAuthentication() override;
  // Reports the session with the minutes saved before the stop, clears the
  // session data and goes to the reserved state.
  void Complete() override;
  // The re-log-on window; negative once it has passed.
  COleDateTimeSpan GetRemainingSpan() override;
  // Always: every limit of the re-log-on window counts down.
  bool IsRemainingSpanRunning() override;
  // The seconds since recovery.
  COleDateTimeSpan GetElapsedSpan() override;
  int32_t GetServerState() override;
  bool IsExpired() override;
  bool IsReserved() override;
  // What is left of the booking is within the time-critical mark.
  bool IsTimeCritical() override;
  // A new planned reservation (action 1) is refused when it starts more
  // than 30 seconds before the booking ends.
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override;

  // The session's desktop is still at the console: the session goes on in
  // progress without a new log-on, its time counted by the wall clock from
  // its start (the time the daemon was down counts), in the authenticated
  // sub-state, or the stand-alone one when it began without the server (a
  // local express account aside, which the server cannot check). The
  // notice texts are set as the recovered log-on sets them.
  void ResumeAtDesktop();

 private:
  int64_t RemainingSeconds();
  // What is left of the booked session by the wall clock.
  int64_t BookingSecondsLeft();
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CRECOVEREDSESSIONSTATE_H_
