/*
 * Builds the error reply under the request's verb and message id, so the peer can pair them;
 * completed at once.
 */
#include "library/hxcom/HXComServerErrorPacket.h"

HXComServerErrorPacket::HXComServerErrorPacket(const HXComPacket& request, const CString& reason)
    : HXComEncodePacket(request.GetVerbName(), request.GetMessageId()) {
  EncodeInteger8(kHXComStatusError, false);
  EncodeString(reason, false);
  SetComplete();
}

HXComServerErrorPacket::~HXComServerErrorPacket() = default;
