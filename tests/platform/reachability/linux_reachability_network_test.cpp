#include "platform/reachability/linux_reachability_network.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/reachability/name_resolver.h"
#include "platform/reachability/reachability.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/platform/time/run_loop_test_util.h"
#include "tests/support/stuck_name_server.h"

namespace {

using platform::LinuxReachabilityNetwork;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int64_t kGenerousMs = 5000;

class LinuxReachabilityNetworkTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetNameLookupForTesting(nullptr); }
};

// Only names the hosts file or the address itself answers: no test asks a
// name server.
TEST_F(LinuxReachabilityNetworkTest, ResolvesToNumericAddressesOfTheFamily) {
  LinuxReachabilityNetwork network;
  platform::ResolveResult local = network.Resolve("localhost", kGenerousMs);
  EXPECT_THAT(local.error, IsEmpty());
  EXPECT_THAT(local.addresses, Contains("127.0.0.1"));
  // IPv4 only, each address once (the resolver gives one per socket type
  // unless told otherwise).
  EXPECT_THAT(local.addresses, Each(Not(Contains(':'))));
  EXPECT_EQ(local.addresses.size(), 1u);

  platform::ResolveResult numeric = network.Resolve("192.0.2.7", kGenerousMs);
  EXPECT_THAT(numeric.addresses, ElementsAre("192.0.2.7"));
}

// Names go through the process's one resolver, and what it does not know is
// an error of its own.
TEST_F(LinuxReachabilityNetworkTest, NamesGoThroughTheProcesssResolver) {
  const std::map<std::string, std::vector<std::string>> names = {
      {"server.library.example", {"192.0.2.1", "192.0.2.2"}}};
  platform::SetNameLookupForTesting([names](const std::string& host) {
    auto found = names.find(host);
    return found != names.end() ? found->second : std::vector<std::string>{};
  });
  LinuxReachabilityNetwork network;
  platform::ResolveResult known = network.Resolve("server.library.example", kGenerousMs);
  EXPECT_THAT(known.addresses, ElementsAre("192.0.2.1", "192.0.2.2"));
  EXPECT_THAT(known.error, IsEmpty());

  platform::ResolveResult unknown = network.Resolve("nowhere.example", kGenerousMs);
  EXPECT_THAT(unknown.addresses, IsEmpty());
  EXPECT_EQ(unknown.error, "unknown host");
}

// A name server that never answers is given up on after the time-out the
// watcher hands over, rather than holding the resolver thread for as long
// as the system's resolver waits.
TEST_F(LinuxReachabilityNetworkTest, ANameServerThatDoesNotAnswerIsGivenUpOnAfterTheTimeOut) {
  ravelo_test::StuckNameServer names({"192.0.2.5"});
  LinuxReachabilityNetwork network;
  const auto started = std::chrono::steady_clock::now();
  platform::ResolveResult stuck = network.Resolve("server.library.example", 100);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_THAT(stuck.addresses, IsEmpty());
  EXPECT_THAT(stuck.error, HasSubstr("no answer"));
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::milliseconds(100 + 2000));

  // Once the name server answers, so does the next resolution.
  names.Release();
  platform::ResolveResult answered = network.Resolve("server.library.example", kGenerousMs);
  EXPECT_THAT(answered.addresses, ElementsAre("192.0.2.5"));
  EXPECT_THAT(answered.error, IsEmpty());
}

// The watcher over this network: with a name server that hangs, each
// resolution comes back as a failure after the watcher's time-out, so the
// resolver thread is free for the next one (a changed host is resolved,
// not queued behind the hung name).
TEST_F(LinuxReachabilityNetworkTest, TheWatchersResolverThreadIsFreedByTheTimeOut) {
  platform::ScopedManualClock clock;
  platform::RunLoop* loop = platform::RunLoop::Current();
  ravelo_test::StuckNameServer names;
  std::string host = "server.library.example";
  std::vector<std::string> log;
  platform::ReachabilityOptions options;
  options.network = std::make_shared<LinuxReachabilityNetwork>();
  options.host = [&host] { return host; };
  options.resolve_timeout_ms = 50;
  options.log = [&log](const std::string& line) { log.push_back(line); };
  std::vector<platform::ReachabilityFlags> delivered;
  platform::ReachabilityWatcher watcher(
      std::move(options),
      [&delivered](platform::ReachabilityFlags flags) { delivered.push_back(flags); });

  ASSERT_TRUE(ravelo_test::RunLoopUntil(loop, [&] { return watcher.resolutions_received() >= 1; }));
  EXPECT_THAT(delivered, ElementsAre(0u));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], HasSubstr("server.library.example"));
  EXPECT_THAT(log[0], HasSubstr("no answer"));

  // A dotted host needs no name server: it is resolved at once although
  // the name before it still hangs.
  host = "127.0.0.1";
  watcher.CheckNow();
  ASSERT_TRUE(ravelo_test::RunLoopUntil(loop, [&] { return watcher.resolutions_received() >= 2; }));
  EXPECT_THAT(delivered, ElementsAre(0u, platform::kReachabilityReachable));
}

TEST_F(LinuxReachabilityNetworkTest, RouteCheck) {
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

TEST_F(LinuxReachabilityNetworkTest, WatchesChangesThroughNetlink) {
  LinuxReachabilityNetwork network;
  std::string error;
  auto subscription = network.WatchChanges([] {}, &error);
  EXPECT_NE(subscription, nullptr) << error;
  platform::RunLoop::Current()->RunUntilIdle();
}

}  // namespace
