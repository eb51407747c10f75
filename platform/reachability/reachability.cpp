#include "platform/reachability/reachability.h"

#include <stdio.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/base/log_text.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"

namespace platform {
namespace {

constexpr int64_t kMicrosPerMilli = 1000;

}  // namespace

// The watcher's state, on its owner's thread. Held by a shared pointer so
// that a resolution finishing after the watcher is gone finds nothing to
// deliver to: answers reach it through a weak pointer, locked only on the
// owner's thread, where the watcher is also destroyed.
class ReachabilityWatcher::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(ReachabilityOptions options, Callback callback);
  ~Core();

  void Begin();
  // A check with a fresh resolution, through the loop so that the callback
  // never runs on the caller's stack. Requests before it runs make one.
  void RequestCheck();
  void Check(bool fresh_resolution);
  std::optional<ReachabilityFlags> last_flags() const { return last_flags_; }
  size_t resolutions_received() const { return resolutions_received_; }

 private:
  class Resolver;

  std::string CurrentHost() const;
  bool NeedsResolving(const std::string& host, bool fresh_resolution) const;
  void RequestResolution(const std::string& host);
  void OnResolved(const std::string& host, ResolveResult result);
  // Delivers what is known of |host| now, when anything is.
  void Evaluate(const std::string& host);
  ReachabilityFlags RouteFlags() const;
  void Deliver(ReachabilityFlags flags);
  void Log(const std::string& line) const;

  const ReachabilityOptions options_;
  const Callback callback_;
  RunLoop* const loop_;
  std::shared_ptr<Resolver> resolver_;
  std::unique_ptr<NetworkChangeSubscription> changes_;
  TimerId first_check_ = 0;
  TimerId periodic_check_ = 0;
  TimerId requested_check_ = 0;

  // The last resolution that came back.
  bool resolved_ = false;
  std::string resolved_host_;
  ResolveResult resolution_;
  int64_t resolved_at_ = 0;

  // The host last handed to the resolver and not yet answered.
  std::optional<std::string> pending_host_;
  int64_t pending_since_ = 0;

  std::optional<ReachabilityFlags> last_flags_;
  size_t resolutions_received_ = 0;
};

// The thread that resolves, one host at a time: the one in hand, and the
// latest asked for while that one takes its time. A host asked for again
// while it is in hand is not queued twice, so a name server that hangs costs
// one blocked thread, never a growing pile.
class ReachabilityWatcher::Core::Resolver {
 public:
  Resolver(std::shared_ptr<ReachabilityNetwork> network,
           int64_t timeout_ms,
           RunLoop* loop,
           std::weak_ptr<Core> core)
      : network_(std::move(network)),
        timeout_ms_(timeout_ms),
        loop_(loop),
        core_(std::move(core)) {}

  // The owner's thread. |self| keeps the state alive for the thread.
  static void Request(const std::shared_ptr<Resolver>& self, const std::string& host) {
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->in_hand_ == host) {
      self->wanted_.reset();
      return;
    }
    self->wanted_ = host;
    if (!self->thread_.joinable())
      self->thread_ = std::thread([self] { self->Run(); });
    self->wanted_changed_.notify_one();
  }

  // The owner's thread. Never waits for a resolution in progress.
  void Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wanted_changed_.notify_one();
    if (!thread_.joinable())
      return;
    bool busy = in_hand_.has_value();
    lock.unlock();
    if (busy)
      thread_.detach();
    else
      thread_.join();  // it sees |stopping_| and ends without resolving
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wanted_changed_.wait(lock, [this] { return stopping_ || wanted_.has_value(); });
      if (stopping_)
        return;
      std::string host = std::move(*wanted_);
      wanted_.reset();
      in_hand_ = host;
      lock.unlock();
      ResolveResult result = network_->Resolve(host, timeout_ms_);
      lock.lock();
      in_hand_.reset();
      if (stopping_)
        return;
      loop_->Post([core = core_, host, result = std::move(result)]() mutable {
        if (std::shared_ptr<Core> alive = core.lock())
          alive->OnResolved(host, std::move(result));
      });
    }
  }

  const std::shared_ptr<ReachabilityNetwork> network_;
  const int64_t timeout_ms_;
  RunLoop* const loop_;
  const std::weak_ptr<Core> core_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable wanted_changed_;
  std::thread thread_;
  std::optional<std::string> wanted_;
  std::optional<std::string> in_hand_;
  bool stopping_ = false;
};

ReachabilityWatcher::Core::Core(ReachabilityOptions options, Callback callback)
    : options_(std::move(options)), callback_(std::move(callback)), loop_(RunLoop::Current()) {}

ReachabilityWatcher::Core::~Core() {
  loop_->CancelTimer(first_check_);
  loop_->CancelTimer(periodic_check_);
  loop_->CancelTimer(requested_check_);
  changes_.reset();
  if (resolver_)
    resolver_->Stop();
}

void ReachabilityWatcher::Core::Begin() {
  resolver_ = std::make_shared<Resolver>(options_.network, options_.resolve_timeout_ms, loop_,
                                         weak_from_this());
  std::string error_text;
  changes_ = options_.network->WatchChanges([this] { Check(true); }, &error_text);
  if (!changes_)
    Log("Cannot watch the network for changes (" + PrintableForLog(error_text) +
        "); checking every " + std::to_string(options_.check_interval_ms / 1000) +
        " seconds only.");
  first_check_ = loop_->AddTimer(0, 0, [this] { Check(true); });
  int64_t interval = options_.check_interval_ms * kMicrosPerMilli;
  periodic_check_ = loop_->AddTimer(interval, interval, [this] { Check(false); });
}

void ReachabilityWatcher::Core::RequestCheck() {
  if (requested_check_ != 0)
    return;
  requested_check_ = loop_->AddTimer(0, 0, [this] {
    requested_check_ = 0;
    Check(true);
  });
}

void ReachabilityWatcher::Core::Check(bool fresh_resolution) {
  std::string host = CurrentHost();
  if (NeedsResolving(host, fresh_resolution))
    RequestResolution(host);
  Evaluate(host);
}

std::string ReachabilityWatcher::Core::CurrentHost() const {
  return options_.host ? options_.host() : std::string();
}

bool ReachabilityWatcher::Core::NeedsResolving(const std::string& host,
                                               bool fresh_resolution) const {
  if (host.empty())
    return false;
  if (!resolved_ || resolved_host_ != host)
    return true;
  if (fresh_resolution || !resolution_.error.empty())
    return true;
  return GetClock().MonotonicMicros() - resolved_at_ >=
         options_.resolve_refresh_ms * kMicrosPerMilli;
}

void ReachabilityWatcher::Core::RequestResolution(const std::string& host) {
  if (pending_host_ == host)
    return;  // asked already; the time-out counts from the first request
  pending_host_ = host;
  pending_since_ = GetClock().MonotonicMicros();
  Resolver::Request(resolver_, host);
}

void ReachabilityWatcher::Core::OnResolved(const std::string& host, ResolveResult result) {
  ++resolutions_received_;
  if (pending_host_ == host)
    pending_host_.reset();
  if (result.addresses.empty() && result.error.empty())
    result.error = "no address";
  // A failure is logged when it starts, not at every retry.
  bool failed_before = resolved_ && resolved_host_ == host && !resolution_.error.empty() &&
                       resolution_.error == result.error;
  if (!result.error.empty() && !failed_before)
    Log("Cannot resolve the server's host \"" + PrintableForLog(host) +
        "\": " + PrintableForLog(result.error));
  resolved_ = true;
  resolved_host_ = host;
  resolution_ = std::move(result);
  resolved_at_ = GetClock().MonotonicMicros();
  Evaluate(CurrentHost());
}

void ReachabilityWatcher::Core::Evaluate(const std::string& host) {
  if (host.empty()) {
    Deliver(0);
    return;
  }
  if (resolved_ && resolved_host_ == host) {
    Deliver(resolution_.error.empty() ? RouteFlags() : 0);
    return;
  }
  // Never resolved: wait for the resolver, up to the time-out.
  if (pending_host_ == host && GetClock().MonotonicMicros() - pending_since_ >=
                                   options_.resolve_timeout_ms * kMicrosPerMilli)
    Deliver(0);
}

ReachabilityFlags ReachabilityWatcher::Core::RouteFlags() const {
  for (const std::string& address : resolution_.addresses) {
    if (options_.network->HasRoute(address))
      return kReachabilityReachable;
  }
  return 0;
}

void ReachabilityWatcher::Core::Deliver(ReachabilityFlags flags) {
  if (last_flags_ == flags)
    return;
  last_flags_ = flags;
  if (callback_)
    callback_(flags);
}

void ReachabilityWatcher::Core::Log(const std::string& line) const {
  if (options_.log)
    options_.log(line);
  else
    fprintf(stderr, "Warning: %s\n", line.c_str());
}

ReachabilityWatcher::ReachabilityWatcher(ReachabilityOptions options, Callback callback) {
  if (!options.network)
    options.network = SystemReachabilityNetwork();
  if (options.check_interval_ms <= 0)
    options.check_interval_ms = ReachabilityOptions().check_interval_ms;
  core_ = std::make_shared<Core>(std::move(options), std::move(callback));
  core_->Begin();
}

ReachabilityWatcher::~ReachabilityWatcher() = default;

void ReachabilityWatcher::CheckNow() {
  core_->RequestCheck();
}

std::optional<ReachabilityFlags> ReachabilityWatcher::last_flags() const {
  return core_->last_flags();
}

size_t ReachabilityWatcher::resolutions_received() const {
  return core_->resolutions_received();
}

}  // namespace platform
