/*
 * Builds the AUTHENTICATE packet in one go: the challenge scrambled, then 1, the exponent and the
 * modulus in clear, marked complete before returning.
 */
#include "library/hxcom/HXComServerAuthPacket.h"

HXComServerAuthPacket::HXComServerAuthPacket(int32_t challenge,
                                             const HXBlob& exponent,
                                             const HXBlob& modulus)
    : HXComEncodePacket("AUTHENTICATE") {
  EncodeInteger32(challenge, true);
  EncodeInteger32(1, false);
  EncodeBinary(exponent, false);
  EncodeBinary(modulus, false);
  SetComplete();
}

HXComServerAuthPacket::~HXComServerAuthPacket() = default;
