/*
 * Holds the computer's configuration values from the server and keeps a copy of them in a cache
 * file. It turns the server's minute fields into seconds and its flag bits into booleans.
 * LoadFromServer follows redirections to other servers, copies the reply in through CopyFromReply
 * under the lock, then saves and dumps it. Enable and Disable set the active flag directly and
 * count each change, so a fetch running at the same time does not undo them. Serialize reads and
 * writes every field through ForEachField, so the file's layout follows that field order. Each
 * getter locks the record and returns a copy of one field.
 */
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

// Separator lines that frame each Dump in the log.
constexpr char kDoubleRule[] = "===========================================================";
constexpr char kSingleRule[] = "-----------------------------------------------------------";

// The server counts in minutes, the record in seconds. The product is taken
// in 64 bits and held to the 32-bit range, so a huge value from the server
// means "very long", never a negative time.
int32_t MinutesToSeconds(int32_t minutes) {
  // Example: 30 minutes gives 1800 seconds. 50,000,000 minutes gives 3,000,000,000 seconds, which
  // is held to 2147483647.
  const int64_t seconds = static_cast<int64_t>(minutes) * 60;
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX));
}

// Spells out a boolean for the Dump lines.
const char* TrueFalse(bool value) {
  return value ? "true" : "false";
}

// Escapes a configuration text before it goes into a log line.
CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

// The archive's typed items, chosen by the field's type.
void Write(RVMemoryFile& archive, bool value) {
  // The Write and Read overloads let one ForEachField call in Serialize handle fields of different
  // types. Each field's declared type picks the matching archive item.
  archive.WriteBool(value);
}
void Write(RVMemoryFile& archive, int32_t value) {
  archive.WriteInt32(value);
}
void Write(RVMemoryFile& archive, const CString& value) {
  archive.WriteString(value);
}
void Read(RVMemoryFile& archive, bool& value) {
  archive.ReadBool(value);
}
void Read(RVMemoryFile& archive, int32_t& value) {
  archive.ReadInt32(value);
}
void Read(RVMemoryFile& archive, CString& value) {
  archive.ReadString(value);
}

CString StatusText(int32_t status) {
  // The text loaded for the status number, escaped for the log.
  return Esc(LoadString(static_cast<uint32_t>(status)));
}

}  // namespace

CClientConfiguration::CClientConfiguration(RVServerLink* serverClient, CRVServerInfo* serverInfo)
    : mLoaded(false), mServerClient(serverClient), mServerInfo(serverInfo) {
  // The short host name serves as the display name until a file that is read or a server reply
  // replaces it.
  mValues.mDisplayName = GetShortHostName();
  RVArchive::LoadFromFile(RVCachePath(kClientConfigurationFileName), *this);
}

CClientConfiguration::~CClientConfiguration() = default;

CRVServerInfo& CClientConfiguration::ServerInfo() const {
  // Without a CRVServerInfo given to the constructor, the process-wide one is used; redirections
  // change that object's host address.
  return mServerInfo != nullptr ? *mServerInfo : CRVServerInfo::Instance();
}

bool CClientConfiguration::LoadFromServer(uint32_t* accessPeriodsChecksum,
                                          uint32_t* promptsChecksum,
                                          uint32_t* startupNoticeChecksum) {
  HXTraceScope trace("CClientConfiguration::LoadFromServer", 0, kCategoryApplication);
  // Counts Enable and Disable calls at the start. Comparing the count after the fetch shows
  // whether the active flag was pushed while the request ran without the lock.
  uint64_t changesBefore = 0;
  {
    CSingleLock lock(&mLock, true);
    changesBefore = mActiveChanges;
  }
  try {
    HXComRVClient::CClientConfig reply;
    mServerClient->GetClientConfig(&reply);
    // kWrongServerStatus means mMessage holds the address of the server to ask instead. Each pass
    // moves the server info there and asks again, up to kMaxRedirections times.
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
      // Cleared before the retry, so no field of the refused reply survives into the next one.
      reply = HXComRVClient::CClientConfig();
      mServerClient->GetClientConfig(&reply);
    }

    if (reply.mResult == 0) {
      CSingleLock lock(&mLock, true);
      const bool pushedActive = mValues.mActive;
      CopyFromReply(reply);
      // Example: the count is 4 at the start and a Disable during the request makes it 5. The
      // reply says active, yet the pushed 'disabled' is put back.
      if (mActiveChanges != changesBefore) {
        ReportInfo(
            "CClientConfiguration::LoadFromServer - The computer was %s while the configuration "
            "was fetched; that stands.",
            pushedActive ? "enabled" : "disabled");
        mValues.mActive = pushedActive;
      }
      *accessPeriodsChecksum = reply.mAccessTimeCrc;
      *promptsChecksum = reply.mPromptsCrc;
      *startupNoticeChecksum = reply.mStartupNoticeCrc;
      // Saved and logged while still holding the lock, so the file holds the values just set.
      SaveToFile();
      Dump("Loaded from RVServer");
      return true;
    }
    // The server does not know this computer: it is marked inactive and that is saved, with no
    // error logged.
    if (reply.mResult == kUnknownClientStatus) {
      CSingleLock lock(&mLock, true);
      mValues.mActive = false;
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
  // Reached only after an exception; every exception is logged and reported as false.
  return false;
}

// Called only with mLock held. It copies every field of the reply and replaces the display name
// set in the constructor.
void CClientConfiguration::CopyFromReply(const HXComRVClient::CClientConfig& reply) {
  using Config = HXComRVClient::CClientConfig;
  mValues.mStandaloneAllowed = reply.mStandaloneAllowed;
  mValues.mBranchName = reply.mBranchName;
  mValues.mDisplayName = reply.mDisplayName;
  mValues.mGroupName = reply.mGroupName;
  mValues.mActive = reply.mActive;
  // Three booleans come from bits of one flags word.
  mValues.mExpressLogonAllowed = (reply.mConfigFlags & Config::kExpressLogonAllowed) != 0;
  mValues.mKeepRecoveredExpressSession =
      (reply.mConfigFlags & Config::kKeepRecoveredExpressSession) != 0;
  mValues.mLibrarianLogonAllowed = (reply.mConfigFlags & Config::kLibrarianLogonAllowed) != 0;
  mValues.mIdleTimeout = MinutesToSeconds(reply.mIdleTimeout);
  mValues.mLockTimeout = MinutesToSeconds(reply.mLockTimeout);
  mValues.mRebootOnLogoff = reply.mRebootOnLogoff;
  // Unlike the other timeouts this field is not converted, so all timeouts in mValues end up in
  // seconds.
  mValues.mLogonTimeout = reply.mLogonTimeout;  // the server sends seconds here
  mValues.mLogonType = reply.mLogonType;
  mValues.mMaxReservationDuration = MinutesToSeconds(reply.mMaxDuration);
  mValues.mQueuedReservationTimeout = MinutesToSeconds(reply.mQueueTimeout);
  mValues.mReservationTypes = reply.mReservationTypes;
  mValues.mScheduledReservationTimeout = MinutesToSeconds(reply.mScheduledTimeout);
  mValues.mStartupFile = reply.mStartupFile;
  mValues.mNetworkLogonId = reply.mNetworkLogonId;
  mValues.mNetworkPassword = reply.mNetworkPassword;
  mValues.mGroupPermission = reply.mGroupPermission;
  mValues.mTypePermission = reply.mTypePermission;
  mValues.mStartupToBeUsed = reply.mStartupToBeUsed;
  mValues.mSecurityButtons = reply.mSecurityButtons;
  mValues.mTimeLowMark = MinutesToSeconds(reply.mEarlyMark);
  mValues.mTimeCriticalMark = MinutesToSeconds(reply.mCriticalMark);
  mValues.mTypeName = reply.mTypeName;
  mValues.mAutomaticShutdown = reply.mPowerOff;
}

void CClientConfiguration::Enable() {
  CSingleLock lock(&mLock, true);
  // Bumping the count lets a LoadFromServer in progress keep this value instead of the server's.
  ++mActiveChanges;
  mValues.mActive = true;
  SaveToFile();
}

void CClientConfiguration::Disable() {
  CSingleLock lock(&mLock, true);
  // Same counting as Enable, so a fetch in progress keeps the disabled state.
  ++mActiveChanges;
  mValues.mActive = false;
  SaveToFile();
}

bool CClientConfiguration::SaveToFile() {
  CSingleLock lock(&mLock, true);
  // Serialize locks again; the recursive lock allows this.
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
    // Each field is written in ForEachField order; reading must list the fields in the same order.
    CClientConfigurationValues::ForEachField(mValues,
                                             [&](const auto& field) { Write(archive, field); });
    // A successful save also counts as loaded.
    mLoaded = true;
    return;
  }
  // Whole or not at all: a file of another layout must not leave a
  // configuration made of two versions.
  CClientConfigurationValues values;
  CClientConfigurationValues::ForEachField(values, [&](auto& field) { Read(archive, field); });
  // Assigned only after every field has been read into the local copy.
  mValues = values;
  mLoaded = true;
  Dump("Loaded from file");
}

void CClientConfiguration::Dump(const char* label) const {
  CSingleLock lock(&mLock, true);
  ReportInfo("%s", kDoubleRule);
  ReportInfo("Client Configuration - %s", label);
  ReportInfo("%s", kSingleRule);
  ReportInfo("Computer    - Display Name       : '%s'", Esc(mValues.mDisplayName).c_str());
  ReportInfo("              Active (Enabled)   : %s", TrueFalse(mValues.mActive));
  ReportInfo("Comp. Group - Group Name         : '%s'", Esc(mValues.mGroupName).c_str());
  ReportInfo("              Branch Name        : '%s'", Esc(mValues.mBranchName).c_str());
  // Immediate reservations are allowed when their bit in the reservation-type mask is set.
  ReportInfo("              Immd. Res. Allowed : %s",
             TrueFalse((mValues.mReservationTypes & kImmediateReservations) != 0));
  ReportInfo("              Reboot on Logoff   : %s", TrueFalse(mValues.mRebootOnLogoff));
  ReportInfo("              Express Logon      : %s", TrueFalse(mValues.mExpressLogonAllowed));
  ReportInfo("              Librarian Logon    : %s", TrueFalse(mValues.mLibrarianLogonAllowed));
  ReportInfo("              Automatic Shutdown : %d", mValues.mAutomaticShutdown);
  ReportInfo("Comp. Type  - Type Name          : '%s'", Esc(mValues.mTypeName).c_str());
  ReportInfo("              Max Res. Duration  : %d", mValues.mMaxReservationDuration);
  // Lists the name of each security button whose bit is set, so several can appear together.
  ReportInfo("              Security Buttons   : %s%s%s",
             (mValues.mSecurityButtons & kLockButton) != 0 ? "Lock " : "",
             (mValues.mSecurityButtons & kTaskButton) != 0 ? "Task " : "",
             (mValues.mSecurityButtons & kShutdownButton) != 0 ? "Shutdown " : "");
  ReportInfo("              Startup to be used : %s", TrueFalse(mValues.mStartupToBeUsed));
  ReportInfo("Globals     - Standalone Allowed : %s", TrueFalse(mValues.mStandaloneAllowed));
  // Type 0 is a LAN account; every other value shows as the common guest account.
  ReportInfo("              LAN Logon Type     : %s",
             mValues.mLogonType == 0 ? "LAN Account" : "Common Guest Account");
  ReportInfo("Timeouts    - Scheduled Res.     : %d", mValues.mScheduledReservationTimeout);
  ReportInfo("              Queued Res.        : %d", mValues.mQueuedReservationTimeout);
  ReportInfo("              Idle               : %d", mValues.mIdleTimeout);
  ReportInfo("              Lock               : %d", mValues.mLockTimeout);
  ReportInfo("              Logon              : %d", mValues.mLogonTimeout);
  ReportInfo("Warnings    - Time Low Mark      : %d", mValues.mTimeLowMark);
  ReportInfo("              Time Critical Mark : %d", mValues.mTimeCriticalMark);
  ReportInfo("Standalone  - Startup File       : '%s'", Esc(mValues.mStartupFile).c_str());
  ReportInfo("              Network Logon ID   : '%s'", Esc(mValues.mNetworkLogonId).c_str());
  // The password itself never reaches the log.
  ReportInfo("              Network Password   : %s", "*** hidden ***");
  ReportInfo("              Group Permission   : %s", TrueFalse(mValues.mGroupPermission));
  ReportInfo("              Type Permission    : %s", TrueFalse(mValues.mTypePermission));
  ReportInfo("%s", kDoubleRule);
}

// Returns a snapshot of every field taken under one lock, so the values belong together, unlike a
// run of single getters.
CClientConfigurationValues CClientConfiguration::GetValues() const {
  CSingleLock lock(&mLock, true);
  return mValues;
}

bool CClientConfiguration::IsStandaloneAllowed() const {
  CSingleLock lock(&mLock, true);
  return mValues.mStandaloneAllowed;
}

CString CClientConfiguration::GetDisplayName() const {
  CSingleLock lock(&mLock, true);
  return mValues.mDisplayName;
}

CString CClientConfiguration::GetGroupName() const {
  CSingleLock lock(&mLock, true);
  return mValues.mGroupName;
}

CString CClientConfiguration::GetTypeName() const {
  CSingleLock lock(&mLock, true);
  return mValues.mTypeName;
}

bool CClientConfiguration::IsActive() const {
  CSingleLock lock(&mLock, true);
  return mValues.mActive;
}

bool CClientConfiguration::IsExpressLogonAllowed() const {
  CSingleLock lock(&mLock, true);
  return mValues.mExpressLogonAllowed;
}

bool CClientConfiguration::IsRecoveredExpressSessionKept() const {
  CSingleLock lock(&mLock, true);
  return mValues.mKeepRecoveredExpressSession;
}

bool CClientConfiguration::IsLibrarianLogonAllowed() const {
  CSingleLock lock(&mLock, true);
  return mValues.mLibrarianLogonAllowed;
}

// Seconds, converted from the server's minutes and held to the 32-bit range.
int32_t CClientConfiguration::GetIdleTimeout() const {
  CSingleLock lock(&mLock, true);
  return mValues.mIdleTimeout;
}

int32_t CClientConfiguration::GetLockTimeout() const {
  CSingleLock lock(&mLock, true);
  return mValues.mLockTimeout;
}

bool CClientConfiguration::IsRebootOnLogoff() const {
  CSingleLock lock(&mLock, true);
  return mValues.mRebootOnLogoff;
}

// Seconds as the server sent them, with no conversion.
int32_t CClientConfiguration::GetLogonTimeout() const {
  CSingleLock lock(&mLock, true);
  return mValues.mLogonTimeout;
}

int32_t CClientConfiguration::GetLogonType() const {
  CSingleLock lock(&mLock, true);
  return mValues.mLogonType;
}

// Seconds, converted from the server's minutes.
int32_t CClientConfiguration::GetMaxReservationDuration() const {
  CSingleLock lock(&mLock, true);
  return mValues.mMaxReservationDuration;
}

int32_t CClientConfiguration::GetQueuedReservationTimeout() const {
  CSingleLock lock(&mLock, true);
  return mValues.mQueuedReservationTimeout;
}

int32_t CClientConfiguration::GetScheduledReservationTimeout() const {
  CSingleLock lock(&mLock, true);
  return mValues.mScheduledReservationTimeout;
}

// Tests the immediate-reservation bit of the reservation-type mask.
bool CClientConfiguration::IsImmediateReservationAllowed() const {
  CSingleLock lock(&mLock, true);
  return (mValues.mReservationTypes & kImmediateReservations) != 0;
}

// Tests the shutdown bit of the security-button mask.
bool CClientConfiguration::IsShutdownButtonEnabled() const {
  CSingleLock lock(&mLock, true);
  return (mValues.mSecurityButtons & kShutdownButton) != 0;
}

// Both warning marks are in seconds, converted from the server's minutes.
int32_t CClientConfiguration::GetTimeLowMark() const {
  CSingleLock lock(&mLock, true);
  return mValues.mTimeLowMark;
}

int32_t CClientConfiguration::GetTimeCriticalMark() const {
  CSingleLock lock(&mLock, true);
  return mValues.mTimeCriticalMark;
}

CString CClientConfiguration::GetStartupFile() const {
  CSingleLock lock(&mLock, true);
  return mValues.mStartupFile;
}

CString CClientConfiguration::GetNetworkLogonId() const {
  CSingleLock lock(&mLock, true);
  return mValues.mNetworkLogonId;
}

// Returns the stored password, the same field Dump hides.
CString CClientConfiguration::GetNetworkPassword() const {
  CSingleLock lock(&mLock, true);
  return mValues.mNetworkPassword;
}

bool CClientConfiguration::HasGroupPermission() const {
  CSingleLock lock(&mLock, true);
  return mValues.mGroupPermission;
}

bool CClientConfiguration::HasTypePermission() const {
  CSingleLock lock(&mLock, true);
  return mValues.mTypePermission;
}

// The raw server value; kNoAutomaticShutdown means shutdown is off.
int32_t CClientConfiguration::GetAutomaticShutdown() const {
  CSingleLock lock(&mLock, true);
  return mValues.mAutomaticShutdown;
}

bool CClientConfiguration::IsAutomaticShutdownEnabled() const {
  CSingleLock lock(&mLock, true);
  // Any value other than kNoAutomaticShutdown counts as enabled.
  return mValues.mAutomaticShutdown != kNoAutomaticShutdown;
}
