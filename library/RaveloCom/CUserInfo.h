// HXComRVClient::CUserInfo: a user's details, reservation and quotas as the
// server sends them in reply to "getuserinfo". The reservation and the
// quotas are records of their own, each with its own status: one whose
// status is not 0 keeps its defaults while the user's fields are still read.
//
// A plain value owned by its caller; one thread at a time.

#ifndef RAVELO_LIBRARY_RAVELOCOM_CUSERINFO_H_
#define RAVELO_LIBRARY_RAVELOCOM_CUSERINFO_H_

#include <cstdint>

#include "library/RaveloCom/CQuotas.h"
#include "library/RaveloCom/CRaveloData.h"
#include "library/RaveloCom/CReservationInfo.h"
#include "library/mfc/CString.h"

class HXComRVClient::CUserInfo : public HXComRVClient::CRaveloData {
 public:
  CUserInfo();
  CUserInfo(const CUserInfo& other) = default;
  CUserInfo& operator=(const CUserInfo& other) = default;
  ~CUserInfo() override;

  // The user's eleven fields, then the reservation record, then the quotas
  // record, each with its status.
  void DoEncode(HXComEncodePacket& packet) const override;
  void DoDecode(HXComDecodePacket& packet) override;

  CString mFirstName;
  CString mLastName;
  CString mAlias;
  CString mUserInfoText;
  CString mStartupFile;
  CString mNetworkLogonId;
  CString mNetworkPassword;
  bool mGroupPermission;
  bool mTypePermission;
  int32_t mFinishedReservations;
  bool mExpress;
  CQuotas mQuotas;
  CReservationInfo mReservationInfo;
};

#endif  // RAVELO_LIBRARY_RAVELOCOM_CUSERINFO_H_
