// The ReachabilityNetwork of tests: names resolve, routes exist and changes
// are announced as the test says, and nothing touches the machine.
//
// Unscripted answers: a host resolves to nothing ("unknown host"), and no
// address has a route. A test can hold every resolution (as a name server
// that does not answer would) and let it go later.
//
// Thread-safe: the watcher resolves on a thread of its own while the test
// scripts. Must outlive the subscriptions it hands out (a watcher keeps its
// network alive, so holding it by shared pointer is enough).

#ifndef RAVELO_PLATFORM_TESTING_FAKE_REACHABILITY_NETWORK_H_
#define RAVELO_PLATFORM_TESTING_FAKE_REACHABILITY_NETWORK_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/reachability/reachability.h"
#include "platform/time/run_loop.h"

namespace platform {

class FakeReachabilityNetwork final : public ReachabilityNetwork {
 public:
  ~FakeReachabilityNetwork() override;

  ResolveResult Resolve(const std::string& host, int64_t timeout_ms) override;
  bool HasRoute(const std::string& address) override;
  std::unique_ptr<NetworkChangeSubscription> WatchChanges(std::function<void()> on_change,
                                                          std::string* error_text) override;

  // |host| resolves to |addresses| from now on.
  void SetAddresses(const std::string& host, std::vector<std::string> addresses);
  // |host| fails to resolve, with |error|, from now on.
  void SetResolveError(const std::string& host, std::string error);
  // The kernel has, or lacks, a route to |address| from now on.
  void SetRoute(const std::string& address, bool routed);
  // In one step: |host| resolves to an address of its own, routed or not.
  void SetHostReachable(const std::string& host, bool reachable);

  // From Hold until Release, every resolution blocks inside Resolve.
  void HoldResolving();
  void ReleaseResolving();
  // Waits, at most a few seconds of real time, until |count| resolutions
  // have started in all. False when they did not.
  bool WaitForResolveCalls(size_t count);

  // The hosts asked for, in order.
  std::vector<std::string> resolve_calls() const;
  // The time-out of the last resolution asked for; 0 before the first.
  int64_t last_resolve_timeout_ms() const;
  size_t route_checks() const;

  // As the kernel's announcement of a change: each subscriber's callback is
  // queued on its own run loop.
  void AnnounceChange();
  size_t subscriber_count() const;
  // WatchChanges fails with |error| from now on; nullopt lets it succeed.
  void SetWatchError(std::optional<std::string> error);

 private:
  class Subscription;

  struct Subscriber {
    RunLoop* loop = nullptr;
    std::weak_ptr<std::function<void()>> on_change;
  };

  void Unsubscribe(uint64_t id);

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::map<std::string, ResolveResult> hosts_;
  std::map<std::string, bool> routes_;
  bool holding_ = false;
  std::vector<std::string> resolve_calls_;
  int64_t last_resolve_timeout_ms_ = 0;
  size_t route_checks_ = 0;
  std::optional<std::string> watch_error_;
  uint64_t next_subscriber_ = 1;
  std::map<uint64_t, Subscriber> subscribers_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_TESTING_FAKE_REACHABILITY_NETWORK_H_
