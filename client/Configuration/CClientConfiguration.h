// CClientConfiguration: the settings the Ravelo server keeps for this
// computer: whether it is enabled, its names, which log-ons and reservations
// it allows, the time-outs and warning marks of sessions, the stand-alone
// log-on used while the server cannot be reached, and when it halts after
// closing time.
//
// Loaded from the "getclientconfig" reply, whose checksums tell the holder
// (CConfiguration) which other records must be fetched again, and kept in the
// cache file "RVClientConfiguration.bin", which is read back when the daemon
// starts. Times are held in seconds: the server's minutes are multiplied by
// 60 in 64 bits and held to the 32-bit range.
//
// Owned by CConfiguration, built once and never destroyed while the daemon
// runs. Any thread may call any method: a recursive lock guards every field,
// each accessor returns a copy taken under it (GetValues all of them at once), and the copy of a
// reply, the file's reading and writing, the dump and Enable/Disable happen under it. The server
// request itself runs outside the lock. The network password is never logged.

#ifndef RAVELO_CLIENT_CONFIGURATION_CCLIENTCONFIGURATION_H_
#define RAVELO_CLIENT_CONFIGURATION_CCLIENTCONFIGURATION_H_

#include <cstdint>

#include "client/Utilities/RVSerializableObject.h"
#include "library/RaveloCom/RVClient.h"
#include "library/mfc/CCriticalSection.h"
#include "library/mfc/CString.h"

class RVServerLink;
class CRVServerInfo;
class RVMemoryFile;

// The record's 28 values as one value, with the defaults a computer has
// before the server has been heard (the display name defaults to the host's
// short name, set by the record). Times in seconds.
struct CClientConfigurationValues {
  bool mStandaloneAllowed = false;
  CString mBranchName;
  CString mDisplayName;
  CString mGroupName;
  bool mActive = false;
  bool mExpressLogonAllowed = false;
  bool mKeepRecoveredExpressSession = false;
  bool mLibrarianLogonAllowed = false;
  int32_t mIdleTimeout = 600;
  int32_t mLockTimeout = 600;
  bool mRebootOnLogoff = false;
  int32_t mLogonTimeout = 30;
  int32_t mLogonType = 1;
  int32_t mMaxReservationDuration = 3600;
  int32_t mQueuedReservationTimeout = 60;
  int32_t mReservationTypes = 0;
  int32_t mScheduledReservationTimeout = 60;
  CString mStartupFile;
  CString mNetworkLogonId;
  CString mNetworkPassword;
  bool mGroupPermission = false;
  bool mTypePermission = false;
  bool mStartupToBeUsed = true;
  int32_t mSecurityButtons = 0;
  int32_t mTimeLowMark = 600;
  int32_t mTimeCriticalMark = 300;
  CString mTypeName;
  int32_t mAutomaticShutdown = -1;  // kNoAutomaticShutdown: never halt

  // Calls |visit| on every field in the cache file's order: the one list
  // that reading and writing the archive share.
  template <class Values, class Visit>
  static void ForEachField(Values& values, Visit&& visit) {
    visit(values.mStandaloneAllowed);
    visit(values.mBranchName);
    visit(values.mDisplayName);
    visit(values.mGroupName);
    visit(values.mActive);
    visit(values.mExpressLogonAllowed);
    visit(values.mKeepRecoveredExpressSession);
    visit(values.mLibrarianLogonAllowed);
    visit(values.mIdleTimeout);
    visit(values.mLockTimeout);
    visit(values.mRebootOnLogoff);
    visit(values.mLogonTimeout);
    visit(values.mLogonType);
    visit(values.mMaxReservationDuration);
    visit(values.mQueuedReservationTimeout);
    visit(values.mReservationTypes);
    visit(values.mScheduledReservationTimeout);
    visit(values.mStartupFile);
    visit(values.mNetworkLogonId);
    visit(values.mNetworkPassword);
    visit(values.mGroupPermission);
    visit(values.mTypePermission);
    visit(values.mStartupToBeUsed);
    visit(values.mSecurityButtons);
    visit(values.mTimeLowMark);
    visit(values.mTimeCriticalMark);
    visit(values.mTypeName);
    visit(values.mAutomaticShutdown);
  }
};

class CClientConfiguration : public RVSerializableObject {
 public:
  // "seUnknownClient": the server does not know this computer.
  static constexpr int32_t kUnknownClientStatus = 514;
  // "seWrongServer": the reply's message names the server to use instead.
  static constexpr int32_t kWrongServerStatus = 515;
  // Redirections one load follows before it gives up. Each one names the
  // server to use, so a server that keeps redirecting is misconfigured.
  static constexpr int kMaxRedirections = 5;

  // Reservation types bit: immediate reservations allowed.
  static constexpr int32_t kImmediateReservations = 1;
  // Security-button bits.
  static constexpr int32_t kLockButton = 1;
  static constexpr int32_t kTaskButton = 2;
  static constexpr int32_t kShutdownButton = 8;
  // Automatic shutdown value: never halt.
  static constexpr int32_t kNoAutomaticShutdown = -1;

  // Sets the defaults, then reads the cache file. |serverClient| is not
  // owned and outlives the record. |serverInfo| is where a redirection is
  // stored (not owned); null means the daemon's CRVServerInfo::Instance().
  explicit CClientConfiguration(RVServerLink* serverClient, CRVServerInfo* serverInfo = nullptr);
  CClientConfiguration(const CClientConfiguration&) = delete;
  CClientConfiguration& operator=(const CClientConfiguration&) = delete;
  ~CClientConfiguration() override;

  // Asks the server for the configuration, following its redirections. True
  // only when a configuration came and was taken in; the outs then hold the
  // reply's access-periods, prompts and startup-notice checksums. An unknown
  // computer (514) is disabled and saved. Failures are logged, never raised;
  // the record then keeps its values. An Enable or Disable that comes while
  // the reply is on its way (the server's push, newer than the record it
  // sent) is kept over the reply's active flag.
  bool LoadFromServer(uint32_t* accessPeriodsChecksum,
                      uint32_t* promptsChecksum,
                      uint32_t* startupNoticeChecksum);

  // Set active to true or false and save the record.
  void Enable();
  void Disable();

  // Writes "RVClientConfiguration.bin"; false when it could not be written.
  bool SaveToFile();
  // True once the record has been read from its file or saved.
  bool IsLoaded() const;

  // The 28 archive items in their fixed order; after reading, the dump.
  void Serialize(RVMemoryFile& archive, bool storing) override;

  // Every value, taken under the lock at once: a caller reading several
  // never mixes two versions of the record.
  CClientConfigurationValues GetValues() const;

  bool IsStandaloneAllowed() const;
  CString GetDisplayName() const;
  CString GetGroupName() const;
  CString GetTypeName() const;
  bool IsActive() const;
  bool IsExpressLogonAllowed() const;
  bool IsRecoveredExpressSessionKept() const;
  bool IsLibrarianLogonAllowed() const;
  int32_t GetIdleTimeout() const;  // seconds, as are the time-outs and marks below
  int32_t GetLockTimeout() const;
  bool IsRebootOnLogoff() const;
  int32_t GetLogonTimeout() const;
  // 0: a LAN account per user; anything else: the common guest account.
  int32_t GetLogonType() const;
  int32_t GetMaxReservationDuration() const;
  int32_t GetQueuedReservationTimeout() const;
  int32_t GetScheduledReservationTimeout() const;
  bool IsImmediateReservationAllowed() const;
  bool IsShutdownButtonEnabled() const;
  int32_t GetTimeLowMark() const;
  int32_t GetTimeCriticalMark() const;
  CString GetStartupFile() const;
  CString GetNetworkLogonId() const;
  CString GetNetworkPassword() const;
  bool HasGroupPermission() const;
  bool HasTypePermission() const;
  // Minutes after closing time at which the computer halts; -1 never.
  int32_t GetAutomaticShutdown() const;
  bool IsAutomaticShutdownEnabled() const;

 private:
  void CopyFromReply(const HXComRVClient::CClientConfig& reply);
  void Dump(const char* label) const;
  CRVServerInfo& ServerInfo() const;

  mutable CCriticalSection mLock;
  bool mLoaded;
  RVServerLink* mServerClient;
  CRVServerInfo* mServerInfo;

  CClientConfigurationValues mValues;
  // Counts Enable and Disable, under mLock: a load sees whether one came
  // during its exchange.
  uint64_t mActiveChanges = 0;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CCLIENTCONFIGURATION_H_
