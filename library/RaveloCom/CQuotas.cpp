/*
 * Holds the user's quota counts as the server sends them and works out what is left. DoDecode and
 * DoEncode move sixteen fields in one fixed order, with the three texts and the waiting-logon
 * count interleaved among the integers. The two Get methods combine the decoded counts with a
 * limit through Remaining.
 */
#include "library/RaveloCom/CQuotas.h"

#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"

namespace {

// The server's counts are outside input: work in 64 bits so that no set of
// them can overflow, and clamp into range.
int32_t Remaining(int64_t limit, int64_t used) {
  // For example, a limit of 10 against 4 used leaves 6. A limit of 2000000000 against -2000000000
  // gives 4000000000, which clamps to INT32_MAX.
  const int64_t left = limit - used;
  // Usage above the limit yields 0 rather than a negative count; for example, a limit of 3 against
  // 5 used gives 0.
  if (left < 0) {
    return 0;
  }
  return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

}  // namespace

HXComRVClient::CQuotas::CQuotas()
    : mQueueReservations(0),
      mFinishedSessions(0),
      mFinishedMinutes(0),
      mActiveSessions(0),
      mActiveMinutes(0),
      mMaxSessions(0),
      mMaxMinutes(0),
      mQueueMinutes(0),
      mScheduleReservations(0),
      mScheduleMinutes(0),
      mTotalScheduleReservations(0),
      mMaxScheduleReservations(0),
      mWaitingLogon(0) {}

HXComRVClient::CQuotas::~CQuotas() = default;

int32_t HXComRVClient::CQuotas::GetRemainingSessions() const {
  // Only exactly -1 means no limit. A limit of -5 goes through Remaining and, with non-negative
  // counts, yields 0.
  if (mMaxSessions == kUnlimited) {
    return kUnlimited;
  }
  // The first operand is widened before the sum, so all four additions happen in 64 bits. Four
  // counts at INT32_MAX total about 8.6 billion without overflow.
  return Remaining(mMaxSessions, static_cast<int64_t>(mQueueReservations) + mActiveSessions +
                                     mFinishedSessions + mScheduleReservations);
}

int32_t HXComRVClient::CQuotas::GetRemainingMinutes() const {
  if (mMaxMinutes == kUnlimited) {
    return kUnlimited;
  }
  return Remaining(mMaxMinutes,
                   static_cast<int64_t>(mFinishedMinutes) + mActiveMinutes + mScheduleMinutes);
}

// The order here is the wire contract and must match DoEncode exactly.
void HXComRVClient::CQuotas::DoDecode(HXComDecodePacket& packet) {
  mQueueReservations = ReadInteger32(packet, "mQueueReservations");
  mFinishedSessions = ReadInteger32(packet, "mFinishedSessions");
  mFinishedMinutes = ReadInteger32(packet, "mFinishedMinutes");
  mActiveSessions = ReadInteger32(packet, "mActiveSessions");
  mActiveMinutes = ReadInteger32(packet, "mActiveMinutes");
  mMaxSessions = ReadInteger32(packet, "mMaxSessions");
  mMaxMinutes = ReadInteger32(packet, "mMaxMinutes");
  mQueueMinutes = ReadInteger32(packet, "mQueueMinutes");
  mScheduleReservations = ReadInteger32(packet, "mScheduleReservations");
  mScheduleMinutes = ReadInteger32(packet, "mScheduleMinutes");
  mText1 = ReadString(packet, "mText1");
  mWaitingLogon = ReadInteger32(packet, "mWaitingLogon");
  mText2 = ReadString(packet, "mText2");
  mText3 = ReadString(packet, "mText3");
  mTotalScheduleReservations = ReadInteger32(packet, "mTotalScheduleReservations");
  mMaxScheduleReservations = ReadInteger32(packet, "mMaxScheduleReservations");
}

void HXComRVClient::CQuotas::DoEncode(HXComEncodePacket& packet) const {
  packet.EncodeInteger32(mQueueReservations);
  packet.EncodeInteger32(mFinishedSessions);
  packet.EncodeInteger32(mFinishedMinutes);
  packet.EncodeInteger32(mActiveSessions);
  packet.EncodeInteger32(mActiveMinutes);
  packet.EncodeInteger32(mMaxSessions);
  packet.EncodeInteger32(mMaxMinutes);
  packet.EncodeInteger32(mQueueMinutes);
  packet.EncodeInteger32(mScheduleReservations);
  packet.EncodeInteger32(mScheduleMinutes);
  packet.EncodeString(mText1.c_str());
  packet.EncodeInteger32(mWaitingLogon);
  packet.EncodeString(mText2.c_str());
  packet.EncodeString(mText3.c_str());
  packet.EncodeInteger32(mTotalScheduleReservations);
  packet.EncodeInteger32(mMaxScheduleReservations);
}
