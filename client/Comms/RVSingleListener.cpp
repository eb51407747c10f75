/*
 * Checks accepted peers against sets of IPv4 addresses resolved from "Server Address" and the push
 * addresses, kept under mPeersMutex. NextLookup, Resolve and ApplyLookup split a look-up so that
 * no lock is held while the resolver waits. ClassifyPeer chains them when CheckPeer says a look-up
 * is due. Accept records errno for TakeAcceptError, and ReportRefusedPeer limits how many refusal
 * lines are logged.
 */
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
  if (!HXComSingleListener::Accept(rConnectedSocket, lpSockAddr, lpSockAddrLen)) {
    // A failed accept that left errno at 0 still records EIO, so TakeAcceptError gives non-zero
    // after every failure of the base Accept.
    mAcceptError = errno != 0 ? errno : EIO;
    return false;
  }
  mAcceptError = 0;
  return true;
}

void RVSingleListener::ReportRefusedPeer(const std::string& address) {
  // Anyone can connect: the first few refusals of a minute get a line, the
  // rest a count.
  const platform::LogLineLimiter::Verdict verdict = mRefusals.Next();
  // The count of lines held back is logged before this refusal's own line, so the log stays in
  // order.
  if (verdict.held_back != 0) {
    ReportError(
        "RVSingleListener::Accept - Refused %llu more connections since the last "
        "such line: not the server.",
        static_cast<unsigned long long>(verdict.held_back));
  }
  if (verdict.log_line) {
    ReportError("RVSingleListener::Accept - Refused a connection from %s: not the server.",
                EscapeForLog(address.c_str()).c_str());
  }
}

int RVSingleListener::TakeAcceptError() {
  const int error = mAcceptError;
  mAcceptError = 0;
  return error;
}

RVSingleListener::PeerCheck RVSingleListener::CheckPeer(const std::string& address) {
  const std::string host = mServerInfo->PeekHostAddress().ToUtf8();
  std::lock_guard<std::mutex> lock(mPeersMutex);
  PeerCheck check;
  // Sets resolved for host A while the host is now B make this false: a peer in the old server set
  // is kServerName but not allowed now, and a look-up is due.
  const bool current = mResolved && host == mResolvedHost;
  if (mServerAddresses.count(address) != 0) {
    check.peer = Peer::kServerName;
    // Resolved for another host, the set says nothing of the server now.
    check.allowed_now = current;
  } else if (mPushAddresses.count(address) != 0) {
    check.peer = Peer::kPushAddress;
    check.allowed_now = true;
  }
  if (!current) {
    check.lookup_due = true;
  } else if (mLookupFailed || check.peer == Peer::kRefused) {
    check.lookup_due =
        platform::GetClock().MonotonicMicros() - mResolvedAtMicros >= kResolveAgainAfterMicros;
  }
  return check;
}

RVSingleListener::Peer RVSingleListener::ClassifyPeer(const std::string& address) {
  if (CheckPeer(address).lookup_due) {
    const Lookup lookup = NextLookup();
    // The lock is free during Resolve, so other threads keep checking against the old sets until
    // ApplyLookup replaces them.
    ApplyLookup(lookup, Resolve(lookup));
  }
  return KnownPeer(address);
}

RVSingleListener::Lookup RVSingleListener::NextLookup() const {
  Lookup lookup;
  lookup.host = mServerInfo->PeekHostAddress().ToUtf8();
  lookup.push_names = mServerInfo->GetPushAddresses();
  return lookup;
}

RVSingleListener::Resolution RVSingleListener::Resolve(const Lookup& lookup) const {
  Resolution resolution;
  auto resolve = [&](const std::string& name, std::vector<std::string>* into) {
    const std::vector<std::string> addresses = mResolver(name);
    // One name with no addresses marks the whole resolution failed, so CheckPeer retries after 10
    // s even if the other names resolved.
    if (addresses.empty()) {
      resolution.failed = true;
      ReportWarning("RVSingleListener - \"%s\" does not resolve; it cannot push.",
                    EscapeForLog(name.c_str()).c_str());
    }
    into->insert(into->end(), addresses.begin(), addresses.end());
  };
  resolve(lookup.host, &resolution.server);
  for (const std::string& name : lookup.push_names) {
    resolve(name, &resolution.push);
  }
  return resolution;
}

void RVSingleListener::ApplyLookup(const Lookup& lookup, const Resolution& resolution) {
  std::lock_guard<std::mutex> lock(mPeersMutex);
  // Both sets are replaced, not merged, so addresses of an older host or of a dropped push name
  // stop counting at once.
  mServerAddresses = std::set<std::string>(resolution.server.begin(), resolution.server.end());
  mPushAddresses = std::set<std::string>(resolution.push.begin(), resolution.push.end());
  mResolvedHost = lookup.host;
  mResolved = true;
  mLookupFailed = resolution.failed;
  // The time is taken after the look-up has finished, so the 10 s wait counts from the answer.
  mResolvedAtMicros = platform::GetClock().MonotonicMicros();
}

std::vector<std::string> RVSingleListener::ResolveIPv4(const std::string& host) {
  return platform::ResolveIPv4(host);
}

std::vector<std::string> RVSingleListener::ResolveIPv4Within(const std::string& host,
                                                             int64_t timeout_ms) {
  bool timedOut = false;
  std::vector<std::string> addresses = platform::ResolveIPv4Within(host, timeout_ms, &timedOut);
  // This only logs; the addresses are returned as they are, and an empty result counts as a
  // failure in Resolve.
  if (timedOut) {
    ReportWarning("RVSingleListener - Looking up \"%s\" took too long.",
                  EscapeForLog(host.c_str()).c_str());
  }
  return addresses;
}
