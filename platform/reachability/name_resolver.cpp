#include "platform/reachability/name_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {
namespace {

std::mutex& LookupMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: see Lookup
  return *mutex;
}

// The installed look-up, shared with the threads still running one: a
// thread that outlives its caller keeps the function it started with.
std::shared_ptr<const NameLookup>& LookupStorage() {
  // Never destroyed: a look-up thread may still read it while the process
  // exits.
  static auto* lookup =
      new std::shared_ptr<const NameLookup>(std::make_shared<const NameLookup>(SystemLookUpIPv4));
  return *lookup;
}

std::shared_ptr<const NameLookup> CurrentLookup() {
  std::lock_guard<std::mutex> lock(LookupMutex());
  return LookupStorage();
}

// |host| in its usual dotted form when it is a dotted IPv4 address.
bool DottedAddress(const std::string& host, std::string* text) {
  in_addr address{};
  char buffer[INET_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1 ||
      inet_ntop(AF_INET, &address, buffer, sizeof(buffer)) == nullptr) {
    return false;
  }
  *text = buffer;
  return true;
}

}  // namespace

std::vector<std::string> SystemLookUpIPv4(const std::string& host) {
  std::vector<std::string> addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
    return addresses;
  }
  char text[INET_ADDRSTRLEN] = {};
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr ||
        entry->ai_addrlen < sizeof(sockaddr_in)) {
      continue;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr) {
      addresses.push_back(text);
    }
  }
  freeaddrinfo(found);
  return addresses;
}

std::vector<std::string> ResolveIPv4(const std::string& host) {
  std::string dotted;
  if (DottedAddress(host, &dotted)) {
    return {dotted};
  }
  if (host.empty()) {
    return {};
  }
  try {
    return (*CurrentLookup())(host);
  } catch (...) {
    return {};
  }
}

std::vector<std::string> ResolveIPv4Within(const std::string& host,
                                           int64_t timeout_ms,
                                           bool* timed_out) {
  if (timed_out) {
    *timed_out = false;
  }
  std::string dotted;
  if (DottedAddress(host, &dotted)) {
    return {dotted};
  }
  if (host.empty()) {
    return {};
  }
  // The look-up finishes on a thread of its own, which outlives a wait that
  // gave up; its result is then dropped with the promise it is kept in.
  auto result = std::make_shared<std::promise<std::vector<std::string>>>();
  std::future<std::vector<std::string>> found = result->get_future();
  std::thread([host, result, lookup = CurrentLookup()] {
    std::vector<std::string> addresses;
    try {
      addresses = (*lookup)(host);
    } catch (...) {
      // A look-up that fails answers nothing.
    }
    result->set_value(std::move(addresses));
  }).detach();
  const int64_t wait_ms = timeout_ms > 0 ? timeout_ms : 0;
  if (found.wait_for(std::chrono::milliseconds(wait_ms)) != std::future_status::ready) {
    if (timed_out) {
      *timed_out = true;
    }
    return {};
  }
  return found.get();
}

bool ResolveFirstIPv4Within(const std::string& host,
                            int64_t timeout_ms,
                            in_addr* address,
                            bool* timed_out) {
  for (const std::string& text : ResolveIPv4Within(host, timeout_ms, timed_out)) {
    if (inet_pton(AF_INET, text.c_str(), address) == 1) {
      return true;
    }
  }
  return false;
}

void SetNameLookupForTesting(NameLookup lookup) {
  std::lock_guard<std::mutex> lock(LookupMutex());
  LookupStorage() =
      std::make_shared<const NameLookup>(lookup ? std::move(lookup) : NameLookup(SystemLookUpIPv4));
}

}  // namespace platform
