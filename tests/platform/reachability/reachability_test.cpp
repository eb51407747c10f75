/*
 * Exercises ReachabilityWatcher against FakeReachabilityNetwork under a manual clock, driving the
 * current thread's RunLoop by hand so that each periodic check, resolve time-out and address
 * refresh happens at a chosen virtual instant. The fixture builds each watcher with a host
 * callback that reads host_, so a test changes the watched host just by assigning it. Every
 * delivered flag value lands in delivered_ and every log line in log_. Resolutions run off the
 * loop and come back to it, so tests that hold the fake resolver wait on the network with
 * WaitForResolveCalls. They must also release it, and TearDown does this in any case.
 */
#include "platform/reachability/reachability.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/fake_reachability_network.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/platform/time/run_loop_test_util.h"

namespace {

using platform::FakeReachabilityNetwork;
using platform::kReachabilityReachable;
using platform::ReachabilityFlags;
using platform::ReachabilityOptions;
using platform::ReachabilityWatcher;
using platform::RunLoop;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Microseconds per second, the unit taken by clock_->Advance and by the watcher's timers.
constexpr int64_t kSecond = 1000000;
constexpr ReachabilityFlags kReachable = kReachabilityReachable;
// Zero flags: what the watcher reports for a host it cannot reach, cannot resolve, or has not been
// given.
constexpr ReachabilityFlags kUnreachable = 0;

class ReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opposite reachability for the two hosts, so switching host_ between them shows up as a
    // change of flags.
    network_->SetHostReachable("server.example", true);
    network_->SetHostReachable("elsewhere.example", false);
  }

  void TearDown() override {
    // A resolution the test left hanging must end, so its thread does.
    network_->ReleaseResolving();
  }

  // Builds a watcher on the current thread's loop with the given resolve time-out, defaulting to a
  // fresh ReachabilityOptions' own value. It shares network_ and calls options.host on each check,
  // which returns whatever host_ holds at that moment. The callback captures this, so every
  // watcher must be destroyed before the fixture.
  std::unique_ptr<ReachabilityWatcher> Start(
      int64_t resolve_timeout_ms = ReachabilityOptions().resolve_timeout_ms) {
    ReachabilityOptions options;
    options.network = network_;
    options.resolve_timeout_ms = resolve_timeout_ms;
    options.host = [this] { return host_; };
    options.log = [this](const std::string& line) { log_.push_back(line); };
    return std::make_unique<ReachabilityWatcher>(std::move(options),
                                                 [this](ReachabilityFlags flags) {
                                                   // Always on the loop's own thread.
                                                   EXPECT_TRUE(loop_->IsCurrent());
                                                   delivered_.push_back(flags);
                                                 });
  }

  // Callers wrap the result in ASSERT_TRUE, so a condition that never comes true fails the case
  // instead of hanging it.
  bool RunUntil(const std::function<bool()>& done) {
    return ravelo_test::RunLoopUntil(loop_, done);
  }

  // Runs the loop until |count| resolutions in all have come back.
  bool RunUntilResolved(const ReachabilityWatcher& watcher, size_t count) {
    // Counts resolutions rather than deliveries: a resolution whose answer equals last_flags
    // delivers nothing, so waiting on delivered_ could never end in those cases.
    return RunUntil([&] { return watcher.resolutions_received() >= count; });
  }

  // Moves virtual time on by |seconds|, one second at a time, running what
  // fell due at each step.
  void AdvanceSeconds(int seconds) {
    // One second per step, not one jump, so each 10-second check and the work it posts run at
    // their own instant; AdvanceSeconds(60), for example, passes six check times.
    for (int i = 0; i < seconds; ++i) {
      clock_->Advance(kSecond);
      loop_->RunUntilIdle();
    }
  }

  platform::ScopedManualClock clock_;
  // Captured while the fixture is built, so it is the loop of the thread running the case, the one
  // every RunUntilIdle below drives.
  RunLoop* loop_ = RunLoop::Current();
  // Handed to each watcher through options.network; the fixture's own reference keeps it alive
  // across watchers until TearDown releases any held resolution.
  std::shared_ptr<FakeReachabilityNetwork> network_ = std::make_shared<FakeReachabilityNetwork>();
  std::string host_ = "server.example";
  std::vector<ReachabilityFlags> delivered_;
  std::vector<std::string> log_;
};

TEST_F(ReachabilityTest, FirstResultIsDeliveredOnceWhateverItIs) {
  // A resolver error is the third way to be unreachable, besides a host that resolves but has no
  // route.
  network_->SetResolveError("unknown.example", "Name or service not known");
  struct Case {
    const char* host;
    ReachabilityFlags flags;
  };
  // Each iteration starts a fresh watcher, and the previous one is destroyed at the end of its
  // iteration, so only one watcher exists at a time.
  for (const Case& c : {Case{"server.example", kReachable}, Case{"elsewhere.example", kUnreachable},
                        Case{"unknown.example", kUnreachable}}) {
    SCOPED_TRACE(c.host);
    host_ = c.host;
    delivered_.clear();
    auto watcher = Start();
    // Never on the stack of the one who starts it.
    EXPECT_THAT(delivered_, IsEmpty());
    ASSERT_TRUE(RunUntil([&] { return !delivered_.empty(); }));
    EXPECT_THAT(delivered_, ElementsAre(c.flags));
    EXPECT_EQ(watcher->last_flags(), c.flags);
    // Later checks run but find nothing new.
    size_t checks = network_->route_checks();
    AdvanceSeconds(60);
    EXPECT_THAT(delivered_, ElementsAre(c.flags));
    // Route checks are asserted for the reachable case only; there 60 seconds at one check every
    // 10 seconds give at least six.
    if (c.flags == kReachable) {
      EXPECT_GE(network_->route_checks(), checks + 6);
    }
  }
}

TEST_F(ReachabilityTest, ChangeIsDeliveredOnceAtTheNextCheck) {
  auto watcher = Start();
  ASSERT_TRUE(RunUntil([&] { return !delivered_.empty(); }));
  network_->SetRoute("fake-address-of:server.example", false);
  // One microsecond short of the 10-second check, so the lost route must not show yet.
  clock_->Advance(10 * kSecond - 1);
  loop_->RunUntilIdle();
  EXPECT_THAT(delivered_, ElementsAre(kReachable));
  // The check falls due exactly at 10 s and delivers the change once.
  clock_->Advance(1);
  loop_->RunUntilIdle();
  EXPECT_THAT(delivered_, ElementsAre(kReachable, kUnreachable));
  // Three more checks with the route still down deliver nothing further.
  AdvanceSeconds(30);
  EXPECT_THAT(delivered_, ElementsAre(kReachable, kUnreachable));

  // Restoring the route shows at the following check.
  network_->SetRoute("fake-address-of:server.example", true);
  AdvanceSeconds(10);
  EXPECT_THAT(delivered_, ElementsAre(kReachable, kUnreachable, kReachable));
}

TEST_F(ReachabilityTest, AnyRoutedAddressMakesTheHostReachable) {
  // Two addresses, of which only the second has a route; one routed address is enough.
  network_->SetAddresses("server.example", {"192.0.2.1", "192.0.2.2"});
  network_->SetRoute("192.0.2.2", true);
  auto watcher = Start();
  ASSERT_TRUE(RunUntil([&] { return !delivered_.empty(); }));
  EXPECT_THAT(delivered_, ElementsAre(kReachable));
  // With neither address routed, the next check turns the host unreachable.
  network_->SetRoute("192.0.2.2", false);
  AdvanceSeconds(10);
  EXPECT_THAT(delivered_, ElementsAre(kReachable, kUnreachable));
}

TEST_F(ReachabilityTest, FollowsTheHostWhenItChanges) {
  auto watcher = Start();
  ASSERT_TRUE(RunUntilResolved(*watcher, 1));
  EXPECT_THAT(delivered_, ElementsAre(kReachable));

  // The next periodic check reads the new host and resolves it.
  host_ = "elsewhere.example";
  AdvanceSeconds(10);
  ASSERT_TRUE(RunUntilResolved(*watcher, 2));
  EXPECT_THAT(delivered_, ElementsAre(kReachable, kUnreachable));

  // An owner that knows of a change need not wait for the next check.
  host_ = "server.example";
  watcher->CheckNow();
  ASSERT_TRUE(RunUntilResolved(*watcher, 3));
  EXPECT_THAT(delivered_, ElementsAre(kReachable, kUnreachable, kReachable));
  // One resolve call per host in order: the periodic checks between them did not resolve an
  // unchanged host again.
  EXPECT_THAT(network_->resolve_calls(),
              ElementsAre("server.example", "elsewhere.example", "server.example"));
}

TEST_F(ReachabilityTest, HangingResolverNeitherBlocksTheLoopNorPilesUp) {
  // Holds every resolution until released, as a name server that never answers would.
  network_->HoldResolving();
  auto watcher = Start();
  loop_->RunUntilIdle();
  // Waits on the network rather than the loop, because the resolution runs on a thread of its own.
  ASSERT_TRUE(network_->WaitForResolveCalls(1));

  // The loop goes on serving its other work while the name server hangs.
  int other_work = 0;
  // Cancelled below: the loop outlives the case, |other_work| does not.
  const platform::TimerId other_timer =
      loop_->AddTimer(5 * kSecond, 5 * kSecond, [&] { ++other_work; });
  // At 29 s the other timer has fired at 5, 10, 15, 20 and 25 s, while the resolve time-out, 30 s
  // by default as this case shows, has not yet passed.
  AdvanceSeconds(29);
  EXPECT_EQ(other_work, 5);
  EXPECT_THAT(delivered_, IsEmpty());

  // Past the time-out an unresolved host counts as unreachable; the checks
  // meanwhile have not queued a second resolution behind the hung one.
  AdvanceSeconds(1);
  EXPECT_THAT(delivered_, ElementsAre(kUnreachable));
  // Six more check times with the first resolution still hung add no resolve call.
  AdvanceSeconds(60);
  EXPECT_THAT(network_->resolve_calls(), ElementsAre("server.example"));
  loop_->CancelTimer(other_timer);

  // The answer, when it comes, counts.
  network_->ReleaseResolving();
  // The released answer still arrives, counts as the first resolution and turns the flags
  // reachable.
  ASSERT_TRUE(RunUntilResolved(*watcher, 1));
  EXPECT_THAT(delivered_, ElementsAre(kUnreachable, kReachable));
}

// The network gives up on a name server after the watcher's own time-out,
// whatever the owner set it to.
TEST_F(ReachabilityTest, TheNetworkResolvesWithinTheWatchersTimeOut) {
  // Two different time-outs, so a watcher that always passed the same value to the network would
  // fail one of them.
  for (int64_t timeout_ms : {int64_t{30000}, int64_t{7000}}) {
    SCOPED_TRACE(timeout_ms);
    // The fake keeps the calls of earlier iterations, so the count is compared with its value
    // before this watcher starts.
    const size_t calls = network_->resolve_calls().size();
    auto watcher = Start(timeout_ms);
    ASSERT_TRUE(RunUntilResolved(*watcher, 1));
    EXPECT_EQ(network_->resolve_calls().size(), calls + 1);
    EXPECT_EQ(network_->last_resolve_timeout_ms(), timeout_ms);
  }
}

TEST_F(ReachabilityTest, HostChangeWhileResolvingHangsIsResolvedNext) {
  network_->HoldResolving();
  auto watcher = Start();
  loop_->RunUntilIdle();
  ASSERT_TRUE(network_->WaitForResolveCalls(1));
  host_ = "elsewhere.example";
  // Three host changes while the first resolution hangs; none of them starts a resolution of its
  // own.
  AdvanceSeconds(10);
  host_ = "server.example";
  AdvanceSeconds(10);
  host_ = "elsewhere.example";
  AdvanceSeconds(10);
  network_->ReleaseResolving();
  // The hung host's answer, then only the latest host asked for.
  ASSERT_TRUE(RunUntilResolved(*watcher, 2));
  // Only two calls: the hung server.example, then the latest host. The intermediate server.example
  // was never asked for.
  EXPECT_THAT(network_->resolve_calls(), ElementsAre("server.example", "elsewhere.example"));
  // The latest host's answer is the one that stands.
  EXPECT_EQ(watcher->last_flags(), kUnreachable);
}

TEST_F(ReachabilityTest, DestroyingTheWatcherDoesNotWaitForAHungResolution) {
  network_->HoldResolving();
  auto watcher = Start();
  loop_->RunUntilIdle();
  ASSERT_TRUE(network_->WaitForResolveCalls(1));
  watcher.reset();  // returns although the resolver thread is still inside
  network_->ReleaseResolving();
  // The late answer finds no watcher and delivers nothing.
  std::this_thread::sleep_for(20ms);
  loop_->RunUntilIdle();
  AdvanceSeconds(20);
  EXPECT_THAT(delivered_, IsEmpty());
  // Destroying the watcher also ended its subscription to change announcements.
  EXPECT_EQ(network_->subscriber_count(), 0u);
}

TEST_F(ReachabilityTest, NetworkChangeChecksAtOnceAndResolvesAfresh) {
  auto watcher = Start();
  ASSERT_TRUE(RunUntilResolved(*watcher, 1));
  // The watcher subscribes to change announcements as soon as it starts.
  ASSERT_EQ(network_->subscriber_count(), 1u);
  network_->SetRoute("fake-address-of:server.example", false);

  // No virtual time passes: the announcement alone brings the check.
  network_->AnnounceChange();
  loop_->RunUntilIdle();
  EXPECT_THAT(delivered_, ElementsAre(kReachable, kUnreachable));
  // The announcement also drops the known addresses, so a second resolution of the same host
  // follows.
  ASSERT_TRUE(RunUntilResolved(*watcher, 2));
  EXPECT_THAT(network_->resolve_calls(), ElementsAre("server.example", "server.example"));
}

TEST_F(ReachabilityTest, KnownAddressesAreResolvedAgainOnlyWhenOld) {
  auto watcher = Start();
  ASSERT_TRUE(RunUntilResolved(*watcher, 1));
  // For 299 s every check reuses the addresses of the first resolution.
  AdvanceSeconds(299);
  EXPECT_EQ(network_->resolve_calls().size(), 1u);
  // The server moved to an address without a route; found at the refresh.
  network_->SetAddresses("server.example", {"192.0.2.9"});
  // The 300th second makes the addresses old, and the refresh finds the address that has no route.
  AdvanceSeconds(1);
  ASSERT_TRUE(RunUntilResolved(*watcher, 2));
  EXPECT_THAT(delivered_, ElementsAre(kReachable, kUnreachable));
}

TEST_F(ReachabilityTest, FailedResolutionIsRetriedAtEachCheckAndLoggedOnce) {
  // A line break inside the host name, to see how the log line renders it.
  host_ = "bad\nhost.example";
  network_->SetResolveError(host_, "Name or service not known");
  auto watcher = Start();
  ASSERT_TRUE(RunUntilResolved(*watcher, 1));
  EXPECT_THAT(delivered_, ElementsAre(kUnreachable));
  AdvanceSeconds(10);
  ASSERT_TRUE(RunUntilResolved(*watcher, 2));
  AdvanceSeconds(10);
  ASSERT_TRUE(RunUntilResolved(*watcher, 3));
  // Three failed resolutions give one log line: the same failure again is not logged again.
  ASSERT_EQ(log_.size(), 1u);
  // Outside text cannot break the line.
  EXPECT_THAT(log_[0], HasSubstr("bad\\nhost.example"));
  EXPECT_THAT(log_[0], HasSubstr("Name or service not known"));

  // Every check retries the resolution, so the recovery shows at the next check.
  network_->SetHostReachable(host_, true);
  AdvanceSeconds(10);
  ASSERT_TRUE(RunUntilResolved(*watcher, 4));
  EXPECT_THAT(delivered_, ElementsAre(kUnreachable, kReachable));
}

TEST_F(ReachabilityTest, WithoutChangeWatchingPeriodicChecksStillRun) {
  // Subscribing to change announcements fails; the failure is logged and the timers go on without
  // it.
  network_->SetWatchError("netlink socket: Permission denied");
  auto watcher = Start();
  ASSERT_TRUE(RunUntilResolved(*watcher, 1));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_THAT(log_[0], HasSubstr("Permission denied"));
  network_->SetRoute("fake-address-of:server.example", false);
  AdvanceSeconds(10);
  EXPECT_THAT(delivered_, ElementsAre(kReachable, kUnreachable));
}

TEST_F(ReachabilityTest, NoHostIsUnreachableWithoutAskingTheResolver) {
  // An empty host name.
  host_.clear();
  auto watcher = Start();
  loop_->RunUntilIdle();
  // Delivered at the loop's first run, with no resolution in between.
  EXPECT_THAT(delivered_, ElementsAre(kUnreachable));
  AdvanceSeconds(30);
  EXPECT_THAT(network_->resolve_calls(), IsEmpty());
}

TEST_F(ReachabilityTest, WatcherOnAnotherThreadDeliversOnItsOwnLoop) {
  // A loop on a thread of its own; the watcher is built and destroyed there through posted
  // closures.
  ravelo_test::LoopThread thread;
  std::promise<ReachabilityFlags> first;
  std::unique_ptr<ReachabilityWatcher> watcher;
  thread.loop()->Post([&] {
    ReachabilityOptions options;
    options.network = network_;
    options.host = [] { return std::string("server.example"); };
    watcher = std::make_unique<ReachabilityWatcher>(std::move(options),
                                                    [&, id = thread.id()](ReachabilityFlags flags) {
                                                      EXPECT_EQ(std::this_thread::get_id(), id);
                                                      first.set_value(flags);
                                                    });
  });
  std::future<ReachabilityFlags> result = first.get_future();
  // A bounded wait, so a lost delivery fails the case instead of hanging it.
  ASSERT_EQ(result.wait_for(ravelo_test::kGiveUp), std::future_status::ready);
  EXPECT_EQ(result.get(), kReachable);
  // Destroyed on its own loop's thread; Flush must succeed before the promise and the watcher
  // pointer leave scope.
  thread.loop()->Post([&] { watcher.reset(); });
  ASSERT_TRUE(ravelo_test::Flush(thread.loop()));
}

}  // namespace
