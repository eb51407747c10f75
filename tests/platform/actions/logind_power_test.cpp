/*
 * Tests the logind power request against a private bus that FakeLogind serves, so no case can
 * reach the host's own logind. Each case builds a request with Request, sends it through
 * AskLogindPower, and checks the error kind and message it gets back. It then checks the calls the
 * fake recorded, which show the method name and the interactive flag. The fixture points the
 * system bus variable at a socket that does not exist, so a request that falls back to the default
 * bus fails instead of leaving the test.
 */
#include "platform/actions/logind_power.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_logind.h"
#include "tests/support/private_bus.h"

namespace {

using platform::AskLogindPower;
using platform::LogindPowerAction;
using platform::LogindPowerError;
using platform::LogindPowerRequest;
using platform::LogindPowerResult;
using ravelo_test::FakeLogind;
using ravelo_test::PrivateSystemBus;

// The variable AskLogindPower reads when a request gives no bus address of its own.
constexpr char kVariable[] = "DBUS_SYSTEM_BUS_ADDRESS";
constexpr char kLogind[] = "org.freedesktop.login1";

// Every request names a private bus or a bus that does not exist: none may
// reach the host's logind.
class LogindPowerTest : public ::testing::Test {
 protected:
  // Set before each case so that any request with no bus address lands on a dead socket, unless
  // the test sets the variable itself.
  void SetUp() override { setenv(kVariable, "unix:path=/nonexistent/ravelo-test-bus", 1); }
  void TearDown() override { unsetenv(kVariable); }

  static LogindPowerRequest Request(LogindPowerAction action,
                                    bool interactive,
                                    const std::string& address) {
    LogindPowerRequest request;
    request.action = action;
    request.interactive = interactive;
    request.bus_address = address;
    // Five seconds leaves room for a slow machine; the silent-logind case lowers it to keep that
    // case quick.
    request.time_limit_ms = 5000;
    return request;
  }
};

struct AcceptedCase {
  LogindPowerAction action;
  bool interactive;
  const char* call;
};

TEST_F(LogindPowerTest, EachRequestReachesLogindWithItsMethodAndInteractiveFlag) {
  const AcceptedCase kCases[] = {
      {LogindPowerAction::kPowerOff, false, "PowerOff(interactive=false)"},
      {LogindPowerAction::kReboot, false, "Reboot(interactive=false)"},
      {LogindPowerAction::kReboot, true, "Reboot(interactive=true)"},
  };
  // The bus is created with the logind name allowed to be owned on it, so FakeLogind can serve it.
  PrivateSystemBus bus({kLogind});
  ASSERT_FALSE(bus.address().empty());
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.serving());

  std::vector<std::string> expected;
  for (const AcceptedCase& c : kCases) {
    LogindPowerResult result = AskLogindPower(Request(c.action, c.interactive, bus.address()));
    EXPECT_EQ(result.error, LogindPowerError::kNone) << c.call << ": " << result.message;
    EXPECT_EQ(result.message, "");
    expected.push_back(c.call);
  }
  // The fake records the calls in the order they arrived, so this also checks that each request
  // reached logind once and in sequence.
  EXPECT_EQ(logind.calls(), expected);
}

// Without an address of its own the request goes to the bus the variable
// names (or the one under the path root), never elsewhere.
TEST_F(LogindPowerTest, TheSystemBusAddressIsTheDefault) {
  PrivateSystemBus bus({kLogind});
  ASSERT_FALSE(bus.address().empty());
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.serving());
  // The request below leaves its address empty, so only this variable can bring it to the fake.
  setenv(kVariable, bus.address().c_str(), 1);

  EXPECT_EQ(AskLogindPower(Request(LogindPowerAction::kPowerOff, false, "")).error,
            LogindPowerError::kNone);
  EXPECT_EQ(logind.calls(), std::vector<std::string>{"PowerOff(interactive=false)"});
}

TEST_F(LogindPowerTest, ARefusalIsLogindsAnswerNotUnreachable) {
  PrivateSystemBus bus({kLogind});
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.serving());
  logind.SetAnswer(FakeLogind::Answer::kRefuse);

  LogindPowerResult result =
      AskLogindPower(Request(LogindPowerAction::kPowerOff, false, bus.address()));
  EXPECT_EQ(result.error, LogindPowerError::kRefused);
  // A refusal keeps logind's own error name and the method in the message, so the caller can
  // report it as an answer rather than as a lost bus.
  EXPECT_NE(result.message.find("OperationInProgress"), std::string::npos) << result.message;
  EXPECT_NE(result.message.find("PowerOff"), std::string::npos) << result.message;
}

// The three ways of nobody answering for logind, each of which lets the
// caller fall back on halting through the kernel.
TEST_F(LogindPowerTest, NoBusNoLogindAndNoAnswerAreUnreachable) {
  {
    SCOPED_TRACE("no bus");
    // The message names the socket path that could not be reached.
    LogindPowerResult result = AskLogindPower(
        Request(LogindPowerAction::kPowerOff, false, "unix:path=/nonexistent/ravelo-test-bus"));
    EXPECT_EQ(result.error, LogindPowerError::kUnreachable);
    EXPECT_NE(result.message.find("/nonexistent/ravelo-test-bus"), std::string::npos)
        << result.message;
  }
  PrivateSystemBus bus({kLogind});
  ASSERT_FALSE(bus.address().empty());
  {
    SCOPED_TRACE("a bus without logind");
    // The bus exists but no one owns the logind name on it, which also counts as unreachable.
    LogindPowerResult result =
        AskLogindPower(Request(LogindPowerAction::kReboot, false, bus.address()));
    EXPECT_EQ(result.error, LogindPowerError::kUnreachable) << result.message;
  }
  {
    SCOPED_TRACE("a logind that never answers");
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.serving());
    logind.SetAnswer(FakeLogind::Answer::kSilent);
    LogindPowerRequest request = Request(LogindPowerAction::kPowerOff, false, bus.address());
    // A short limit, so the silent case ends as unreachable quickly rather than after five
    // seconds.
    request.time_limit_ms = 300;
    LogindPowerResult result = AskLogindPower(request);
    EXPECT_EQ(result.error, LogindPowerError::kUnreachable) << result.message;
    // The call did reach the fake, so an expired time limit is reported as unreachable even though
    // logind got the request.
    EXPECT_EQ(logind.calls(), std::vector<std::string>{"PowerOff(interactive=false)"});
  }
}

}  // namespace
