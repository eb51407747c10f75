// A patron whose reservation holds the computer logs on in the library's
// closing minute, which the log-on still counts as open: the session would
// have no time to run. The log-on is refused with the access periods' text,
// as a walk-up's is, no session starts (nothing of 0 minutes for the
// server), and the hold ends as the server's cancel would end it.
//
// The session manager runs on the test's loop in virtual time.

#include <gtest/gtest.h>

#include <vector>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/RVStringLoader.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

constexpr char kPin[] = "1234";

class ClosingHourLogonTest : public LibrarySessionManagerTest {
 protected:
  // Today's opening closes at the start of the current minute.
  void ClosedAMomentAgo() {
    const COleDateTime now = COleDateTime::GetCurrentTime();
    engine_.SetAccessPeriods({{now.GetDayOfWeek(), 0, now.GetHour() * 60 + now.GetMinute()}});
  }

  size_t Sent(const std::string& verb) {
    Manager().GetHistorian().WaitForResends();
    size_t count = 0;
    for (const std::string& sent : engine_.link.SentVerbs())
      count += sent == verb ? 1 : 0;
    return count;
  }
};

TEST_F(ClosingHourLogonTest, AHeldPatronsLogOnWithNoTimeLeftIsRefusedAndTheHoldEnds) {
  struct Case {
    const char* name;
    CReservation::ReservationType type;
  };
  const std::vector<Case> cases = {
      {"queued", CReservation::kQueuedReservation},
      {"scheduled", CReservation::kScheduledReservation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.SetAccessPeriods(AlwaysOpen());
    Manager().ReleaseSession();
    RunLoop();
    ASSERT_TRUE(Session().IsIdle()) << Session().GetStateName().c_str();
    Session().Reserve();
    CReservation held;
    held.mType = c.type;
    held.mLogonId = kUser;
    held.mReservationId = c.type == CReservation::kQueuedReservation ? 0 : 41;
    held.mDuration = 3600;
    held.mStartTime = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, -5, 0);
    Manager().PopulateReservation(held);
    ASSERT_TRUE(Session().IsReserved());
    // Fifty seconds into the closing minute.
    clock_->AdvanceSeconds(50);
    ClosedAMomentAgo();
    engine_.link.ClearCalls();

    Manager().CommenceUserAuthentication();
    CString message;
    const bool checked = Manager().AuthenticateUser(kUser, kPin, "", message);
    const bool completed = checked && Manager().AuthenticateComplete(message);
    RunLoop();

    EXPECT_FALSE(completed) << "a session with no time to run";
    EXPECT_STREQ(message.c_str(), LoadString(session_text::kOutsideAccessPeriod).c_str());
    EXPECT_FALSE(Session().IsInProgress());
    EXPECT_EQ(Sent("sessionstart"), 0u);
    EXPECT_FALSE(Session().IsReserved() && Session().GetReservation().mLogonId == kUser)
        << "the spent hold still holds the computer: " << Session().GetStateName().c_str();
    Manager().CancelUserAuthentication();
    RunLoop();
  }
}

}  // namespace
}  // namespace session_test
