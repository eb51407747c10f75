// CSession: the daemon's one session, the context of the session state
// machine. It owns the session data and one object per state (idle,
// reserved, recovered, user authentication, in progress, semi-reserved),
// keeps a pointer to the current state and its own recursive lock, and
// forwards every operation the rest of the daemon calls to the current
// state. It also holds the three texts of the duration-change notice (title,
// prompt, reason) and the last log-on message.
//
// The session manager owns the one CSession and changes it in its events;
// the state report and the reservation manager (through RVSessionQueries)
// reach it through the manager. The plug-in port, the session-information
// thread and the status-item port do not: they read the snapshot the manager
// takes of it (FillSnapshot) at the end of each event. Tests build a fresh
// session, states included, over fakes.
//
// Every operation that changes the session runs in the session's events,
// on the session manager's loop, and checks that it does
// (RAVELO_CHECK_SEQUENCE; BindToLoop). The readings may still come from
// another thread (the state report reads the live session from its own),
// so each call holds the session's lock for its whole length, which an event may hold across a
// server exchange. The lock is recursive because states call back into the session (ChangeState,
// the reservation accessors, Complete from Recover). It is never taken under the scheduled list's
// (the lock-order check, RVLockOrder, reports it). The broadcasts the session posts go out at the
// end of the event in hand, once its snapshot is published (RVSessionEvents::AtEventEnd), and are
// delivered later, on the observers' own threads.

#ifndef RAVELO_CLIENT_SESSIONS_CSESSION_H_
#define RAVELO_CLIENT_SESSIONS_CSESSION_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/RVSessionControl.h"
#include "client/Sessions/CSessionData.h"
#include "library/mfc/CCriticalSection.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CString.h"
#include "platform/base/sequence_checker.h"

class CIdleSessionState;
class CSessionHistorian;
class CInProgressSessionState;
class CRecoveredSessionState;
class CReservedSessionState;
class CSemiReservedSessionState;
class CSessionState;
class CUserAuthenticationSessionState;
struct RVSessionSnapshot;

class CSession : public RVSessionQueries {
 public:
  // Loads the session data, makes the six states and starts reserved, with
  // the log line "CSession::CSession - New State: 'ReservedSessionState'".
  explicit CSession(const SessionCollaborators& collaborators);
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;
  ~CSession() override;

  // --- Forwarded to the current state, under the lock. ---
  // The three log-ons empty the last message first.
  bool AuthenticateAdmin(const char* logonId,
                         const char* password,
                         const char* domain,
                         CString& message);
  // On success the session is saved.
  bool AuthenticateComplete(CString& message);
  bool AuthenticateLibrarian(const char* logonId,
                             const char* password,
                             const char* domain,
                             CString& message);
  bool AuthenticateUser(const char* logonId,
                        const char* password,
                        const char* domain,
                        CString& message);
  bool Cancel(const CString& logonId, CString& message);
  void CancelExtension();
  void CancelUserAuthentication();
  // Posts kReauthenticateBroadcast when the state asks for it.
  bool ChangeDuration(int32_t newDuration, const CString& logonId, CString& message);
  void CommenceUserAuthentication();
  void Complete();
  void Extend(bool flag);
  // Within 0 to 100.
  int32_t GetRemainingSpanPercentage();
  // Never negative: a span that has passed reads as zero.
  COleDateTimeSpan GetRemainingSpan();
  COleDateTimeSpan GetElapsedSpan();
  int32_t GetServerState();
  bool IsAdministratorSession();
  bool IsExpired();
  bool IsExtended();
  bool IsIdle() override;
  bool IsInProgress() override;
  bool IsLibrarianSession();
  // During a staff session: the hold saved before it, when it is
  // |logonId|'s, is cleared from the saved session and returned (see
  // CSessionData::ClearSavedHoldOf); nullopt otherwise, and always outside
  // a staff session, whose own state is what is saved.
  std::optional<CReservation> ClearSavedHoldOfStaffSession(const CString& logonId);
  bool IsReserved() override;
  bool IsSemiReserved() override;
  bool IsStandalone();
  bool IsTimeCritical();
  bool IsTimeLow();
  void OnQueueStateChange(bool flag, bool& handled);
  bool OnScheduledReservation(int32_t action, const COleDateTime& start);
  void PopulateReservation(const CReservation& reservation);
  void QuotaChanged(const CString& logonId);
  // Posts kReauthenticateBroadcast when the state reports a notice.
  void ReAuthenticateOnServerContact();
  // On success the session is saved.
  bool RegisterExpressUser(const CString& logonIdSeed, CString& message);
  void Release();
  void Reserve();
  void Save();
  void SemiReserve();

  // --- Answered from the session data, under the lock. ---
  CReservation GetReservation() override;
  CReservation::ReservationType GetReservationType();
  int32_t GetDuration();
  int32_t GetMaxDuration();
  COleDateTime GetStartTime();
  CString GetLastMessage();
  // True when an automatic extension was already attempted in this session;
  // marks it attempted either way.
  bool TestAndSetFirstCall();
  // The title; then "\n\n" and the prompt when there is one; then "\n\n"
  // and the reason when there is one.
  CString GetMessageText();
  // The saved session data holds a session that was running when the
  // daemon stopped: it reports itself, so its checkpoint must not.
  bool IsRecoveredSessionSaved();
  // The account the running session's log-on gave the desktop; empty when
  // not known (CSessionData::GetDesktopAccount).
  CString GetDesktopAccount();
  // The session waits in the recovered state for its holder's new log-on.
  bool IsRecovered();

  // --- The log-on's own clock. ---
  // The log-on stopwatch counts the patron, not the server: |seconds| the
  // daemon spent in its own exchanges during a log-on call are given back to
  // a log-on still under way.
  void DiscountLogonSeconds(int64_t seconds);
  // The last log-on ran out of time: the log-on calls that reach a state
  // with no log-on say so, rather than asking for a restart. Cleared when
  // a log-on begins again.
  void NoteLogonRanOut();
  bool LogonRanOut();
  // A held patron's log-on was refused for having no time left to run (the
  // closing minute, a planned reservation due): the hold is spent and ends
  // as the server's cancel would end it. Taken once by the session manager.
  void NoteHoldSpent();
  bool TakeHoldSpent();

  // --- For the states. ---
  // Logs "CSession::ChangeState - New State: '%s' Old State: '%s'" and makes
  // |newState| current. Raises the located errors "NewState is invalid" and
  // "OldState is invalid" for a null state.
  void ChangeState(CSessionState* newState, CSessionState* oldState);
  void SetLastMessage(const CString& message);
  void SetTitle(const CString& title);
  void SetPrompt(const CString& prompt);
  void SetReason(const CString& reason);
  // Posts kReauthenticateBroadcast.
  void PostReAuthenticate();

  // At start-up: resumes the state the session data was saved in (see the
  // .cpp). True when a reserved, recovered or resumed session goes on (a
  // resumed one is in progress).
  bool Recover();

  // The state objects, each owned by the session for its whole life.
  CIdleSessionState& GetIdleState() { return *mIdleState; }
  CReservedSessionState& GetReservedState() { return *mReservedState; }
  CRecoveredSessionState& GetRecoveredState() { return *mRecoveredState; }
  CUserAuthenticationSessionState& GetUserAuthenticationState() {
    return *mUserAuthenticationState;
  }
  CInProgressSessionState& GetInProgressState() { return *mInProgressState; }
  CSemiReservedSessionState& GetSemiReservedState() { return *mSemiReservedState; }

  // The current state's name.
  CString GetStateName();

  // Fills |snapshot| with the session's readings (all of RVSessionSnapshot
  // but the network account, which is the manager's), under one hold of the
  // lock so that they are all of one moment. Changes nothing: whether the
  // session has expired is asked only of a session in progress, since a
  // log-on that is asked ends when its time is up.
  void FillSnapshot(RVSessionSnapshot& snapshot);
  CSessionData& GetSessionDataForTesting() { return mSessionData; }

  // The session's events run on |loop| from now on (the session manager's,
  // once its thread has set up): every operation that changes the session
  // checks that it runs there (RAVELO_CHECK_SEQUENCE). Any thread.
  void BindToLoop(platform::RunLoop* loop) { mSequence.Bind(loop); }

 private:
  // Takes the lock and runs |call| on the current state; raises "mState is
  // invalid", naming |function|, when there is none.
  template <class Call>
  auto WithState(const char* function, Call&& call);

  CCriticalSection mLock;
  // The loop whose events alone may change the session.
  platform::SequenceChecker mSequence;
  CString mPrompt;
  CString mReason;
  CString mTitle;
  CSessionData mSessionData;
  // Not owned; may be null in tests. Start-up asks it whether a saved
  // session has already ended.
  CSessionHistorian* mHistorian;
  CString mLastMessage;
  std::unique_ptr<CIdleSessionState> mIdleState;
  std::unique_ptr<CReservedSessionState> mReservedState;
  std::unique_ptr<CRecoveredSessionState> mRecoveredState;
  std::unique_ptr<CUserAuthenticationSessionState> mUserAuthenticationState;
  std::unique_ptr<CInProgressSessionState> mInProgressState;
  std::unique_ptr<CSemiReservedSessionState> mSemiReservedState;
  CSessionState* mState = nullptr;
  // Under mLock.
  bool mLogonRanOut = false;
  bool mHoldSpent = false;
};

#endif  // RAVELO_CLIENT_SESSIONS_CSESSION_H_
