// RVSingleListener: the daemon's listening socket on "Client Port", where
// the Ravelo server connects to push commands. It serves one connection at a
// time (the protocol's single listener) and makes an RVSingleServer for each.
//
// Only the configured server may push. Each connection's peer is checked as
// soon as it is accepted, before any handshake: its address must be one that
// "Server Address" resolves to, or one of "Server Push Addresses"; any other
// peer is closed at once and logged, and the listener waits for the next.
// The names are resolved again only when the server's host has changed,
// never per connection.
//
// Owned by the listener thread (RVListener), which alone calls Start,
// AcceptConnection, Stop and the peer check; Shutdown may come from any
// thread.

#ifndef RAVELO_CLIENT_COMMS_RVSINGLELISTENER_H_
#define RAVELO_CLIENT_COMMS_RVSINGLELISTENER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/hxcom/HXComSingleListener.h"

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

  // Accepts the next peer the check lets through; closes every other.
  bool Accept(CAsyncSocket& rConnectedSocket,
              sockaddr* lpSockAddr = nullptr,
              socklen_t* lpSockAddrLen = nullptr) override;

  // True when |address| (dotted IPv4) may push: the server's own address or
  // a listed push address.
  bool IsAllowedPeer(const std::string& address);

  CRVServerInfo* GetServerInfo() const { return mServerInfo; }
  RVVerbManager* GetVerbManager() const { return mVerbManager; }

  // The system's resolver: a dotted address stands for itself, a name gives
  // its IPv4 addresses.
  static std::vector<std::string> ResolveIPv4(const std::string& host);

 protected:
  std::unique_ptr<HXComSingleServer> CreateServer() override;

 private:
  // Resolves the allowed addresses again when the server's host changed.
  void RefreshAllowedPeers();

  CRVServerInfo* mServerInfo;
  RVVerbManager* mVerbManager;
  Resolver mResolver;
  bool mResolved = false;
  std::string mResolvedHost;
  std::set<std::string> mAllowedPeers;
};

#endif  // RAVELO_CLIENT_COMMS_RVSINGLELISTENER_H_
