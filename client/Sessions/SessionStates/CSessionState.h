// CSessionState: the interface of the session's states, with the answer each
// operation gets from a state that does not handle it. CSession forwards every
// call it receives to its current state; a concrete state overrides the
// operations that mean something in it and keeps these defaults for the rest:
//
//   - the log-ons (AuthenticateAdmin, AuthenticateComplete,
//     AuthenticateLibrarian, AuthenticateUser, RegisterExpressUser): false
//     with "Ravelo Error:  Please restart this computer.";
//   - Cancel: false with text 60050 (logon id, short host name);
//   - ChangeDuration: false, no notice, with text 60050 for another user's
//     logon id, else text 60053 (logon id, logon id);
//   - Lock and Unlock: false with their failure texts;
//   - GetRemainingSpanPercentage 100, the spans zero, every Is... false,
//     OnScheduledReservation false, ReAuthenticateOnServerContact false,
//     OnQueueStateChange not handled; the rest does nothing.
//
// GetServerState has no default: every state answers its ClientState.
//
// A state holds the session, the session data and the historian (not owned) and
// its name; it keeps no data of its own beyond a flag or two, and no lock:
// every call runs under the session's lock, on whichever thread holds it.
// States are owned by their CSession (one object per state, made when the
// session is built), so every session has its own; a state changes the
// session's state with ChangeState and reaches the other states through the
// session's accessors (CSession::GetReservedState() and so on).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSESSIONSTATE_H_

#include <cstdint>

#include "library/mfc/COleDateTime.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CString.h"

class CReservation;
class CSession;
class CSessionData;
class CSessionHistorian;

class CSessionState {
 public:
  CSessionState(CSession* session,
                CSessionData* sessionData,
                CSessionHistorian* historian,
                const char* name);
  CSessionState(const CSessionState&) = delete;
  CSessionState& operator=(const CSessionState&) = delete;
  virtual ~CSessionState();

  // Makes |newState| the session's state (CSession::ChangeState, which logs
  // the change).
  void ChangeState(CSessionState* newState);

  virtual bool AuthenticateAdmin(const char* logonId,
                                 const char* password,
                                 const char* domain,
                                 CString& message);
  virtual bool AuthenticateComplete(CString& message);
  virtual bool AuthenticateLibrarian(const char* logonId,
                                     const char* password,
                                     const char* domain,
                                     CString& message);
  virtual bool AuthenticateUser(const char* logonId,
                                const char* password,
                                const char* domain,
                                CString& message);
  virtual bool Cancel(const CString& logonId, CString& message);
  virtual void CancelExtension();
  virtual void CancelUserAuthentication();
  // |notify|: the session posts "com.halvex.ravelo.reauthenticate" so that
  // the user sees the notice the state set.
  virtual bool ChangeDuration(int32_t newDuration,
                              const CString& logonId,
                              CString& message,
                              bool& notify);
  virtual void CommenceUserAuthentication();
  virtual void Complete();
  virtual void Extend(bool flag);
  virtual int32_t GetRemainingSpanPercentage();
  virtual COleDateTimeSpan GetRemainingSpan();
  // Whether GetRemainingSpan falls with the clock (one second a second, to
  // zero) until the session changes again: what a snapshot of the session
  // needs to count the time left down between events. False here: the span
  // stands.
  virtual bool IsRemainingSpanRunning();
  virtual COleDateTimeSpan GetElapsedSpan();
  // The ClientState the state report sends.
  virtual int32_t GetServerState() = 0;
  virtual bool IsAdministratorSession();
  virtual bool IsExpired();
  virtual bool IsExtended();
  virtual bool IsIdle();
  virtual bool IsInProgress();
  virtual bool IsLibrarianSession();
  virtual bool IsReserved();
  virtual bool IsSemiReserved();
  virtual bool IsStandAlone();
  virtual bool IsTimeCritical();
  virtual bool IsTimeLow();
  virtual bool Lock(CString& message);
  // |flag| true: the server reports that nobody is queued.
  virtual void OnQueueStateChange(bool flag, bool& handled);
  virtual bool OnScheduledReservation(int32_t action, const COleDateTime& start);
  virtual void QuotaChanged(const CString& logonId);
  virtual void PopulateReservation(const CReservation& reservation);
  // True when a notice is due (the session then posts
  // "com.halvex.ravelo.reauthenticate").
  virtual bool ReAuthenticateOnServerContact();
  virtual bool RegisterExpressUser(const CString& logonIdSeed, CString& message);
  virtual void Release();
  virtual void Reserve();
  virtual void Restore();
  virtual void Save();
  virtual void SemiReserve();
  virtual bool Unlock(const CString& logonId,
                      const CString& password,
                      const CString& domain,
                      CString& message);

  CString GetName() const { return mName; }

 protected:
  CSession* mSession;
  CSessionData* mSessionData;
  CSessionHistorian* mHistorian;

 private:
  const CString mName;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSESSIONSTATE_H_
