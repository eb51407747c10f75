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
// So far it answers IsInProgress and forwards GetServerState; every other
// operation keeps the CSessionState default.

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

  int32_t GetServerState() override;
  bool IsInProgress() override;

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
