/*
 * Tests that RVServerReachability reports reachability flags through its callback for whatever
 * host the server info currently names, checks again on a timer or on CheckNow, and reports a host
 * that will not resolve as flag 0 with one log line. The fixture joins a manual clock, the current
 * run loop, a fake network whose hosts are marked reachable or not, and a store-backed
 * CRVServerInfo seeded with the first host. Start hands these over as collaborators and appends
 * each reported flag to flags_. The tests then run the loop with RunUntilTold until enough reports
 * have arrived.
 */
#include "client/Comms/RVServerReachability.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/fake_reachability_network.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/platform/time/run_loop_test_util.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One second in the manual clock's microseconds, matching the 9 * 1000 * 1000 advance that the
// listener tests treat as nine seconds.
constexpr int64_t kSecond = 1000000;

class RVServerReachabilityTest : public ::testing::Test {
 protected:
  // Only server.example is reachable, so a move to redirect.example shows up as the flag going
  // from 2 to 0.
  void SetUp() override {
    network_->SetHostReachable("server.example", true);
    network_->SetHostReachable("redirect.example", false);
  }

  std::unique_ptr<RVServerReachability> Start() {
    RVServerReachability::Collaborators collaborators;
    collaborators.server_info = &server_info_;
    collaborators.network = network_;
    return std::make_unique<RVServerReachability>(
        collaborators, [this](int32_t flags) { flags_.push_back(flags); });
  }

  // Returns what RunLoopUntil returns, so ASSERT_TRUE ends a test whose expected report never
  // arrives instead of reading a short flags_.
  bool RunUntilTold(size_t count) {
    return ravelo_test::RunLoopUntil(loop_, [&] { return flags_.size() >= count; });
  }

  platform::ScopedManualClock clock_;
  platform::RunLoop* loop_ = platform::RunLoop::Current();
  // The store starts with the host key set, so server_info_ names server.example before any
  // change.
  comms_test::MapStore store_{{CRVServerInfo::kHostKey, "server.example"}};
  CRVServerInfo server_info_{&store_};
  // The fixture keeps its own reference so it can still configure hosts and read resolve_calls
  // after handing the network to the object under test.
  std::shared_ptr<platform::FakeReachabilityNetwork> network_ =
      std::make_shared<platform::FakeReachabilityNetwork>();
  std::vector<int32_t> flags_;
};

TEST_F(RVServerReachabilityTest, FollowsTheLinksHostAndLeavesItsChangedFlagAlone) {
  auto reachability = Start();
  // Start reports nothing synchronously; the first flag arrives only once the loop runs.
  EXPECT_THAT(flags_, IsEmpty());
  ASSERT_TRUE(RunUntilTold(1));
  EXPECT_THAT(flags_, ElementsAre(2));

  // A redirecting reply moves the server; the next check follows it.
  server_info_.SetHostAddress("redirect.example");
  // Ten seconds on the manual clock is enough for the periodic recheck to run and pick up the new
  // host.
  clock_->Advance(10 * kSecond);
  ASSERT_TRUE(RunUntilTold(2));
  EXPECT_THAT(flags_, ElementsAre(2, 0));
  EXPECT_THAT(network_->resolve_calls(), ElementsAre("server.example", "redirect.example"));
  // The server link must still see that the host changed, to reconnect.
  EXPECT_TRUE(server_info_.HasHostChanged());
}

TEST_F(RVServerReachabilityTest, CheckNowFollowsAChangeWithoutWaiting) {
  auto reachability = Start();
  ASSERT_TRUE(RunUntilTold(1));
  server_info_.SetHostAddress("redirect.example");
  reachability->CheckNow();
  ASSERT_TRUE(RunUntilTold(2));
  EXPECT_THAT(flags_, ElementsAre(2, 0));
}

TEST_F(RVServerReachabilityTest, UnresolvableHostIsToldAsUnreachableAndLogged) {
  comms_test::CaptureLog log;
  store_.Set(CRVServerInfo::kHostKey, "nowhere.example");
  // Load rereads the store, so the changed host is in effect before Start runs the first check.
  server_info_.Load();
  network_->SetResolveError("nowhere.example", "Name or service not known");
  auto reachability = Start();
  ASSERT_TRUE(RunUntilTold(1));
  EXPECT_THAT(flags_, ElementsAre(0));
  EXPECT_EQ(log.Count("RVServerReachability - Cannot resolve the server's host "
                      "\"nowhere.example\": Name or service not known"),
            1u);
}

}  // namespace
