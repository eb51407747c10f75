// The log-on's time-out counts the patron, not the server: the daemon's own
// exchanges during a log-on call (the password check, the patron's
// information) do not run it out, and a log-on that does run out is refused
// with a text that says so rather than asking for a restart.
//
// The session manager runs on the test's loop in virtual time; the scripted
// server link moves the clock on while it "exchanges".

#include <gtest/gtest.h>

#include <optional>

#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/RVSessionEvents.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Sessions/SessionTexts.h"
#include "platform/time/caller_deadline.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

using Op = FakeServerLink::Operation;

constexpr char kPin[] = "1234";

class LogonClockTest : public LibrarySessionManagerTest {
 protected:
  void SetUp() override {
    LibrarySessionManagerTest::SetUp();
    const int32_t configured = engine_.configuration.GetClientConfiguration().GetLogonTimeout();
    timeout_ =
        configured > 0 ? configured : CUserAuthenticationSessionState::kDefaultLogonTimeoutSeconds;
    ASSERT_GE(timeout_, 12);
  }

  // Each exchange with the server takes |seconds| of the clock.
  void ServerTakes(int seconds) {
    engine_.link.SetExchangeHook([this, seconds](Op operation) {
      if (operation == Op::kAuthenticateUser || operation == Op::kGetUserInformation ||
          operation == Op::kSessionStart) {
        clock_->AdvanceSeconds(seconds);
      }
    });
  }

  int timeout_ = 0;
};

// A sixth of the time-out typing, then a password check and the patron's
// information each taking almost half of it: together more than the whole,
// yet the log-on completes, the tick between the two calls included.
TEST_F(LogonClockTest, TheServersTimeDoesNotRunTheLogOnOut) {
  ServerTakes(timeout_ / 2 - 1);
  Manager().CommenceUserAuthentication();
  Tick(timeout_ / 6);
  CString message;
  ASSERT_TRUE(Manager().AuthenticateUser(kUser, kPin, "", message)) << message.c_str();
  Tick(1);
  EXPECT_TRUE(Manager().AuthenticateComplete(message)) << message.c_str();
  EXPECT_TRUE(Session().IsInProgress());
}

// The login window's call that the port queues behind an event in hand (a
// push whose exchanges take longer than the whole time-out) waits on the
// daemon, not the patron: the tick after that event does not end the log-on
// while the call waits, and the completion, its wait given back, completes.
TEST_F(LogonClockTest, AWaitBehindAnEventInHandDoesNotRunTheLogOnOut) {
  Manager().CommenceUserAuthentication();
  Tick(timeout_ / 6);
  CString message;
  ASSERT_TRUE(Manager().AuthenticateUser(kUser, kPin, "", message)) << message.c_str();
  RVSessionEvents& events = Manager().GetEvents();
  bool completed = false;
  std::optional<RVSessionEvents::Outcome> outcome;
  events.Post("a push in hand", [&] {
    // The completion comes while the push waits on the server.
    events.Submit(
        "AuthenticateComplete", platform::kNoDeadline, RVSessionEvents::OnLateStart::kWithdraw,
        [&] { completed = Manager().AuthenticateComplete(message); },
        [&](RVSessionEvents::Outcome ended) { outcome = ended; });
    clock_->AdvanceSeconds(timeout_ + 5);
  });
  RunLoop();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, RVSessionEvents::Outcome::kRan);
  EXPECT_TRUE(completed) << message.c_str();
  EXPECT_TRUE(Session().IsInProgress());
}

// The patron's own time still runs out, before the password or after it;
// the call that comes too late says the log-on took too long.
TEST_F(LogonClockTest, ALogOnThatRunsOutSaysSoRatherThanAskingForARestart) {
  struct Case {
    const char* name;
    bool password_first;  // the password is accepted before the patron idles
  };
  const Case cases[] = {{"idle before the password", false}, {"idle before the completion", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manager().CancelUserAuthentication();
    RunLoop();
    Manager().CommenceUserAuthentication();
    CString message;
    if (c.password_first) {
      ASSERT_TRUE(Manager().AuthenticateUser(kUser, kPin, "", message)) << message.c_str();
    }
    Tick(timeout_ + 2);
    const bool accepted = c.password_first ? Manager().AuthenticateComplete(message)
                                           : Manager().AuthenticateUser(kUser, kPin, "", message);
    EXPECT_FALSE(accepted);
    EXPECT_STREQ(message.c_str(), session_text::kLogonTookTooLong);
    EXPECT_FALSE(Session().IsInProgress());
  }
  // A new log-on starts clean: a call that makes no sense is answered as before.
  Manager().CancelUserAuthentication();
  RunLoop();
  Manager().CommenceUserAuthentication();
  CString message;
  ASSERT_TRUE(Manager().AuthenticateUser(kUser, kPin, "", message)) << message.c_str();
  ASSERT_TRUE(Manager().AuthenticateComplete(message)) << message.c_str();
  EXPECT_FALSE(Manager().AuthenticateComplete(message));
  EXPECT_STREQ(message.c_str(), session_text::kRestartComputer);
}

}  // namespace
}  // namespace session_test
