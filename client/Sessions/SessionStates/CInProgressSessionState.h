// CInProgressSessionState ("InProgressSessionState"): a user is logged on. What
// a running session does depends on how it was authenticated, so this state
// hands its operations to its current sub-state (CInProgressState):
// authenticated, extended, administrator, librarian or stand-alone.
//
// Owned by the session, like every state (CSessionState says how states are
// called and locked); it owns the five sub-state objects, made with it. The
// current sub-state is none until the log-on chooses one with ChangeSubState,
// and none again after the session completes; a forward without one raises the
// located error "mSubState is invalid".
//
// It answers IsInProgress itself and forwards the running session's
// operations (the timing, the changes the server asks for, locks, schedules,
// saves) to the sub-state; the log-ons and the reservation holds keep the
// CSessionState defaults. Complete lets the sub-state record the session,
// then returns to the reserved state with no sub-state.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CINPROGRESSSESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CINPROGRESSSESSIONSTATE_H_

#include <memory>

#include "client/Sessions/SessionStates/CSessionState.h"

class CAdminAuthenticatedSubState;
class CAuthenticatedSubState;
class CExtendedSubState;
class CInProgressState;
class CLibrarianAuthenticatedSubState;
class CStandAloneSubState;
class RVServerLink;

class CInProgressSessionState : public CSessionState {
 public:
  static constexpr char kName[] = "InProgressSessionState";

  CInProgressSessionState(CSession* session,
                          CSessionData* sessionData,
                          CSessionHistorian* historian,
                          RVServerLink* serverLink);
  ~CInProgressSessionState() override;

  bool Cancel(const CString& logonId, CString& message) override;
  void CancelExtension() override;
  bool ChangeDuration(int32_t newDuration,
                      const CString& logonId,
                      CString& message,
                      bool& notify) override;
  void Complete() override;
  void Extend(bool flag) override;
  int32_t GetRemainingSpanPercentage() override;
  COleDateTimeSpan GetRemainingSpan() override;
  bool IsRemainingSpanRunning() override;
  COleDateTimeSpan GetElapsedSpan() override;
  int32_t GetServerState() override;
  bool IsAdministratorSession() override;
  bool IsExpired() override;
  bool IsExtended() override;
  bool IsInProgress() override;
  bool IsLibrarianSession() override;
  bool IsStandAlone() override;
  bool IsTimeCritical() override;
  bool IsTimeLow() override;
  bool Lock(CString& message) override;
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override;
  void QuotaChanged(const CString& logonId) override;
  bool ReAuthenticateOnServerContact() override;
  void Save() override;
  bool Unlock(const CString& logonId,
              const CString& password,
              const CString& domain,
              CString& message) override;

  // Logs "CInProgressSessionState::ChangeSubState - New SubState: '%s' Old
  // SubState: '%s'" (empty text for none) and makes |newSubState| (may be
  // null) the current one.
  void ChangeSubState(CInProgressState* newSubState, CInProgressState* oldSubState);
  // The current sub-state; null when none.
  CInProgressState* GetSubState() const { return mSubState; }

  CAuthenticatedSubState& GetAuthenticatedSubState() { return *mAuthenticated; }
  CExtendedSubState& GetExtendedSubState() { return *mExtended; }
  CAdminAuthenticatedSubState& GetAdminAuthenticatedSubState() { return *mAdminAuthenticated; }
  CLibrarianAuthenticatedSubState& GetLibrarianAuthenticatedSubState() {
    return *mLibrarianAuthenticated;
  }
  CStandAloneSubState& GetStandAloneSubState() { return *mStandAlone; }

 protected:
  // The current sub-state; raises "mSubState is invalid", naming
  // |function|, when there is none.
  CInProgressState& SubState(const char* function);

  RVServerLink* mServerLink;  // not owned

 private:
  std::unique_ptr<CAuthenticatedSubState> mAuthenticated;
  std::unique_ptr<CExtendedSubState> mExtended;
  std::unique_ptr<CAdminAuthenticatedSubState> mAdminAuthenticated;
  std::unique_ptr<CLibrarianAuthenticatedSubState> mLibrarianAuthenticated;
  std::unique_ptr<CStandAloneSubState> mStandAlone;
  CInProgressState* mSubState = nullptr;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CINPROGRESSSESSIONSTATE_H_
