/*
 * Scripts a network for tests behind one mutex. Resolve and HasRoute answer from tables the Set
 * methods fill, and each question is recorded or counted. One condition variable serves two waits:
 * Resolve blocks on it while resolving is held, and WaitForResolveCalls blocks on it until enough
 * resolutions have begun. WatchChanges files a subscriber with the caller's run loop. The returned
 * Subscription owns the callback and erases its entry when destroyed, while the tasks
 * AnnounceChange queues hold the callback only weakly.
 */
#include "platform/testing/fake_reachability_network.h"

#include <chrono>
#include <utility>

namespace platform {

class FakeReachabilityNetwork::Subscription final : public NetworkChangeSubscription {
 public:
  Subscription(FakeReachabilityNetwork* network,
               uint64_t id,
               std::shared_ptr<std::function<void()>> on_change)
      : network_(network), id_(id), on_change_(std::move(on_change)) {}
  // Takes the network's mutex, so the network must still exist when a subscription is destroyed.
  ~Subscription() override { network_->Unsubscribe(id_); }

 private:
  FakeReachabilityNetwork* const network_;
  const uint64_t id_;
  // Announcements hold it weakly: once this is gone (on the subscriber's
  // thread, where they run) they do nothing.
  const std::shared_ptr<std::function<void()>> on_change_;
};

FakeReachabilityNetwork::~FakeReachabilityNetwork() = default;

// The host and time-out are recorded, and waiters notified, before the hold is honoured, so a test
// can see that a resolution has started while it is still blocked.
ResolveResult FakeReachabilityNetwork::Resolve(const std::string& host, int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  resolve_calls_.push_back(host);
  last_resolve_timeout_ms_ = timeout_ms;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !holding_; });
  // The table is read only after release, so an answer scripted during a hold is the one returned.
  auto found = hosts_.find(host);
  if (found == hosts_.end())
    return ResolveResult{{}, "unknown host"};
  return found->second;
}

bool FakeReachabilityNetwork::HasRoute(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++route_checks_;
  auto found = routes_.find(address);
  return found != routes_.end() && found->second;
}

std::unique_ptr<NetworkChangeSubscription> FakeReachabilityNetwork::WatchChanges(
    std::function<void()> on_change,
    std::string* error_text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (watch_error_) {
    // A null |error_text| is allowed; the failure is then reported only by the null return.
    if (error_text)
      *error_text = *watch_error_;
    return nullptr;
  }
  auto shared = std::make_shared<std::function<void()>>(std::move(on_change));
  uint64_t id = next_subscriber_++;
  // The loop is the one current on the thread calling WatchChanges, and announcements run there.
  subscribers_[id] = Subscriber{RunLoop::Current(), shared};
  return std::make_unique<Subscription>(this, id, std::move(shared));
}

void FakeReachabilityNetwork::SetAddresses(const std::string& host,
                                           std::vector<std::string> addresses) {
  std::lock_guard<std::mutex> lock(mutex_);
  hosts_[host] = ResolveResult{std::move(addresses), {}};
}

void FakeReachabilityNetwork::SetResolveError(const std::string& host, std::string error) {
  std::lock_guard<std::mutex> lock(mutex_);
  hosts_[host] = ResolveResult{{}, std::move(error)};
}

void FakeReachabilityNetwork::SetRoute(const std::string& address, bool routed) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[address] = routed;
}

void FakeReachabilityNetwork::SetHostReachable(const std::string& host, bool reachable) {
  // For host "printer" the address is "fake-address-of:printer", so each host gets its own route
  // entry.
  std::string address = "fake-address-of:" + host;
  SetAddresses(host, {address});
  SetRoute(address, reachable);
}

void FakeReachabilityNetwork::HoldResolving() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void FakeReachabilityNetwork::ReleaseResolving() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = false;
  changed_.notify_all();
}

bool FakeReachabilityNetwork::WaitForResolveCalls(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts every resolution since construction, held or not. The wait is capped at five seconds of
  // real time, and the predicate's value is the result.
  return changed_.wait_for(lock, std::chrono::seconds(5),
                           [&] { return resolve_calls_.size() >= count; });
}

std::vector<std::string> FakeReachabilityNetwork::resolve_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resolve_calls_;
}

int64_t FakeReachabilityNetwork::last_resolve_timeout_ms() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_resolve_timeout_ms_;
}

size_t FakeReachabilityNetwork::route_checks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return route_checks_;
}

void FakeReachabilityNetwork::AnnounceChange() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, subscriber] : subscribers_) {
    // Tasks are posted under the mutex but run later on each subscriber's loop. If the
    // subscription is destroyed first, lock() fails and the callback is skipped.
    subscriber.loop->Post([on_change = subscriber.on_change] {
      if (std::shared_ptr<std::function<void()>> alive = on_change.lock())
        (*alive)();
    });
  }
}

size_t FakeReachabilityNetwork::subscriber_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribers_.size();
}

void FakeReachabilityNetwork::SetWatchError(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  watch_error_ = std::move(error);
}

void FakeReachabilityNetwork::Unsubscribe(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.erase(id);
}

}  // namespace platform
