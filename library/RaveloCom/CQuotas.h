// HXComRVClient::CQuotas: the user's quotas and active sessions, the last
// part of the server's "getuserinfo" reply, a record nested in CUserInfo
// with its own status. Its two helpers answer how many sessions and minutes
// the user has left.
//
// A plain value owned by the CUserInfo that holds it; one thread at a time.

#ifndef RAVELO_LIBRARY_RAVELOCOM_CQUOTAS_H_
#define RAVELO_LIBRARY_RAVELOCOM_CQUOTAS_H_

#include <cstdint>

#include "library/RaveloCom/CRaveloData.h"
#include "library/mfc/CString.h"

class HXComRVClient::CQuotas : public HXComRVClient::CRaveloData {
 public:
  // mMaxSessions and mMaxMinutes, and the helpers' result, for no limit.
  static constexpr int32_t kUnlimited = -1;

  CQuotas();
  CQuotas(const CQuotas& other) = default;
  CQuotas& operator=(const CQuotas& other) = default;
  ~CQuotas() override;

  void DoEncode(HXComEncodePacket& packet) const override;
  void DoDecode(HXComDecodePacket& packet) override;

  // kUnlimited without a session limit; otherwise the limit less the queued,
  // active, finished and scheduled sessions, never below 0.
  int32_t GetRemainingSessions() const;
  // kUnlimited without a minute limit; otherwise the limit less the
  // finished, active and scheduled minutes, never below 0. Queued minutes
  // are not counted against it.
  int32_t GetRemainingMinutes() const;

  int32_t mQueueReservations;
  int32_t mFinishedSessions;
  int32_t mFinishedMinutes;
  int32_t mActiveSessions;
  int32_t mActiveMinutes;
  int32_t mMaxSessions;
  int32_t mMaxMinutes;
  int32_t mQueueMinutes;
  int32_t mScheduleReservations;
  int32_t mScheduleMinutes;
  int32_t mTotalScheduleReservations;
  int32_t mMaxScheduleReservations;
  CString mText1;
  CString mText2;
  CString mText3;
  int32_t mWaitingLogon;
};

#endif  // RAVELO_LIBRARY_RAVELOCOM_CQUOTAS_H_
