/*
 * Starts a success reply under the request's verb and id, left incomplete for the handler's
 * fields.
 */
#include "library/hxcom/HXComServerSuccessPacket.h"

HXComServerSuccessPacket::HXComServerSuccessPacket(const HXComPacket& request)
    : HXComEncodePacket(request.GetVerbName(), request.GetMessageId()) {
  EncodeInteger8(kHXComStatusSuccess, false);
}

HXComServerSuccessPacket::~HXComServerSuccessPacket() = default;
