#include "client/Comms/RVSingleListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVSingleServer.h"
#include "library/hx/Log.h"
#include "platform/reachability/name_resolver.h"
#include "platform/time/clock.h"

RVSingleListener::RVSingleListener(uint32_t port,
                                   CRVServerInfo* server_info,
                                   RVVerbManager* verb_manager,
                                   int64_t idle_timeout_ms,
                                   Resolver resolver)
    : HXComSingleListener(port, idle_timeout_ms),
      mServerInfo(server_info),
      mVerbManager(verb_manager),
      mResolver(resolver ? std::move(resolver) : Resolver([server_info](const std::string& host) {
        return ResolveIPv4Within(host, server_info->GetTimeoutMillis());
      })) {}

RVSingleListener::~RVSingleListener() = default;

std::unique_ptr<HXComSingleServer> RVSingleListener::CreateServer() {
  return std::make_unique<RVSingleServer>(*this, *mServerInfo, *mVerbManager);
}

bool RVSingleListener::Accept(CAsyncSocket& rConnectedSocket,
                              sockaddr* lpSockAddr,
                              socklen_t* lpSockAddrLen) {
  for (;;) {
    if (!HXComSingleListener::Accept(rConnectedSocket, lpSockAddr, lpSockAddrLen)) {
      mAcceptError = errno != 0 ? errno : EIO;
      return false;
    }
    mAcceptError = 0;
    CString peer;
    uint32_t peer_port = 0;
    if (!rConnectedSocket.GetPeerName(peer, peer_port)) {
      // Gone before it could be looked at: nothing to serve.
      ReportError("RVSingleListener::Accept - Closed a connection whose address cannot be read.");
    } else if (IsAllowedPeer(peer.ToUtf8())) {
      return true;
    } else {
      // Anyone can connect: the first few refusals of a minute get a line,
      // the rest a count.
      const platform::LogLineLimiter::Verdict verdict = mRefusals.Next();
      if (verdict.held_back != 0) {
        ReportError(
            "RVSingleListener::Accept - Refused %llu more connections since the last "
            "such line: not the server.",
            static_cast<unsigned long long>(verdict.held_back));
      }
      if (verdict.log_line) {
        ReportError("RVSingleListener::Accept - Refused a connection from %s: not the server.",
                    EscapeForLog(peer.c_str()).c_str());
      }
    }
    rConnectedSocket.Close();
    if (IsShutDown()) {
      return false;
    }
  }
}

int RVSingleListener::TakeAcceptError() {
  const int error = mAcceptError;
  mAcceptError = 0;
  return error;
}

RVSingleListener::Peer RVSingleListener::ClassifyPeer(const std::string& address) {
  std::lock_guard<std::mutex> lock(mPeersMutex);
  RefreshAllowedPeers(address);
  if (mServerAddresses.count(address) != 0) {
    return Peer::kServerName;
  }
  return mPushAddresses.count(address) != 0 ? Peer::kPushAddress : Peer::kRefused;
}

void RVSingleListener::RefreshAllowedPeers(const std::string& address) {
  const std::string host = mServerInfo->PeekHostAddress().ToUtf8();
  if (!mResolved || host != mResolvedHost) {
    ResolveAllowedPeers(host);
    return;
  }
  const bool known = mServerAddresses.count(address) != 0 || mPushAddresses.count(address) != 0;
  if ((mLookupFailed || !known) &&
      platform::GetClock().MonotonicMicros() - mResolvedAtMicros >= kResolveAgainAfterMicros) {
    ResolveAllowedPeers(host);
  }
}

void RVSingleListener::ResolveAllowedPeers(const std::string& host) {
  bool failed = false;
  auto resolve = [&](const std::string& name, std::set<std::string>* into) {
    const std::vector<std::string> addresses = mResolver(name);
    if (addresses.empty()) {
      failed = true;
      ReportWarning("RVSingleListener - \"%s\" does not resolve; it cannot push.",
                    EscapeForLog(name.c_str()).c_str());
    }
    into->insert(addresses.begin(), addresses.end());
  };
  std::set<std::string> server;
  std::set<std::string> push;
  resolve(host, &server);
  for (const std::string& name : mServerInfo->GetPushAddresses()) {
    resolve(name, &push);
  }
  mServerAddresses = std::move(server);
  mPushAddresses = std::move(push);
  mResolvedHost = host;
  mResolved = true;
  mLookupFailed = failed;
  mResolvedAtMicros = platform::GetClock().MonotonicMicros();
}

std::vector<std::string> RVSingleListener::ResolveIPv4(const std::string& host) {
  return platform::ResolveIPv4(host);
}

std::vector<std::string> RVSingleListener::ResolveIPv4Within(const std::string& host,
                                                             int64_t timeout_ms) {
  bool timedOut = false;
  std::vector<std::string> addresses = platform::ResolveIPv4Within(host, timeout_ms, &timedOut);
  if (timedOut) {
    ReportWarning("RVSingleListener - Looking up \"%s\" took too long.",
                  EscapeForLog(host.c_str()).c_str());
  }
  return addresses;
}
