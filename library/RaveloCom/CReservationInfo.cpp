/*
 * Carries one reservation's id, duration, text and start time after a zero status. DoDecode and
 * DoEncode use the same order: two integers, a string, then a date-time.
 */
#include "library/RaveloCom/CReservationInfo.h"

#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"

HXComRVClient::CReservationInfo::CReservationInfo() : mReservationId(0), mDuration(0) {}

HXComRVClient::CReservationInfo::~CReservationInfo() = default;

void HXComRVClient::CReservationInfo::DoDecode(HXComDecodePacket& packet) {
  mReservationId = ReadInteger32(packet, "mReservationId");
  mDuration = ReadInteger32(packet, "mDuration");
  mText = ReadString(packet, "mText");
  mStartTime = ReadDateTime(packet, "mStartTime");
}

void HXComRVClient::CReservationInfo::DoEncode(HXComEncodePacket& packet) const {
  packet.EncodeInteger32(mReservationId);
  packet.EncodeInteger32(mDuration);
  packet.EncodeString(mText.c_str());
  packet.EncodeDateTime(mStartTime);
}
