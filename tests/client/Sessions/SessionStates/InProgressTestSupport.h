// The fixture of the running session's tests: a fresh engine on a manual
// clock, the computer open all day, and a patron's session started now on
// the session stopwatch, in the in-progress state with a sub-state.

#ifndef RAVELO_TESTS_CLIENT_SESSIONS_SESSIONSTATES_INPROGRESSTESTSUPPORT_H_
#define RAVELO_TESTS_CLIENT_SESSIONS_SESSIONSTATES_INPROGRESSTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CExtendedSubState.h"
#include "library/mfc/COleDateTime.h"
#include "platform/time/clock.h"
#include "tests/client/Sessions/SessionTestSupport.h"

namespace session_test {

class InProgressTest : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "patron1";

  void SetUp() override {
    MakeCacheFolder();
    engine_.MakeSession();
    engine_.SetAccessPeriods(AlwaysOpen());
  }

  CSession& Session() { return *engine_.session; }
  CSessionData& Data() { return Session().GetSessionDataForTesting(); }
  CReservation& Reservation() { return Data().GetReservation(); }
  CInProgressSessionState& InProgress() { return Session().GetInProgressState(); }
  CAuthenticatedSubState& Authenticated() { return InProgress().GetAuthenticatedSubState(); }
  CExtendedSubState& Extended() { return InProgress().GetExtendedSubState(); }

  // A server-authenticated session of |duration| seconds (maximum
  // |maxDuration|) that starts now, running in |subState| (the authenticated
  // one by default).
  void StartSession(int32_t duration,
                    int32_t maxDuration = 14400,
                    CInProgressState* subState = nullptr) {
    CReservation r;
    r.mType = CReservation::kImmediateReservation;
    r.mLogonId = kUser;
    r.mPassword = "pw";
    r.mServerAuthenticated = true;
    r.mStandAlone = true;
    r.mReservationId = 77;
    r.mStartTime = COleDateTime::GetCurrentTime();
    r.mDuration = duration;
    r.mMaxDuration = maxDuration;
    Data().SetReservation(r);
    Data().GetSessionTime().Start();
    InProgress().ChangeSubState(subState != nullptr ? subState : &Authenticated(), nullptr);
    Session().ChangeState(&InProgress(), &Session().GetReservedState());
  }
  // Moves the stopwatch (and the wall clock) on.
  void RunFor(double seconds) { clock_->AdvanceSeconds(seconds); }
  int32_t Stopwatch() { return Data().GetSessionTime().GetTotalSeconds(); }

  platform::ScopedManualClock clock_;
  Engine engine_;
};

}  // namespace session_test

#endif  // RAVELO_TESTS_CLIENT_SESSIONS_SESSIONSTATES_INPROGRESSTESTSUPPORT_H_
