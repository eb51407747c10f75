// HXComRVClient::CReservationInfo: the reservation part of the server's
// "getuserinfo" reply, a record nested in CUserInfo with its own status.
// The daemon carries it without using it.
//
// A plain value owned by the CUserInfo that holds it; one thread at a time.

#ifndef RAVELO_LIBRARY_RAVELOCOM_CRESERVATIONINFO_H_
#define RAVELO_LIBRARY_RAVELOCOM_CRESERVATIONINFO_H_

#include <cstdint>

#include "library/RaveloCom/CRaveloData.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class HXComRVClient::CReservationInfo : public HXComRVClient::CRaveloData {
 public:
  CReservationInfo();
  CReservationInfo(const CReservationInfo& other) = default;
  CReservationInfo& operator=(const CReservationInfo& other) = default;
  ~CReservationInfo() override;

  void DoEncode(HXComEncodePacket& packet) const override;
  void DoDecode(HXComDecodePacket& packet) override;

  int32_t mReservationId;
  int32_t mDuration;
  // 1899-12-30 00:00 until read.
  COleDateTime mStartTime;
  CString mText;
};

#endif  // RAVELO_LIBRARY_RAVELOCOM_CRESERVATIONINFO_H_
