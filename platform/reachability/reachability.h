// Whether the server's host can be reached: a watcher of one host name that
// tells its owner, on the owner's run loop, the flags kReachabilityReachable
// (2) or 0.
//
// A check reads the current host (from ReachabilityOptions::host, so a
// changed host is followed), resolves it when needed and asks the kernel
// whether it has a route to any of the addresses. Resolving can block for a
// long time (a name server that does not answer), so it runs on a thread of
// the watcher's own, never on the loop; the route check does not block (a
// connected datagram socket, no packet sent) and runs on the loop.
//
// Checks run when the watcher starts, every check_interval_ms of the
// injectable clock, at once when the network tells of a change of links,
// addresses or routes, and when the owner calls CheckNow. The first result is
// always delivered (the owner starts out believing the host unreachable and
// must hear otherwise); later results only when they differ from the last.
//
// Names are resolved again when the host changes, after a change of the
// network, after a failure (at the next check) and once they are
// resolve_refresh_ms old; in between the route check uses the addresses
// already known, so a quiet network costs the name server nothing. While the
// host in hand has never been resolved, nothing is delivered, until its
// resolution has been outstanding for resolve_timeout_ms: then the host
// counts as unreachable.
//
// Everything the watcher asks of the machine goes through a
// ReachabilityNetwork: the Linux one (platform/reachability/linux_reachability_network.h)
// or, in tests, FakeReachabilityNetwork
// (platform/testing/fake_reachability_network.h), whose answers the test flips.
//
// Threads: make, use and destroy a watcher on one thread, whose run loop
// serves it; the callback runs there, never on the caller's stack, and must
// not destroy the watcher. Destroying the watcher never waits for a
// resolution in progress: that thread finishes on its own and its answer is
// dropped.

#ifndef RAVELO_PLATFORM_REACHABILITY_REACHABILITY_H_
#define RAVELO_PLATFORM_REACHABILITY_REACHABILITY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using ReachabilityFlags = uint32_t;

// The host can be reached now. The only flag the watcher sets.
inline constexpr ReachabilityFlags kReachabilityReachable = 2;
// The host could be reached once traffic brings a connection up. Never set
// here (Linux has no such notion), named because callers test for it.
inline constexpr ReachabilityFlags kReachabilityConnectionOnTraffic = 8;

// What resolving a host name gave: numeric addresses in the resolver's
// order, or none and the reason.
struct ResolveResult {
  std::vector<std::string> addresses;
  std::string error;
};

// Held while changes of the network are watched; destroying it stops the
// watch.
class NetworkChangeSubscription {
 public:
  virtual ~NetworkChangeSubscription() = default;
};

// The machine's network as the watcher sees it.
class ReachabilityNetwork {
 public:
  virtual ~ReachabilityNetwork() = default;

  // Resolves |host| (a name or a numeric address), giving up with an error
  // after |timeout_ms| (the watcher's resolve_timeout_ms), so that a name
  // server that does not answer frees the resolver thread for the next try.
  // Called on the watcher's resolver thread only; implementations are
  // thread-safe.
  virtual ResolveResult Resolve(const std::string& host, int64_t timeout_ms) = 0;

  // Whether the kernel has a route to the numeric |address|. Never blocks.
  // Called on the watcher's thread.
  virtual bool HasRoute(const std::string& address) = 0;

  // Calls |on_change| on the calling thread's run loop after changes of
  // links, addresses or routes, until the subscription is destroyed (on the
  // same thread). Null, with the reason in |error_text|, when changes cannot
  // be watched: the watcher then relies on its periodic checks.
  virtual std::unique_ptr<NetworkChangeSubscription> WatchChanges(std::function<void()> on_change,
                                                                  std::string* error_text) = 0;
};

// The Linux network of this computer, made on first use, never destroyed.
std::shared_ptr<ReachabilityNetwork> SystemReachabilityNetwork();

struct ReachabilityOptions {
  // Null: SystemReachabilityNetwork().
  std::shared_ptr<ReachabilityNetwork> network;
  // The host to watch, read on the watcher's thread at every check. Empty
  // text, or no function at all, counts as unreachable.
  std::function<std::string()> host;
  // 0 or less: the default.
  int64_t check_interval_ms = 10000;
  int64_t resolve_refresh_ms = 300000;
  int64_t resolve_timeout_ms = 30000;
  // Receives a finished line (log it with "%s") for failures worth a log
  // entry: a host that stops resolving, changes that cannot be watched.
  // Empty: the lines go to stderr.
  std::function<void(const std::string& line)> log;
};

class ReachabilityWatcher {
 public:
  using Callback = std::function<void(ReachabilityFlags flags)>;

  // Starts watching on the calling thread's run loop; the first check runs
  // as soon as that loop runs.
  ReachabilityWatcher(ReachabilityOptions options, Callback callback);
  ~ReachabilityWatcher();

  ReachabilityWatcher(const ReachabilityWatcher&) = delete;
  ReachabilityWatcher& operator=(const ReachabilityWatcher&) = delete;

  // Checks again as soon as the loop runs, resolving the host afresh; for an
  // owner that knows the host or the network changed.
  void CheckNow();

  // The flags last delivered; nullopt before the first delivery.
  std::optional<ReachabilityFlags> last_flags() const;
  // How many resolutions have come back to this thread, answered or not;
  // lets a test wait for the resolver thread.
  size_t resolutions_received() const;

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_REACHABILITY_REACHABILITY_H_
