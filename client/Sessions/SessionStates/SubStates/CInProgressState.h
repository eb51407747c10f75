// CInProgressState: the base of the five sub-states of a running session
// (authenticated, extended, administrator, librarian, stand-alone), to which
// the in-progress state hands its operations. The virtual operations carry
// the answer of a sub-state that does not handle them; the base also holds
// what every timed sub-state shares: shortening a session to the
// time-critical mark, the notices of a re-authentication, ending a session
// early, recording a finished session, choosing among duration changes and
// giving way to scheduled reservations.
//
// A sub-state holds its owner (the in-progress state), the session, the session
// data, the historian and the server link (none owned) and its name. The
// in-progress state owns one object of each sub-state, made with it. Like the
// states, sub-states keep no lock: every call runs under the session's lock, on
// whichever thread holds it.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CINPROGRESSSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CINPROGRESSSTATE_H_

#include <cstdint>

#include "library/mfc/COleDateTime.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CString.h"

class CChangeDuration;
class CInProgressSessionState;
class CReservation;
class CSession;
class CSessionData;
class CSessionHistorian;
class RVServerLink;

class CInProgressState {
 public:
  // What every sub-state is built with; none is owned.
  struct Context {
    CInProgressSessionState* owner = nullptr;
    CSession* session = nullptr;
    CSessionData* sessionData = nullptr;
    CSessionHistorian* historian = nullptr;
    RVServerLink* serverLink = nullptr;
  };

  // Why a session is re-authenticated or ended early (SetReAuthenticationInfo,
  // TerminateSession).
  enum ReAuthenticationReason : int32_t {
    kTimeRemaining = 1,
    kQuota = 2,
    kNoNotice = 3,
    kScheduledReservation = 4,
    kPermissions = 5,
    kLogonIdOrPassword = 6,
    kActiveSession = 7,
    kExpressUser = 8,
  };

  // The actions of OnScheduledReservation.
  static constexpr int32_t kNewScheduledReservation = 1;  // one is to start at |start|
  static constexpr int32_t kScheduleClaims = 2;           // the schedule claims the computer now

  CInProgressState(const Context& context, const char* name);
  CInProgressState(const CInProgressState&) = delete;
  CInProgressState& operator=(const CInProgressState&) = delete;
  virtual ~CInProgressState();

  // False with text 60050 (logon id, short host name).
  virtual bool Cancel(const CString& logonId, CString& message);
  virtual void CancelExtension();
  // No notice; false with text 60050 for another user's logon id, else text
  // 60054 (logon id, logon id).
  virtual bool ChangeDuration(int32_t newDuration,
                              const CString& logonId,
                              CString& message,
                              bool& notify);
  // Clears the session data.
  virtual void Complete();
  virtual void Extend(bool flag);
  // Zero.
  virtual COleDateTimeSpan GetRemainingSpan();
  // Whether GetRemainingSpan falls with the clock until the session changes
  // again (CSessionState::IsRemainingSpanRunning). False: the zero stands.
  virtual bool IsRemainingSpanRunning();
  // The ClientState the state report sends while this sub-state runs.
  virtual int32_t GetServerState() = 0;
  // 100.
  virtual int32_t GetRemainingSpanPercentage();
  // The session stopwatch's whole seconds.
  virtual COleDateTimeSpan GetElapsedSpan();
  CString GetName() const { return mName; }
  // All false.
  virtual bool IsAdministratorSession();
  virtual bool IsExpired();
  virtual bool IsExtended();
  virtual bool IsLibrarianSession();
  virtual bool IsStandAlone();
  virtual bool IsTimeCritical();
  virtual bool IsTimeLow();
  // False with "Error while locking workstation".
  virtual bool Lock(CString& message);
  // False.
  virtual bool OnScheduledReservation(int32_t action, const COleDateTime& start);
  virtual void QuotaChanged(const CString& logonId);
  // False: no notice.
  virtual bool ReAuthenticateOnServerContact();
  virtual void Save();
  // No sub-state unlocks the workstation: false with "Unlock workstation
  // failed".
  virtual bool Unlock(const CString& logonId,
                      const CString& password,
                      const CString& domain,
                      CString& message);

  // Sets |reservation|'s duration (maximum duration) to the stopwatch
  // seconds plus the time-critical mark, so that the user keeps that long
  // to finish; returns it.
  int32_t ReduceDurationToCritical(CReservation& reservation);
  int32_t ReduceMaximumDurationToCritical(CReservation& reservation);
  // Fills the session's title, prompt and reason for |reason|; the session
  // shows them when it posts its re-authentication notice.
  void SetReAuthenticationInfo(int32_t reason, const CString& text, bool terminated);
  // Ends the session early: the notice, no automatic extension, and, unless
  // it is already time-critical, both durations cut to the critical mark
  // from now and the stand-alone mark cleared.
  void TerminateSession(int32_t reason, const CString& text);

 protected:
  // Makes |newSubState| the owner's current sub-state (logged there).
  void ChangeSubStateTo(CInProgressState* newSubState);

  // The logon id is the reservation's, letter case aside.
  bool IsSessionUser(const CString& logonId);
  // The session stopwatch's whole seconds: what the session has used. A
  // stopwatch that never started (a session begun without its time) reads
  // 0, and StopwatchStopped tells the timed reads to count it as expired,
  // so the next tick ends it once instead of failing every second.
  int32_t StopwatchSeconds();
  bool StopwatchStopped();
  int32_t TimeCriticalMark();
  // While locked: the lock's seconds still to run, 0 once passed.
  int32_t LockSecondsLeft();
  // Locked, and the lock has run its length.
  bool LockExpired();
  // Saves the session data as the recovered state, so that a restart brings
  // the running session back.
  void SaveAsRecovered();

  // --- Shared by the timed sub-states (authenticated, extended). ---
  // The answer to the server's cancellation of a running session: text
  // 60052 (logon id, logon id), two blanks, text 60055.
  static CString CancelledText(const CString& logonId);
  // The duration change chosen for a request of |requested| seconds: 0 ends
  // the session now; otherwise the request, cut to the access period and the
  // next planned reservation, and then kept from ending the session sooner
  // than the critical mark from now or, when |timeCritical|, from
  // shortening it at all.
  CChangeDuration SelectDurationChange(int32_t requested, bool timeCritical);
  // Stores |change|'s duration with its maximum duration recomputed; saves.
  void ApplyDurationChange(const CChangeDuration& change);
  // The notice of the new duration (title, prompt and reason), once it is
  // stored; the session posts it.
  void SetDurationNotice(const CChangeDuration& change);
  // Records the finished session in the history (ended normally, whole
  // minutes of the stopwatch) and clears the session data.
  void RecordAndClear();
  // A scheduled reservation: with kNewScheduledReservation it is refused
  // (false) when |start| + 30 seconds is earlier than |refuseBefore|, else
  // the maximum duration stops at it; any other action recomputes the
  // maximum duration, and kScheduleClaims shortens or ends the session.
  bool GiveWayToSchedule(int32_t action,
                         const COleDateTime& start,
                         const COleDateTime& refuseBefore);

  CInProgressSessionState* mOwner;
  CSession* mSession;
  CSessionData* mSessionData;
  CSessionHistorian* mHistorian;
  RVServerLink* mServerLink;

 private:
  // text 60062 with the words for |seconds| twice.
  static CString TimeLeftPrompt(int32_t seconds);

  const CString mName;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CINPROGRESSSTATE_H_
