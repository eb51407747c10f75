// CAuthenticatedSubState ("AuthenticatedSubState"): the ordinary timed session
// of a user whom the server has authenticated. It runs for the reservation's
// duration D, is time-low and time-critical at the configuration's marks
// before D, may be cancelled, shortened or lengthened by the server, gives way
// to scheduled reservations, and records itself in the history when it
// completes (the timing it shares with the stand-alone sub-state is
// CTimedSubState's). Extend moves it to the extended sub-state.
//
// Owned by the in-progress state, like every sub-state (CInProgressState says
// how sub-states are called and locked).

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CAUTHENTICATEDSUBSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CAUTHENTICATEDSUBSTATE_H_

#include "client/Sessions/SessionStates/SubStates/CTimedSubState.h"

class CAuthenticatedSubState : public CTimedSubState {
 public:
  static constexpr char kName[] = "AuthenticatedSubState";

  explicit CAuthenticatedSubState(const Context& context);
  ~CAuthenticatedSubState() override;

  // The session's user gets the critical mark from now to finish (unless
  // already time-critical); false with text 60052 and text 60055, so that
  // the server hears why the session still runs.
  bool Cancel(const CString& logonId, CString& message) override;
  // Applies the chosen change (see SelectDurationChange) and answers whether
  // it is the one asked for; |notify| when the session runs on with a
  // different duration.
  bool ChangeDuration(int32_t newDuration,
                      const CString& logonId,
                      CString& message,
                      bool& notify) override;
  // With |flag| the maximum duration runs to the next planned reservation;
  // then the session is extended.
  void Extend(bool flag) override;
  int32_t GetServerState() override;
  void QuotaChanged(const CString& logonId) override;
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_SUBSTATES_CAUTHENTICATEDSUBSTATE_H_
