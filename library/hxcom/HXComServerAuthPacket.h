// HXComServerAuthPacket: the server end's first packet of the connect
// handshake: the challenge and the public key the client wraps its session
// key with. Complete when made. Owned by the server end's listener thread.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMSERVERAUTHPACKET_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMSERVERAUTHPACKET_H_

#include <cstdint>

#include "library/hx/Blob.h"
#include "library/hxcom/HXComEncodePacket.h"

class HXComServerAuthPacket : public HXComEncodePacket {
 public:
  // "AUTHENTICATE" with a new message id: the challenge (scrambled), 1, the
  // public exponent and the public modulus (big-endian bytes).
  HXComServerAuthPacket(int32_t challenge, const HXBlob& exponent, const HXBlob& modulus);
  ~HXComServerAuthPacket() override;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMSERVERAUTHPACKET_H_
