#include "client/Configuration/CClientConfiguration.h"

#include <algorithm>
#include <cstdint>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVServerLink.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/RaveloCom/CClientConfig.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/mfc/CSingleLock.h"

namespace {

constexpr char kDoubleRule[] = "===========================================================";
constexpr char kSingleRule[] = "-----------------------------------------------------------";

// The server counts in minutes, the record in seconds. The product is taken
// in 64 bits and held to the 32-bit range, so a huge value from the server
// means "very long", never a negative time.
int32_t MinutesToSeconds(int32_t minutes) {
  const int64_t seconds = static_cast<int64_t>(minutes) * 60;
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX));
}

const char* TrueFalse(bool value) {
  return value ? "true" : "false";
}

CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

CString StatusText(int32_t status) {
  return Esc(LoadString(static_cast<uint32_t>(status)));
}

}  // namespace

CClientConfiguration::CClientConfiguration(RVServerLink* serverClient, CRVServerInfo* serverInfo)
    : mLoaded(false),
      mServerClient(serverClient),
      mServerInfo(serverInfo),
      mStandaloneAllowed(false),
      mDisplayName(GetShortHostName()),
      mActive(false),
      mExpressLogonAllowed(false),
      mKeepRecoveredExpressSession(false),
      mLibrarianLogonAllowed(false),
      mIdleTimeout(600),
      mLockTimeout(600),
      mRebootOnLogoff(false),
      mLogonTimeout(30),
      mLogonType(1),
      mMaxReservationDuration(3600),
      mQueuedReservationTimeout(60),
      mReservationTypes(0),
      mScheduledReservationTimeout(60),
      mGroupPermission(false),
      mTypePermission(false),
      mStartupToBeUsed(true),
      mSecurityButtons(0),
      mTimeLowMark(600),
      mTimeCriticalMark(300),
      mAutomaticShutdown(kNoAutomaticShutdown) {
  RVArchive::LoadFromFile(RVCachePath(kClientConfigurationFileName), *this);
}

CClientConfiguration::~CClientConfiguration() = default;

CRVServerInfo& CClientConfiguration::ServerInfo() const {
  return mServerInfo != nullptr ? *mServerInfo : CRVServerInfo::Instance();
}

bool CClientConfiguration::LoadFromServer(uint32_t* accessPeriodsChecksum,
                                          uint32_t* promptsChecksum,
                                          uint32_t* startupNoticeChecksum) {
  HXTraceScope trace("CClientConfiguration::LoadFromServer", 0, kCategoryApplication);
  try {
    HXComRVClient::CClientConfig reply;
    mServerClient->GetClientConfig(&reply);
    for (int redirections = 0; reply.mResult == kWrongServerStatus; ++redirections) {
      // An empty address cannot be a server; and a chain of redirections
      // that does not end would hold this thread for ever.
      if (redirections >= kMaxRedirections || CRVServerInfo::IsBlank(reply.mMessage.c_str())) {
        ReportError("CClientConfiguration::LoadFromServer - Error: '%s'",
                    StatusText(reply.mResult).c_str());
        return false;
      }
      ReportInfo("CClientConfiguration::LoadFromServer - Redirected to '%s'",
                 Esc(reply.mMessage).c_str());
      ServerInfo().SetHostAddress(reply.mMessage.c_str());
      reply = HXComRVClient::CClientConfig();
      mServerClient->GetClientConfig(&reply);
    }

    if (reply.mResult == 0) {
      CSingleLock lock(&mLock, true);
      CopyFromReply(reply);
      *accessPeriodsChecksum = reply.mAccessTimeCrc;
      *promptsChecksum = reply.mPromptsCrc;
      *startupNoticeChecksum = reply.mStartupNoticeCrc;
      SaveToFile();
      Dump("Loaded from RVServer");
      return true;
    }
    if (reply.mResult == kUnknownClientStatus) {
      CSingleLock lock(&mLock, true);
      mActive = false;
      SaveToFile();
      return false;
    }
    ReportError("CClientConfiguration::LoadFromServer - Error: '%s'",
                StatusText(reply.mResult).c_str());
    return false;
  } catch (const HXException& e) {
    ReportError("CClientConfiguration::LoadFromServer - HXException: %s",
                Esc(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CClientConfiguration::LoadFromServer - General exception");
  }
  return false;
}

void CClientConfiguration::CopyFromReply(const HXComRVClient::CClientConfig& reply) {
  using Config = HXComRVClient::CClientConfig;
  mStandaloneAllowed = reply.mStandaloneAllowed;
  mBranchName = reply.mBranchName;
  mDisplayName = reply.mDisplayName;
  mGroupName = reply.mGroupName;
  mActive = reply.mActive;
  mExpressLogonAllowed = (reply.mConfigFlags & Config::kExpressLogonAllowed) != 0;
  mKeepRecoveredExpressSession = (reply.mConfigFlags & Config::kKeepRecoveredExpressSession) != 0;
  mLibrarianLogonAllowed = (reply.mConfigFlags & Config::kLibrarianLogonAllowed) != 0;
  mIdleTimeout = MinutesToSeconds(reply.mIdleTimeout);
  mLockTimeout = MinutesToSeconds(reply.mLockTimeout);
  mRebootOnLogoff = reply.mRebootOnLogoff;
  mLogonTimeout = reply.mLogonTimeout;  // the server sends seconds here
  mLogonType = reply.mLogonType;
  mMaxReservationDuration = MinutesToSeconds(reply.mMaxDuration);
  mQueuedReservationTimeout = MinutesToSeconds(reply.mQueueTimeout);
  mReservationTypes = reply.mReservationTypes;
  mScheduledReservationTimeout = MinutesToSeconds(reply.mScheduledTimeout);
  mStartupFile = reply.mStartupFile;
  mNetworkLogonId = reply.mNetworkLogonId;
  mNetworkPassword = reply.mNetworkPassword;
  mGroupPermission = reply.mGroupPermission;
  mTypePermission = reply.mTypePermission;
  mStartupToBeUsed = reply.mStartupToBeUsed;
  mSecurityButtons = reply.mSecurityButtons;
  mTimeLowMark = MinutesToSeconds(reply.mEarlyMark);
  mTimeCriticalMark = MinutesToSeconds(reply.mCriticalMark);
  mTypeName = reply.mTypeName;
  mAutomaticShutdown = reply.mPowerOff;
}

void CClientConfiguration::Enable() {
  CSingleLock lock(&mLock, true);
  mActive = true;
  SaveToFile();
}

void CClientConfiguration::Disable() {
  CSingleLock lock(&mLock, true);
  mActive = false;
  SaveToFile();
}

bool CClientConfiguration::SaveToFile() {
  CSingleLock lock(&mLock, true);
  return RVArchive::SaveToFile(RVCachePath(kClientConfigurationFileName), *this);
}

bool CClientConfiguration::IsLoaded() const {
  CSingleLock lock(&mLock, true);
  return mLoaded;
}

void CClientConfiguration::Serialize(RVMemoryFile& archive, bool storing) {
  HXTraceScope trace("CClientConfiguration::Serialize", 0, kCategoryApplication);
  CSingleLock lock(&mLock, true);
  if (storing) {
    archive.WriteBool(mStandaloneAllowed);
    archive.WriteString(mBranchName);
    archive.WriteString(mDisplayName);
    archive.WriteString(mGroupName);
    archive.WriteBool(mActive);
    archive.WriteBool(mExpressLogonAllowed);
    archive.WriteBool(mKeepRecoveredExpressSession);
    archive.WriteBool(mLibrarianLogonAllowed);
    archive.WriteInt32(mIdleTimeout);
    archive.WriteInt32(mLockTimeout);
    archive.WriteBool(mRebootOnLogoff);
    archive.WriteInt32(mLogonTimeout);
    archive.WriteInt32(mLogonType);
    archive.WriteInt32(mMaxReservationDuration);
    archive.WriteInt32(mQueuedReservationTimeout);
    archive.WriteInt32(mReservationTypes);
    archive.WriteInt32(mScheduledReservationTimeout);
    archive.WriteString(mStartupFile);
    archive.WriteString(mNetworkLogonId);
    archive.WriteString(mNetworkPassword);
    archive.WriteBool(mGroupPermission);
    archive.WriteBool(mTypePermission);
    archive.WriteBool(mStartupToBeUsed);
    archive.WriteInt32(mSecurityButtons);
    archive.WriteInt32(mTimeLowMark);
    archive.WriteInt32(mTimeCriticalMark);
    archive.WriteString(mTypeName);
    archive.WriteInt32(mAutomaticShutdown);
    mLoaded = true;
    return;
  }
  archive.ReadBool(mStandaloneAllowed);
  archive.ReadString(mBranchName);
  archive.ReadString(mDisplayName);
  archive.ReadString(mGroupName);
  archive.ReadBool(mActive);
  archive.ReadBool(mExpressLogonAllowed);
  archive.ReadBool(mKeepRecoveredExpressSession);
  archive.ReadBool(mLibrarianLogonAllowed);
  archive.ReadInt32(mIdleTimeout);
  archive.ReadInt32(mLockTimeout);
  archive.ReadBool(mRebootOnLogoff);
  archive.ReadInt32(mLogonTimeout);
  archive.ReadInt32(mLogonType);
  archive.ReadInt32(mMaxReservationDuration);
  archive.ReadInt32(mQueuedReservationTimeout);
  archive.ReadInt32(mReservationTypes);
  archive.ReadInt32(mScheduledReservationTimeout);
  archive.ReadString(mStartupFile);
  archive.ReadString(mNetworkLogonId);
  archive.ReadString(mNetworkPassword);
  archive.ReadBool(mGroupPermission);
  archive.ReadBool(mTypePermission);
  archive.ReadBool(mStartupToBeUsed);
  archive.ReadInt32(mSecurityButtons);
  archive.ReadInt32(mTimeLowMark);
  archive.ReadInt32(mTimeCriticalMark);
  archive.ReadString(mTypeName);
  archive.ReadInt32(mAutomaticShutdown);
  mLoaded = true;
  Dump("Loaded from file");
}

void CClientConfiguration::Dump(const char* label) const {
  CSingleLock lock(&mLock, true);
  ReportInfo("%s", kDoubleRule);
  ReportInfo("Client Configuration - %s", label);
  ReportInfo("%s", kSingleRule);
  ReportInfo("Computer    - Display Name       : '%s'", Esc(mDisplayName).c_str());
  ReportInfo("              Active (Enabled)   : %s", TrueFalse(mActive));
  ReportInfo("Comp. Group - Group Name         : '%s'", Esc(mGroupName).c_str());
  ReportInfo("              Branch Name        : '%s'", Esc(mBranchName).c_str());
  ReportInfo("              Immd. Res. Allowed : %s",
             TrueFalse((mReservationTypes & kImmediateReservations) != 0));
  ReportInfo("              Reboot on Logoff   : %s", TrueFalse(mRebootOnLogoff));
  ReportInfo("              Express Logon      : %s", TrueFalse(mExpressLogonAllowed));
  ReportInfo("              Librarian Logon    : %s", TrueFalse(mLibrarianLogonAllowed));
  ReportInfo("              Automatic Shutdown : %d", mAutomaticShutdown);
  ReportInfo("Comp. Type  - Type Name          : '%s'", Esc(mTypeName).c_str());
  ReportInfo("              Max Res. Duration  : %d", mMaxReservationDuration);
  ReportInfo("              Security Buttons   : %s%s%s",
             (mSecurityButtons & kLockButton) != 0 ? "Lock " : "",
             (mSecurityButtons & kTaskButton) != 0 ? "Task " : "",
             (mSecurityButtons & kShutdownButton) != 0 ? "Shutdown " : "");
  ReportInfo("              Startup to be used : %s", TrueFalse(mStartupToBeUsed));
  ReportInfo("Globals     - Standalone Allowed : %s", TrueFalse(mStandaloneAllowed));
  ReportInfo("              LAN Logon Type     : %s",
             mLogonType == 0 ? "LAN Account" : "Common Guest Account");
  ReportInfo("Timeouts    - Scheduled Res.     : %d", mScheduledReservationTimeout);
  ReportInfo("              Queued Res.        : %d", mQueuedReservationTimeout);
  ReportInfo("              Idle               : %d", mIdleTimeout);
  ReportInfo("              Lock               : %d", mLockTimeout);
  ReportInfo("              Logon              : %d", mLogonTimeout);
  ReportInfo("Warnings    - Time Low Mark      : %d", mTimeLowMark);
  ReportInfo("              Time Critical Mark : %d", mTimeCriticalMark);
  ReportInfo("Standalone  - Startup File       : '%s'", Esc(mStartupFile).c_str());
  ReportInfo("              Network Logon ID   : '%s'", Esc(mNetworkLogonId).c_str());
  ReportInfo("              Network Password   : %s", "*** hidden ***");
  ReportInfo("              Group Permission   : %s", TrueFalse(mGroupPermission));
  ReportInfo("              Type Permission    : %s", TrueFalse(mTypePermission));
  ReportInfo("%s", kDoubleRule);
}

bool CClientConfiguration::IsStandaloneAllowed() const {
  CSingleLock lock(&mLock, true);
  return mStandaloneAllowed;
}

CString CClientConfiguration::GetDisplayName() const {
  CSingleLock lock(&mLock, true);
  return mDisplayName;
}

CString CClientConfiguration::GetGroupName() const {
  CSingleLock lock(&mLock, true);
  return mGroupName;
}

CString CClientConfiguration::GetTypeName() const {
  CSingleLock lock(&mLock, true);
  return mTypeName;
}

bool CClientConfiguration::IsActive() const {
  CSingleLock lock(&mLock, true);
  return mActive;
}

bool CClientConfiguration::IsExpressLogonAllowed() const {
  CSingleLock lock(&mLock, true);
  return mExpressLogonAllowed;
}

bool CClientConfiguration::IsRecoveredExpressSessionKept() const {
  CSingleLock lock(&mLock, true);
  return mKeepRecoveredExpressSession;
}

bool CClientConfiguration::IsLibrarianLogonAllowed() const {
  CSingleLock lock(&mLock, true);
  return mLibrarianLogonAllowed;
}

int32_t CClientConfiguration::GetIdleTimeout() const {
  CSingleLock lock(&mLock, true);
  return mIdleTimeout;
}

int32_t CClientConfiguration::GetLockTimeout() const {
  CSingleLock lock(&mLock, true);
  return mLockTimeout;
}

bool CClientConfiguration::IsRebootOnLogoff() const {
  CSingleLock lock(&mLock, true);
  return mRebootOnLogoff;
}

int32_t CClientConfiguration::GetLogonTimeout() const {
  CSingleLock lock(&mLock, true);
  return mLogonTimeout;
}

int32_t CClientConfiguration::GetLogonType() const {
  CSingleLock lock(&mLock, true);
  return mLogonType;
}

int32_t CClientConfiguration::GetMaxReservationDuration() const {
  CSingleLock lock(&mLock, true);
  return mMaxReservationDuration;
}

int32_t CClientConfiguration::GetQueuedReservationTimeout() const {
  CSingleLock lock(&mLock, true);
  return mQueuedReservationTimeout;
}

int32_t CClientConfiguration::GetScheduledReservationTimeout() const {
  CSingleLock lock(&mLock, true);
  return mScheduledReservationTimeout;
}

bool CClientConfiguration::IsImmediateReservationAllowed() const {
  CSingleLock lock(&mLock, true);
  return (mReservationTypes & kImmediateReservations) != 0;
}

bool CClientConfiguration::IsShutdownButtonEnabled() const {
  CSingleLock lock(&mLock, true);
  return (mSecurityButtons & kShutdownButton) != 0;
}

int32_t CClientConfiguration::GetTimeLowMark() const {
  CSingleLock lock(&mLock, true);
  return mTimeLowMark;
}

int32_t CClientConfiguration::GetTimeCriticalMark() const {
  CSingleLock lock(&mLock, true);
  return mTimeCriticalMark;
}

CString CClientConfiguration::GetStartupFile() const {
  CSingleLock lock(&mLock, true);
  return mStartupFile;
}

CString CClientConfiguration::GetNetworkLogonId() const {
  CSingleLock lock(&mLock, true);
  return mNetworkLogonId;
}

CString CClientConfiguration::GetNetworkPassword() const {
  CSingleLock lock(&mLock, true);
  return mNetworkPassword;
}

bool CClientConfiguration::HasGroupPermission() const {
  CSingleLock lock(&mLock, true);
  return mGroupPermission;
}

bool CClientConfiguration::HasTypePermission() const {
  CSingleLock lock(&mLock, true);
  return mTypePermission;
}

int32_t CClientConfiguration::GetAutomaticShutdown() const {
  CSingleLock lock(&mLock, true);
  return mAutomaticShutdown;
}

bool CClientConfiguration::IsAutomaticShutdownEnabled() const {
  CSingleLock lock(&mLock, true);
  return mAutomaticShutdown != kNoAutomaticShutdown;
}
