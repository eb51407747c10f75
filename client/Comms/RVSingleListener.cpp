#include "client/Comms/RVSingleListener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <utility>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVSingleServer.h"
#include "library/hx/Log.h"

RVSingleListener::RVSingleListener(uint32_t port,
                                   CRVServerInfo* server_info,
                                   RVVerbManager* verb_manager,
                                   int64_t idle_timeout_ms,
                                   Resolver resolver)
    : HXComSingleListener(port, idle_timeout_ms),
      mServerInfo(server_info),
      mVerbManager(verb_manager),
      mResolver(resolver ? std::move(resolver) : Resolver(&RVSingleListener::ResolveIPv4)) {}

RVSingleListener::~RVSingleListener() = default;

std::unique_ptr<HXComSingleServer> RVSingleListener::CreateServer() {
  return std::make_unique<RVSingleServer>(*this, *mServerInfo, *mVerbManager);
}

bool RVSingleListener::Accept(CAsyncSocket& rConnectedSocket,
                              sockaddr* lpSockAddr,
                              socklen_t* lpSockAddrLen) {
  for (;;) {
    if (!HXComSingleListener::Accept(rConnectedSocket, lpSockAddr, lpSockAddrLen)) {
      return false;
    }
    CString peer;
    uint32_t peer_port = 0;
    if (!rConnectedSocket.GetPeerName(peer, peer_port)) {
      // Gone before it could be looked at: nothing to serve.
      ReportError("RVSingleListener::Accept - Closed a connection whose address cannot be read.");
    } else if (IsAllowedPeer(peer.ToUtf8())) {
      return true;
    } else {
      ReportError("RVSingleListener::Accept - Refused a connection from %s: not the server.",
                  EscapeForLog(peer.c_str()).c_str());
    }
    rConnectedSocket.Close();
    if (IsShutDown()) {
      return false;
    }
  }
}

bool RVSingleListener::IsAllowedPeer(const std::string& address) {
  RefreshAllowedPeers();
  return mAllowedPeers.count(address) != 0;
}

void RVSingleListener::RefreshAllowedPeers() {
  const std::string host = mServerInfo->PeekHostAddress().ToUtf8();
  if (mResolved && host == mResolvedHost) {
    return;
  }
  std::set<std::string> allowed;
  std::vector<std::string> names = mServerInfo->GetPushAddresses();
  names.insert(names.begin(), host);
  for (const std::string& name : names) {
    const std::vector<std::string> addresses = mResolver(name);
    if (addresses.empty()) {
      ReportWarning("RVSingleListener - \"%s\" does not resolve; it cannot push.",
                    EscapeForLog(name.c_str()).c_str());
    }
    allowed.insert(addresses.begin(), addresses.end());
  }
  mAllowedPeers = std::move(allowed);
  mResolvedHost = host;
  mResolved = true;
}

std::vector<std::string> RVSingleListener::ResolveIPv4(const std::string& host) {
  std::vector<std::string> addresses;
  in_addr dotted{};
  char text[INET_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
    // In the form the peer check compares with.
    if (inet_ntop(AF_INET, &dotted, text, sizeof(text)) != nullptr) {
      addresses.push_back(text);
    }
    return addresses;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
    return addresses;
  }
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) {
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
