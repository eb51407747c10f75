/*
 * Builds the whole CONNECT packet in its constructor: host name, application name and response are
 * encoded with the flag set, a non-empty wrapped key adds the integer 1 and the key with the flag
 * cleared, and SetComplete seals it.
 */
#include "library/hxcom/HXComClientConnectPacket.h"

#include "library/hx/Misc.h"

HXComClientConnectPacket::HXComClientConnectPacket(const char* applicationName,
                                                   int32_t response,
                                                   const HXBlob& wrappedKey)
    : HXComEncodePacket("CONNECT") {
  EncodeString(GetShortHostName(), true);
  EncodeString(applicationName, true);
  EncodeInteger32(response, true);
  if (wrappedKey.GetSize() > 0) {
    EncodeInteger32(1, false);
    EncodeBinary(wrappedKey, false);
  }
  SetComplete();
}

HXComClientConnectPacket::~HXComClientConnectPacket() = default;
