/*
 * Reads and writes the user record of the getuserinfo reply: the eleven user fields in a fixed
 * order, then the nested reservation record, then the quotas record. DoDecode and DoEncode must
 * list the fields in the same order and at the same widths, or one side would read the other's
 * bytes as the wrong fields.
 */
#include "library/RaveloCom/CUserInfo.h"

#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"

HXComRVClient::CUserInfo::CUserInfo()
    : mGroupPermission(false), mTypePermission(false), mFinishedReservations(0), mExpress(false) {}

HXComRVClient::CUserInfo::~CUserInfo() = default;

void HXComRVClient::CUserInfo::DoDecode(HXComDecodePacket& packet) {
  mFirstName = ReadString(packet, "mFirstName");
  mLastName = ReadString(packet, "mLastName");
  mAlias = ReadString(packet, "mAlias");
  mUserInfoText = ReadString(packet, "mUserInfoText");
  mStartupFile = ReadString(packet, "mStartupFile");
  mNetworkLogonId = ReadString(packet, "mNetworkLogonId");
  mNetworkPassword = ReadString(packet, "mNetworkPassword");
  mGroupPermission = ReadFlag(packet, "mGroupPermission");
  mTypePermission = ReadFlag(packet, "mTypePermission");
  mFinishedReservations = ReadInteger32(packet, "mFinishedReservations");
  mExpress = ReadFlag(packet, "mExpress");
  // Nested records go through Decode, not DoDecode, so each record's own status is read with it.
  // Reservation before quotas is the wire order, whatever the order the header declares them in.
  mReservationInfo.Decode(packet);
  mQuotas.Decode(packet);
}

void HXComRVClient::CUserInfo::DoEncode(HXComEncodePacket& packet) const {
  packet.EncodeString(mFirstName.c_str());
  packet.EncodeString(mLastName.c_str());
  packet.EncodeString(mAlias.c_str());
  packet.EncodeString(mUserInfoText.c_str());
  packet.EncodeString(mStartupFile.c_str());
  packet.EncodeString(mNetworkLogonId.c_str());
  packet.EncodeString(mNetworkPassword.c_str());
  // Flags go out as one unsigned byte, 1 or 0, and ReadFlag reads them back at the same positions.
  packet.EncodeUInteger8(mGroupPermission ? 1 : 0);
  packet.EncodeUInteger8(mTypePermission ? 1 : 0);
  packet.EncodeInteger32(mFinishedReservations);
  packet.EncodeUInteger8(mExpress ? 1 : 0);
  mReservationInfo.Encode(packet);
  mQuotas.Encode(packet);
}
