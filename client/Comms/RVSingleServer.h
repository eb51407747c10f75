// RVSingleServer: the daemon's side of one connection on which the Ravelo
// server pushes commands. The protocol's server end runs the handshake; every
// request after it comes here, where its verb text is mapped to a
// four-character code and handed to the handler registered for that code
// (RVVerbManager). A verb outside the table, or one nobody has registered for
// yet, gets an error reply with text 60032 and the connection stays up.
//
// Each request of a known verb from a peer allowed through "Server Push
// Addresses" also makes that peer's address the server's address for the
// daemon's own requests; a peer the configured server name resolves to
// changes nothing, so "Server Address" keeps the name. The peer is judged
// against the addresses the listener resolved last; a request never waits
// for a look-up.
//
// Made by RVSingleListener for each accepted connection. Its bytes are read
// and its handshake answered on the listener's poll loop; its requests are
// handled (HandleRequest) on the listener's handler thread, one at a time
// across all connections (also kept so by the listener's HandlerLock).

#ifndef RAVELO_CLIENT_COMMS_RVSINGLESERVER_H_
#define RAVELO_CLIENT_COMMS_RVSINGLESERVER_H_

#include <cstdint>
#include <memory>

#include "library/hxcom/HXComSingleServer.h"
#include "library/mfc/CString.h"

class HXComDecodePacket;
class HXComEncodePacket;
class CRVServerInfo;
class RVSingleListener;
class RVVerbManager;

class RVSingleServer : public HXComSingleServer {
 public:
  // Text ids: the computer does not handle that verb.
  static constexpr uint32_t kUnhandledVerbText = 60032;

  // |listener| made this server; it and |server_info| and |verb_manager|
  // outlive it.
  RVSingleServer(RVSingleListener& listener,
                 CRVServerInfo& server_info,
                 RVVerbManager& verb_manager);
  ~RVSingleServer() override;

  // Every request after the handshake.
  std::unique_ptr<HXComEncodePacket> DefaultHandler(HXComDecodePacket& request) override;
  std::unique_ptr<HXComEncodePacket> HandleRequest(HXComDecodePacket& request);

  // The code of a pushed verb's text, compared exactly; kVerbUnknown for
  // any text outside the table.
  static uint32_t VerbToCode(const CString& verb);

 private:
  std::unique_ptr<HXComEncodePacket> UnknownVerbReply(HXComDecodePacket& request);
  std::unique_ptr<HXComEncodePacket> DispatchVerb(HXComDecodePacket& request);

  RVSingleListener& mListener;
  CRVServerInfo& mServerInfo;
  RVVerbManager& mVerbManager;
};

#endif  // RAVELO_CLIENT_COMMS_RVSINGLESERVER_H_
