#include "platform/linux_reachability_network.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/run_loop.h"

namespace {

using platform::LinuxReachabilityNetwork;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Only names the hosts file or the address itself answers: no test asks a
// name server.
TEST(LinuxReachabilityNetworkTest, ResolvesToNumericAddressesOfTheFamily) {
  LinuxReachabilityNetwork network;
  platform::ResolveResult local = network.Resolve("localhost");
  EXPECT_THAT(local.error, IsEmpty());
  EXPECT_THAT(local.addresses, Contains("127.0.0.1"));
  // IPv4 only, each address once (the resolver gives one per socket type
  // unless told otherwise).
  EXPECT_THAT(local.addresses, Each(Not(Contains(':'))));
  EXPECT_EQ(local.addresses.size(), 1u);

  platform::ResolveResult numeric = network.Resolve("192.0.2.7");
  EXPECT_THAT(numeric.addresses, ElementsAre("192.0.2.7"));
}

TEST(LinuxReachabilityNetworkTest, RouteCheck) {
  LinuxReachabilityNetwork network;
  struct Case {
    const char* address;
    bool routed;
  };
  for (const Case& c : {
           Case{"127.0.0.1", true},
           // The kernel refuses broadcast without permission to send it.
           Case{"255.255.255.255", false},
           // Not numeric: never handed to a name server, simply no route.
           Case{"localhost", false},
           Case{"", false},
           Case{"300.1.1.1", false},
       }) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(network.HasRoute(c.address), c.routed);
  }
}

TEST(LinuxReachabilityNetworkTest, WatchesChangesThroughNetlink) {
  LinuxReachabilityNetwork network;
  std::string error;
  auto subscription = network.WatchChanges([] {}, &error);
  EXPECT_NE(subscription, nullptr) << error;
  platform::RunLoop::Current()->RunUntilIdle();
}

}  // namespace
