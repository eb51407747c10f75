/*
 * Pulls the next field out of a pushed request and builds reply packets for it, so every verb
 * handler decodes and answers in one way. Each reply is made from the request it answers.
 */
#include "client/Comms/RVVerbReply.h"

#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComServerErrorPacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"

namespace rv_verb {

int32_t ReadInteger(HXComDecodePacket& request) {
  // Starts at 0, so when the decoder writes nothing the caller gets 0. The decoder's return value
  // is not checked.
  int32_t value = 0;
  request.DecodeInteger32(&value);
  return value;
}

CString ReadString(HXComDecodePacket& request) {
  // Starts empty, so when the decoder writes nothing the caller gets an empty text.
  CString text;
  request.DecodeString(&text);
  return text;
}

std::unique_ptr<HXComEncodePacket> StatusReply(HXComDecodePacket& request, int32_t status) {
  auto reply = std::make_unique<HXComServerSuccessPacket>(request);
  reply->EncodeInteger32(status);
  return reply;
}

std::unique_ptr<HXComEncodePacket> StatusAndTextReply(HXComDecodePacket& request,
                                                      int32_t status,
                                                      const CString& text) {
  // Builds on StatusReply, so in the packet the text always comes after the status.
  auto reply = StatusReply(request, status);
  reply->EncodeString(text.c_str());
  return reply;
}

std::unique_ptr<HXComEncodePacket> ErrorReply(HXComDecodePacket& request, const CString& reason) {
  return std::make_unique<HXComServerErrorPacket>(request, reason);
}

}  // namespace rv_verb
