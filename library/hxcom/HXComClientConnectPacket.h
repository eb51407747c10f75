// HXComClientConnectPacket: the client end's answer to the server's
// challenge: who is connecting, the challenge response and, when the
// connection is to be encrypted, the session key wrapped in the server's
// public key. Complete when made. Owned by the connecting thread.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMCLIENTCONNECTPACKET_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMCLIENTCONNECTPACKET_H_

#include <cstdint>

#include "library/hx/Blob.h"
#include "library/hxcom/HXComEncodePacket.h"

class HXComClientConnectPacket : public HXComEncodePacket {
 public:
  // "CONNECT" with a new message id: the computer's short host name, the
  // application name and the response (all scrambled); then, only when
  // |wrappedKey| is not empty, 1 and the wrapped key.
  HXComClientConnectPacket(const char* applicationName, int32_t response, const HXBlob& wrappedKey);
  ~HXComClientConnectPacket() override;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMCLIENTCONNECTPACKET_H_
