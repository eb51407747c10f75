// The ReachabilityNetwork of this computer: the C library's resolver, the
// kernel's routing table and its netlink announcements.
//
// Resolve asks the process's one resolver (platform/reachability/name_resolver.h) for IPv4
// addresses, since the server link connects over IPv4 only, and gives up
// after the time-out it is handed (the look-up itself then ends on its own
// and its answer is dropped). HasRoute connects a datagram socket to the address: the
// kernel looks the route up and binds a source address, or refuses with
// "network unreachable"; nothing is sent. WatchChanges opens a
// NetlinkChangeSource.
//
// Only reads the machine, so tests may use it. Thread-safe.

#ifndef RAVELO_PLATFORM_REACHABILITY_LINUX_REACHABILITY_NETWORK_H_
#define RAVELO_PLATFORM_REACHABILITY_LINUX_REACHABILITY_NETWORK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/reachability/reachability.h"

namespace platform {

class LinuxReachabilityNetwork final : public ReachabilityNetwork {
 public:
  ResolveResult Resolve(const std::string& host, int64_t timeout_ms) override;
  bool HasRoute(const std::string& address) override;
  std::unique_ptr<NetworkChangeSubscription> WatchChanges(std::function<void()> on_change,
                                                          std::string* error_text) override;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_REACHABILITY_LINUX_REACHABILITY_NETWORK_H_
