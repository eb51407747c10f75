// RVSingleListener: the daemon's listening socket on "Client Port", where
// the Ravelo server connects to push commands. It makes an RVSingleServer
// for each connection; RVListener reads every connection side by side on its
// poll loop and hands their verbs, one at a time, to its handler thread
// (HandlerLock keeps them one at a time for a caller that serves connections
// on threads of its own).
//
// Only the configured server may push. Each connection's peer is checked as
// soon as it is accepted, before any handshake: its address must be one of
// the current addresses of "Server Address" (a name or a dotted address), or
// one of "Server Push Addresses"; any other peer is closed at once and
// logged. The allowed set is resolved when the host changes, and again (at
// most once every 10 seconds) after a look-up failed or when a peer outside
// the set connects, so a name that did not resolve once, or a server that
// moved, is found again. Each production look-up waits at most the server
// time-out.
//
// A look-up may take that long, so the check comes in parts that never wait
// for one: CheckPeer says how a peer stands against the addresses resolved
// last and whether a look-up is due; NextLookup names what to resolve,
// Resolve (on a thread that may wait) resolves it, and ApplyLookup makes the
// answer the allowed set. ClassifyPeer does all of that in one call, waiting
// for the look-up, for callers that may wait.
//
// Owned by the listener thread (RVListener), which alone calls Start,
// AcceptServer, ReleaseClient, ApplyLookup and Stop. CheckPeer, KnownPeer,
// NextLookup and ClassifyPeer may be called from any thread (the allowed set
// has a lock of its own); Resolve from any thread, and it takes no lock.
// Shutdown may come from any thread.

#ifndef RAVELO_CLIENT_COMMS_RVSINGLELISTENER_H_
#define RAVELO_CLIENT_COMMS_RVSINGLELISTENER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "library/hxcom/HXComSingleListener.h"
#include "platform/base/log_limiter.h"

class CRVServerInfo;
class HXComSingleServer;
class RVVerbManager;

class RVSingleListener : public HXComSingleListener {
 public:
  // The IPv4 addresses (dotted) of a host name or dotted address; empty
  // when it does not resolve.
  using Resolver = std::function<std::vector<std::string>(const std::string& host)>;

  // |server_info| and |verb_manager| are not owned and outlive the listener.
  // An empty |resolver| means ResolveIPv4.
  RVSingleListener(uint32_t port,
                   CRVServerInfo* server_info,
                   RVVerbManager* verb_manager,
                   int64_t idle_timeout_ms,
                   Resolver resolver);
  ~RVSingleListener() override;

  // Accepts the next peer, whoever it is: the caller checks it (CheckPeer)
  // and closes it when refused (ReportRefusedPeer).
  bool Accept(CAsyncSocket& rConnectedSocket,
              sockaddr* lpSockAddr = nullptr,
              socklen_t* lpSockAddrLen = nullptr) override;

  // How a peer stands: refused, one of the addresses "Server Address"
  // resolves to, or allowed through "Server Push Addresses" only.
  enum class Peer { kRefused, kServerName, kPushAddress };
  static constexpr int64_t kResolveAgainAfterMicros = 10 * 1000 * 1000;

  // How a peer stands against the addresses resolved last.
  struct PeerCheck {
    Peer peer = Peer::kRefused;
    // The peer may be let through now: a push address, or one of the
    // server's addresses resolved for the host as it is now.
    bool allowed_now = false;
    // A look-up is due before a refused (or not yet allowed) peer is
    // refused: nothing resolved yet, the host changed, or the last look-up
    // failed or the peer is outside the set, and the last one is 10 s old.
    bool lookup_due = false;
  };
  // Never resolves.
  PeerCheck CheckPeer(const std::string& address);
  // How |address| stands against the addresses resolved last, never
  // resolving: for the handler, which must not wait for a look-up.
  Peer KnownPeer(const std::string& address) { return CheckPeer(address).peer; }

  // What a look-up resolves, and what it found.
  struct Lookup {
    std::string host;
    std::vector<std::string> push_names;
  };
  struct Resolution {
    std::vector<std::string> server;
    std::vector<std::string> push;
    bool failed = false;
  };
  // The names to resolve now: "Server Address" and the push addresses.
  Lookup NextLookup() const;
  // Resolves |lookup| with the resolver, waiting as long as it does; logs
  // each name that does not resolve.
  Resolution Resolve(const Lookup& lookup) const;
  // Makes |resolution| (of |lookup|) the allowed set, resolved now.
  void ApplyLookup(const Lookup& lookup, const Resolution& resolution);

  // How |address| (dotted IPv4) stands, resolving again first when due and
  // waiting for the look-up.
  Peer ClassifyPeer(const std::string& address);
  // True when |address| may push.
  bool IsAllowedPeer(const std::string& address) { return ClassifyPeer(address) != Peer::kRefused; }

  // Logs a peer refused as not the server: the first few refusals of a
  // minute get a line, the rest a count. Listener thread.
  void ReportRefusedPeer(const std::string& address);

  // The errno of the last accept that failed, cleared by a peer accepted
  // and by this call; 0 when the last Accept did
  // not fail in accept itself. Tells a failing accept (out of descriptors)
  // from the end of a connection.
  int TakeAcceptError();

  // Held while a verb is handled: handlers run one at a time, whichever
  // connection brought the verb.
  std::mutex& HandlerLock() { return mHandlerMutex; }

  CRVServerInfo* GetServerInfo() const { return mServerInfo; }
  RVVerbManager* GetVerbManager() const { return mVerbManager; }

  // The process's resolver (platform/reachability/name_resolver.h): a dotted address
  // stands for itself, a name gives its IPv4 addresses.
  static std::vector<std::string> ResolveIPv4(const std::string& host);
  // The same, giving up (empty) after |timeout_ms|: the system's resolver
  // has no time-out of its own, and the listener's stop waits for the
  // look-up in flight.
  static std::vector<std::string> ResolveIPv4Within(const std::string& host, int64_t timeout_ms);

 protected:
  std::unique_ptr<HXComSingleServer> CreateServer() override;

 private:
  CRVServerInfo* mServerInfo;
  RVVerbManager* mVerbManager;
  Resolver mResolver;
  std::mutex mHandlerMutex;
  int mAcceptError = 0;
  // Guards the resolution state below: the accepting thread and a
  // connection's handler both check peers. Never held across a look-up.
  std::mutex mPeersMutex;
  bool mResolved = false;
  bool mLookupFailed = false;
  int64_t mResolvedAtMicros = 0;
  // Lines for peers refused as not the server.
  platform::LogLineLimiter mRefusals;
  std::string mResolvedHost;
  // The addresses "Server Address" resolves to, and those of the listed push
  // addresses.
  std::set<std::string> mServerAddresses;
  std::set<std::string> mPushAddresses;
};

#endif  // RAVELO_CLIENT_COMMS_RVSINGLELISTENER_H_
