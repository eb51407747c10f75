// HXComRVClient::CClientConfig: the computer's configuration as the server
// sends it in reply to "getclientconfig". The daemon copies it into its
// client configuration. The fields are declared in the order the
// configuration uses them; they travel in another order (DoDecode).
//
// A plain value owned by its caller; one thread at a time.

#ifndef RAVELO_LIBRARY_RAVELOCOM_CCLIENTCONFIG_H_
#define RAVELO_LIBRARY_RAVELOCOM_CCLIENTCONFIG_H_

#include <cstdint>

#include "library/RaveloCom/CRaveloData.h"
#include "library/mfc/CString.h"

class HXComRVClient::CClientConfig : public HXComRVClient::CRaveloData {
 public:
  // mConfigFlags bits.
  static constexpr int32_t kExpressLogonAllowed = 1 << 0;
  static constexpr int32_t kKeepRecoveredExpressSession = 1 << 1;
  static constexpr int32_t kLibrarianLogonAllowed = 1 << 2;

  CClientConfig();
  CClientConfig(const CClientConfig& other) = default;
  CClientConfig& operator=(const CClientConfig& other) = default;
  ~CClientConfig() override;

  // The network logon id and password travel scrambled.
  void DoEncode(HXComEncodePacket& packet) const override;
  void DoDecode(HXComDecodePacket& packet) override;

  CString mDisplayName;
  CString mTypeName;
  CString mGroupName;
  CString mThirdText;
  CString mStartupFile;
  CString mNetworkLogonId;
  CString mNetworkPassword;
  int32_t mMaxDuration;  // minutes
  int32_t mSecurityButtons;
  int32_t mReservationTypes;
  int32_t mMinScheduledPeriod;
  int32_t mMaxScheduledPeriod;
  int32_t mMaxScheduledReservations;
  int32_t mScheduledTimeout;  // minutes
  int32_t mQueueTimeout;      // minutes
  int32_t mIdleTimeout;       // minutes
  int32_t mLogonTimeout;      // seconds
  int32_t mLogonType;
  int32_t mEarlyMark;     // minutes
  int32_t mCriticalMark;  // minutes
  bool mStandaloneAllowed;
  bool mStartupToBeUsed;
  bool mGroupPermission;
  bool mTypePermission;
  bool mActive;
  int32_t mLockTimeout;  // minutes
  CString mBranchName;
  bool mRebootOnLogoff;
  int32_t mConfigFlags;
  uint32_t mStartupNoticeCrc;
  uint32_t mAccessTimeCrc;
  int32_t mPowerOff;  // minutes; -1 never
  uint32_t mPromptsCrc;
};

#endif  // RAVELO_LIBRARY_RAVELOCOM_CCLIENTCONFIG_H_
