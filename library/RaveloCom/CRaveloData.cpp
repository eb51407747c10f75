/*
 * Implements the status envelope shared by the reply records. Decode and Encode handle the leading
 * status and then either call the derived DoDecode/DoEncode or carry the message. The static
 * readers turn a null field into an HXComException that names the field.
 */
#include "library/RaveloCom/CRaveloData.h"

#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"

namespace {

[[noreturn]] void RefuseNullField(const char* field) {
  CString message;
  message.Format("Reply record refused: the field %s is null.", field);
  throw HXComException(message);
}

}  // namespace

HXComRVClient::CRaveloData::CRaveloData() : mResult(0) {}

HXComRVClient::CRaveloData::~CRaveloData() = default;

void HXComRVClient::CRaveloData::Decode(HXComDecodePacket& packet) {
  int32_t result = 0;
  // Unlike the field readers, this read does not check the decoder's result, so a null status is
  // not refused and the fields are decoded next.
  packet.DecodeInteger32(&result);
  mResult = result;
  if (mResult == 0) {
    DoDecode(packet);
    return;
  }
  CString message;
  packet.DecodeString(&message);
  mMessage = message;
}

void HXComRVClient::CRaveloData::Encode(HXComEncodePacket& packet) const {
  packet.EncodeInteger32(mResult);
  // Branches on the same test as Decode, so a record with a nonzero status writes only its status
  // and message and never sends its field values.
  if (mResult == 0) {
    DoEncode(packet);
  } else {
    packet.EncodeString(mMessage.c_str());
  }
}

// A record with no fields of its own reads and writes the status alone.
void HXComRVClient::CRaveloData::DoEncode(HXComEncodePacket& /*packet*/) const {}

void HXComRVClient::CRaveloData::DoDecode(HXComDecodePacket& /*packet*/) {}

int32_t HXComRVClient::CRaveloData::ReadInteger32(HXComDecodePacket& packet, const char* field) {
  int32_t value = 0;
  // The readers take a true return from the decoder as a null field.
  if (packet.DecodeInteger32(&value)) {
    RefuseNullField(field);
  }
  return value;
}

uint32_t HXComRVClient::CRaveloData::ReadUInteger32(HXComDecodePacket& packet, const char* field) {
  uint32_t value = 0;
  if (packet.DecodeUInteger32(&value)) {
    RefuseNullField(field);
  }
  return value;
}

bool HXComRVClient::CRaveloData::ReadFlag(HXComDecodePacket& packet, const char* field) {
  uint8_t value = 0;
  if (packet.DecodeUInteger8(&value)) {
    RefuseNullField(field);
  }
  return value == 1;
}

CString HXComRVClient::CRaveloData::ReadString(HXComDecodePacket& packet, const char* field) {
  CString value;
  if (packet.DecodeString(&value)) {
    RefuseNullField(field);
  }
  return value;
}

COleDateTime HXComRVClient::CRaveloData::ReadDateTime(HXComDecodePacket& packet,
                                                      const char* field) {
  COleDateTime value;
  if (packet.DecodeDateTime(&value)) {
    RefuseNullField(field);
  }
  return value;
}
