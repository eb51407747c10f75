/*
 * Implements the system ReachabilityNetwork. Resolve bounds the IPv4 look-up through
 * ResolveIPv4Within and turns a time-out or an empty answer into error text. HasRoute asks the
 * kernel for a route without sending anything, and WatchChanges hands its callback to
 * NetlinkChangeSource.
 */
#include "platform/reachability/linux_reachability_network.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "platform/reachability/name_resolver.h"
#include "platform/reachability/netlink_change_source.h"

namespace platform {
namespace {

// Any port will do: the route depends on the address, and nothing is sent.
// The discard service's, so a stray packet could do no harm.
constexpr char kRouteCheckPort[] = "9";

}  // namespace

std::shared_ptr<ReachabilityNetwork> SystemReachabilityNetwork() {
  // Allocated once and never destroyed, so every caller shares one instance.
  static const auto* network =
      new std::shared_ptr<ReachabilityNetwork>(std::make_shared<LinuxReachabilityNetwork>());
  return *network;
}

ResolveResult LinuxReachabilityNetwork::Resolve(const std::string& host, int64_t timeout_ms) {
  ResolveResult result;
  bool timed_out = false;
  result.addresses = ResolveIPv4Within(host, timeout_ms, &timed_out);
  // A timed-out look-up also comes back empty, so it is checked first: with 500 ms and no answer
  // the text names the time-out, not "unknown host".
  if (timed_out)
    result.error = "no answer from the name server within " + std::to_string(timeout_ms) + " ms";
  else if (result.addresses.empty())
    result.error = "unknown host";
  return result;
}

bool LinuxReachabilityNetwork::HasRoute(const std::string& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // never a name server
  addrinfo* found = nullptr;
  // Only numeric addresses parse here, so a host name is never reported as routed.
  if (getaddrinfo(address.c_str(), kRouteCheckPort, &hints, &found) != 0)
    return false;
  bool routed = false;
  int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    routed = connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    close(fd);
  }
  freeaddrinfo(found);
  return routed;
}

std::unique_ptr<NetworkChangeSubscription> LinuxReachabilityNetwork::WatchChanges(
    std::function<void()> on_change,
    std::string* error_text) {
  return NetlinkChangeSource::Open(std::move(on_change), error_text);
}

}  // namespace platform
