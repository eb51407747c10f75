/*
 * Implements the computer's reachability checks with the C library and the kernel. Resolve turns a
 * host name into a list of numeric addresses of the chosen family, with duplicates removed.
 * HasRoute asks the kernel for a route by connecting a datagram socket. WatchChanges hands change
 * notification to NetlinkChangeSource. SystemReachabilityNetwork gives every caller the same
 * shared instance.
 */
#include "platform/linux_reachability_network.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/netlink_change_source.h"

namespace platform {
namespace {

// Any port will do: the route depends on the address, and nothing is sent.
// The discard service's, so a stray packet could do no harm.
constexpr char kRouteCheckPort[] = "9";

// The numeric form of a resolved address, or empty.
std::string NumericHost(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST];
  if (getnameinfo(address, length, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) != 0)
    return std::string();
  return text;
}

}  // namespace

std::shared_ptr<ReachabilityNetwork> SystemReachabilityNetwork() {
  // The shared_ptr lives on the heap and is never deleted, so the instance outlives static
  // destruction at exit. Every call returns a copy that points at the same object.
  static const auto* network =
      new std::shared_ptr<ReachabilityNetwork>(std::make_shared<LinuxReachabilityNetwork>());
  return *network;
}

ResolveResult LinuxReachabilityNetwork::Resolve(const std::string& host) {
  ResolveResult result;
  addrinfo hints{};
  hints.ai_family = family_;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) {
    result.error = gai_strerror(status);
    return result;
  }
  // getaddrinfo may list the same address more than once. std::find keeps only the first
  // occurrence of each text, so the order follows the resolver's.
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    std::string text = NumericHost(entry->ai_addr, entry->ai_addrlen);
    if (!text.empty() &&
        std::find(result.addresses.begin(), result.addresses.end(), text) == result.addresses.end())
      result.addresses.push_back(std::move(text));
  }
  freeaddrinfo(found);
  // A lookup that succeeds but whose entries all fail getnameinfo still reports an error. Callers
  // can therefore rely on error being set whenever addresses is empty.
  if (result.addresses.empty())
    result.error = "no address";
  return result;
}

bool LinuxReachabilityNetwork::HasRoute(const std::string& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // never a name server
  addrinfo* found = nullptr;
  // With AI_NUMERICHOST a host name is not resolved but fails here, so HasRoute answers false for
  // anything that is not a numeric address.
  if (getaddrinfo(address.c_str(), kRouteCheckPort, &hints, &found) != 0)
    return false;
  bool routed = false;
  // Only the first result is tried. If no socket can be made, the address counts as unroutable.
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
