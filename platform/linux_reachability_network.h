// The ReachabilityNetwork of this computer: the C library's resolver, the
// kernel's routing table and its netlink announcements.
//
// Resolve asks getaddrinfo for addresses of one family (IPv4 by default,
// since the server link connects over IPv4 only) and may block as long as the
// name servers take. HasRoute connects a datagram socket to the address: the
// kernel looks the route up and binds a source address, or refuses with
// "network unreachable"; nothing is sent. WatchChanges opens a
// NetlinkChangeSource.
//
// Only reads the machine, so tests may use it. Thread-safe.

#ifndef RAVELO_PLATFORM_LINUX_REACHABILITY_NETWORK_H_
#define RAVELO_PLATFORM_LINUX_REACHABILITY_NETWORK_H_

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/reachability.h"

namespace platform {

class LinuxReachabilityNetwork final : public ReachabilityNetwork {
 public:
  // |family|: AF_INET, AF_INET6 or AF_UNSPEC (both).
  explicit LinuxReachabilityNetwork(int family = AF_INET) : family_(family) {}

  ResolveResult Resolve(const std::string& host) override;
  bool HasRoute(const std::string& address) override;
  std::unique_ptr<NetworkChangeSubscription> WatchChanges(std::function<void()> on_change,
                                                          std::string* error_text) override;

 private:
  const int family_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_LINUX_REACHABILITY_NETWORK_H_
