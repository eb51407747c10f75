/*
 * Tests that PostSystemBusSignal delivers the touched-settings signal to a BusSignalObserver on a
 * private system bus, that a failed connection comes back as kNoBus with the address in its
 * message, and how SystemBusAddress picks the bus. Before each test the fixture points
 * DBUS_SYSTEM_BUS_ADDRESS at a socket that does not exist, and it clears the variable afterwards.
 * A test that forgets to set its own address therefore fails with kNoBus instead of posting on the
 * host's bus. Tests that start a PrivateSystemBus overwrite the variable with that bus's address
 * before posting.
 */
#include "platform/bus/bus_signal.h"

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "tests/support/private_bus.h"

namespace {

using platform::BusSignalError;
using platform::kTouchedSettingsSignal;
using ravelo_test::BusSignalObserver;
using ravelo_test::PrivateSystemBus;

constexpr char kVariable[] = "DBUS_SYSTEM_BUS_ADDRESS";

// Every test names its bus: none may reach the host's.
class BusSignalTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv(kVariable, "unix:path=/nonexistent/ravelo-test-bus", 1); }
  void TearDown() override { unsetenv(kVariable); }

  static BusSignalObserver ObserveTouchedSettings(const std::string& address) {
    return BusSignalObserver(address, kTouchedSettingsSignal.path, kTouchedSettingsSignal.interface,
                             kTouchedSettingsSignal.member);
  }
};

TEST_F(BusSignalTest, EachPostIsSeenOnceByAnObserver) {
  PrivateSystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  setenv(kVariable, bus.address().c_str(), 1);
  BusSignalObserver observer(bus.address(), kTouchedSettingsSignal);
  ASSERT_TRUE(observer.connected());

  platform::BusSignalResult result = platform::PostSystemBusSignal(kTouchedSettingsSignal);
  ASSERT_EQ(result.error, BusSignalError::kNone) << result.message;
  EXPECT_EQ(observer.CountSignals(1), 1);

  // The second post raises the count to 2, so each post is seen exactly once.
  ASSERT_EQ(platform::PostSystemBusSignal(kTouchedSettingsSignal).error, BusSignalError::kNone);
  EXPECT_EQ(observer.CountSignals(2), 2);
}

TEST_F(BusSignalTest, AnObserverOfAnotherSignalSeesNothing) {
  PrivateSystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  setenv(kVariable, bus.address().c_str(), 1);
  BusSignalObserver other(bus.address(), kTouchedSettingsSignal.path,
                          kTouchedSettingsSignal.interface, "SomethingElse");
  ASSERT_TRUE(other.connected());
  ASSERT_EQ(platform::PostSystemBusSignal(kTouchedSettingsSignal).error, BusSignalError::kNone);
  // This observer matches the same path and interface but a different member. The 500 ms limit
  // bounds the wait for a signal that should never arrive.
  EXPECT_EQ(other.CountSignals(1, /*time_limit_ms=*/500), 0);
}

TEST_F(BusSignalTest, NoBusIsReportedNotHidden) {
  platform::BusSignalResult result = platform::PostSystemBusSignal(kTouchedSettingsSignal);
  EXPECT_EQ(result.error, BusSignalError::kNoBus);
  EXPECT_NE(result.message.find("/nonexistent/ravelo-test-bus"), std::string::npos)
      << result.message;
}

// Without the variable the bus is the one under the path root, never the
// host's.
TEST_F(BusSignalTest, WithoutTheVariableTheBusUnderTheRootIsUsed) {
  // With the variable removed, SystemBusAddress falls back to the system socket path resolved
  // under the path root. The final setenv shows that the variable wins whenever it is set.
  unsetenv(kVariable);
  EXPECT_EQ(platform::SystemBusAddress(),
            "unix:path=" + platform::ResolvePath("/run/dbus/system_bus_socket"));
  PrivateSystemBus bus;  // listens at exactly that socket
  ASSERT_FALSE(bus.address().empty());
  BusSignalObserver observer(bus.address(), kTouchedSettingsSignal);
  ASSERT_TRUE(observer.connected());
  ASSERT_EQ(platform::PostSystemBusSignal(kTouchedSettingsSignal).error, BusSignalError::kNone);
  EXPECT_EQ(observer.CountSignals(1), 1);

  setenv(kVariable, "unix:path=/elsewhere", 1);
  EXPECT_EQ(platform::SystemBusAddress(), "unix:path=/elsewhere");
}

}  // namespace
