// CInProgressState: the base of the five sub-states of a running session
// (authenticated, extended, administrator, librarian, stand-alone), to which
// the in-progress state hands its operations.
//
// A sub-state holds its owner (the in-progress state), the session, the session
// data, the historian and the server link (none owned) and its name. The
// in-progress state owns one object of each sub-state, made with it. Like the
// states, sub-states keep no lock: every call runs under the session's lock, on
// whichever thread holds it.
//
// So far the base carries what every sub-state is and answers: its name and its
// ClientState. The timed, extended, staff and stand-alone behaviour plugs in
// here as virtual operations with their defaults.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CINPROGRESSSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CINPROGRESSSTATE_H_

#include <cstdint>

#include "library/mfc/CString.h"

class CInProgressSessionState;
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

  CInProgressState(const Context& context, const char* name);
  CInProgressState(const CInProgressState&) = delete;
  CInProgressState& operator=(const CInProgressState&) = delete;
  virtual ~CInProgressState();

  // The ClientState the state report sends while this sub-state runs.
  virtual int32_t GetServerState() = 0;
  CString GetName() const { return mName; }

 protected:
  // Makes |newSubState| the owner's current sub-state (logged there).
  void ChangeSubStateTo(CInProgressState* newSubState);

  CInProgressSessionState* mOwner;
  CSession* mSession;
  CSessionData* mSessionData;
  CSessionHistorian* mHistorian;
  RVServerLink* mServerLink;

 private:
  const CString mName;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CINPROGRESSSTATE_H_
