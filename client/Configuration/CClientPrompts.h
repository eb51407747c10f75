// CClientPrompts: the texts the Ravelo server defines for this computer's
// login window and session notices (free, reserved, closed, disabled, the
// log-on and password prompts, the time warnings), keyed by the server's
// prompt ids. Getters hand out a copy with the prompt's variables filled in
// by the prompt's parser.
//
// Refreshed from the "getclientprompts" table when the checksum in the
// configuration reply changes, and kept in the cache file
// "RVClientPrompts.bin", read back when the record is made. A prompt the
// server stops sending keeps its last text.
//
// Owned by CConfiguration, which makes the one instance and keeps it for the
// life of the process. LoadFromServer runs on the thread that refreshes the
// configuration; the getters on the main thread, the session-information
// thread and the session manager's thread. A recursive lock guards every
// field and is held while a prompt is parsed; parsers then take the access
// periods' and the configuration's locks, always after this one. The server
// request runs outside the lock.

#ifndef RAVELO_CLIENT_CONFIGURATION_CCLIENTPROMPTS_H_
#define RAVELO_CLIENT_CONFIGURATION_CCLIENTPROMPTS_H_

#include <array>
#include <cstdint>

#include "client/Utilities/RVSerializableObject.h"
#include "library/mfc/CCriticalSection.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CString.h"

class CClientAccessPeriods;
class CClientConfiguration;
class CReservation;
class RVServerLink;
class RVMemoryFile;

class CClientPrompts : public RVSerializableObject {
 public:
  // The server's prompt ids. Ids 11, 17, 18, 22 to 28 and every id outside 1
  // to 30 name no prompt.
  enum PromptId : int32_t {
    kWarningTimeLow = 1,
    kWarningTimeCritical = 2,
    kWarningEnteringExtendedMode = 3,
    kWarningExitingExtendedMode = 4,
    kPromptWhenFree = 5,
    kPromptWhenReserved = 6,
    kPromptWhenDisabled = 7,
    kPromptWhenUnavailable = 8,
    kPromptWhenClosed = 9,
    kWarningUserInactivity = 10,
    kLogonIdPrompt = 12,
    kPasswordPrompt = 13,
    kErrorStartupFileUnavailable = 14,
    kPromptWhenLocked = 15,
    kClockStartupPrompt = 16,
    kExpressPatronDescription = 19,
    kExpressPatronConfirmation = 20,
    kExpressPasswordReminderPrompt = 21,
    kPromptWhenBlockReserved = 29,
    kBlockPasswordPrompt = 30,
  };
  static constexpr int32_t kMaxPromptId = 30;
  static constexpr int kPromptCount = 20;
  // IDS_DEFAULT_LOGONID_PROMPT: the log-on prompt when the server gives none.
  static constexpr uint32_t kDefaultLogonIdPromptText = 60100;

  // Sets the defaults, then reads the cache file; a missing or damaged file
  // leaves every prompt empty and the record unloaded. None of the pointers
  // is owned; all outlive the record.
  CClientPrompts(RVServerLink* serverClient,
                 CClientAccessPeriods* accessPeriods,
                 CClientConfiguration* configuration);
  CClientPrompts(const CClientPrompts&) = delete;
  CClientPrompts& operator=(const CClientPrompts&) = delete;
  ~CClientPrompts() override;

  // Fetches the prompts when |expectedChecksum| (the configuration reply's
  // prompts checksum) differs from the stored one. The prompts, the checksum
  // and the file change only when the whole table was read. Failures are
  // logged, never raised.
  void LoadFromServer(uint32_t expectedChecksum);

  // True once the record was read from its file or saved.
  bool IsLoaded() const;
  uint32_t GetChecksum() const;

  // The prompts, with their variables filled in where the prompt has a
  // parser. |remaining| is the session's remaining time.
  CString GetWarningTimeLow(const COleDateTimeSpan& remaining) const;
  CString GetWarningTimeCritical(const COleDateTimeSpan& remaining) const;
  CString GetWarningEnteringExtendedMode() const;
  CString GetWarningExitingExtendedMode() const;
  // |capSeconds| bounds the time the prompt offers.
  CString GetPromptWhenFree(int32_t capSeconds) const;
  CString GetPromptWhenReserved(const CReservation& reservation) const;
  CString GetPromptWhenBlockReserved(const CReservation& reservation) const;
  CString GetPromptWhenDisabled() const;
  CString GetPromptWhenUnavailable() const;
  CString GetPromptWhenClosed() const;
  CString GetWarningUserInactivity() const;
  // Text 60100 when the server's prompt is empty.
  CString GetLogonIdPrompt() const;
  CString GetPasswordPrompt() const;
  CString GetClockStartupPrompt() const;
  CString GetExpressPatronDescription() const;
  CString GetBlockPasswordPrompt() const;

  // Whether the reserved prompt shows the patron's logon id as a word of its
  // own.
  bool IsPatronShownWhenReserved() const;

  // The checksum (UInt32), then the twenty prompts in the file's fixed
  // order. A read applies nothing unless the whole record was read.
  void Serialize(RVMemoryFile& archive, bool storing) override;

  // Writes the record, each prompt abbreviated, to the log at information
  // level under |label|.
  void Dump(const char* label) const;

  // |prompt| on one line of at most 32 characters (CR LF pairs become
  // blanks), with "..." when the prompt was longer than that.
  static CString Abbreviate(const CString& prompt);

  // True for the ids that name a prompt.
  static bool IsPromptId(int32_t id);

 private:
  using PromptArray = std::array<CString, kMaxPromptId + 1>;

  // A copy of prompt |id|, taken under the lock.
  CString GetPrompt(PromptId id) const;

  CClientAccessPeriods* mAccessPeriods;
  CClientConfiguration* mConfiguration;
  uint32_t mChecksum = 0;
  mutable CCriticalSection mLock;
  bool mLoaded = false;
  RVServerLink* mServerClient;
  // Indexed by prompt id; entries of ids that name no prompt stay empty.
  PromptArray mPrompts;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CCLIENTPROMPTS_H_
