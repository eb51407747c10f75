/*
 * Holds the server's log-on and notice prompts in an array indexed by prompt id. The array is
 * filled from the cache file when the record is made, or from the server's prompts table when the
 * expected checksum differs from the stored one. LoadFromServer compares checksums under the lock,
 * fetches the table outside it, then under the lock rebuilds a copy, saves it and dumps it.
 * Serialize writes or reads the checksum followed by the twenty texts in kArchiveOrder. Getters
 * take the lock and either copy a prompt or pass it through that prompt's parser, which fills its
 * variables from the configuration, the access periods or a reservation.
 */
#include "client/Configuration/CClientPrompts.h"

#include <memory>

#include "client/Comms/RVServerLink.h"
#include "client/Configuration/CComputerBlockReservedPromptParser.h"
#include "client/Configuration/CComputerFreePromptParser.h"
#include "client/Configuration/CComputerReservedPromptParser.h"
#include "client/Configuration/CExtendedModePromptParser.h"
#include "client/Configuration/CTimeCriticalPromptParser.h"
#include "client/Configuration/CTimeLowPromptParser.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"
#include "library/mfc/CSingleLock.h"

namespace {

constexpr char kEqualsLine[] = "===========================================================";
constexpr char kHyphenLine[] = "-----------------------------------------------------------";
// Abbreviate keeps this many characters, so a 40-character prompt is logged as its first 32
// characters followed by "...".
constexpr int kAbbreviatedLength = 32;

// The order of the prompts in the cache file.
constexpr CClientPrompts::PromptId kArchiveOrder[CClientPrompts::kPromptCount] = {
    CClientPrompts::kExpressPasswordReminderPrompt,
    CClientPrompts::kExpressPatronDescription,
    CClientPrompts::kExpressPatronConfirmation,
    CClientPrompts::kClockStartupPrompt,
    CClientPrompts::kWarningEnteringExtendedMode,
    CClientPrompts::kWarningExitingExtendedMode,
    CClientPrompts::kWarningTimeCritical,
    CClientPrompts::kWarningTimeLow,
    CClientPrompts::kWarningUserInactivity,
    CClientPrompts::kPasswordPrompt,
    CClientPrompts::kLogonIdPrompt,
    CClientPrompts::kPromptWhenClosed,
    CClientPrompts::kPromptWhenFree,
    CClientPrompts::kPromptWhenDisabled,
    CClientPrompts::kPromptWhenLocked,
    CClientPrompts::kPromptWhenReserved,
    CClientPrompts::kPromptWhenUnavailable,
    CClientPrompts::kErrorStartupFileUnavailable,
    CClientPrompts::kPromptWhenBlockReserved,
    CClientPrompts::kBlockPasswordPrompt,
};

// The order of the prompts in the dump, each with its label.
struct DumpLine {
  CClientPrompts::PromptId id;
  const char* label;
};
// This differs from kArchiveOrder: the password and log-on prompts come after the session-state
// prompts here. Each table must list all twenty ids, so a new prompt needs an entry in both
// tables, the enum and kPromptCount.
constexpr DumpLine kDumpOrder[CClientPrompts::kPromptCount] = {
    {CClientPrompts::kExpressPasswordReminderPrompt, "Express Password Reminder Prompt"},
    {CClientPrompts::kExpressPatronDescription, "Express Patron Description"},
    {CClientPrompts::kExpressPatronConfirmation, "Express Patron Confirmation"},
    {CClientPrompts::kClockStartupPrompt, "Clock Startup Prompt"},
    {CClientPrompts::kWarningEnteringExtendedMode, "Warning Entering Extended Mode"},
    {CClientPrompts::kWarningExitingExtendedMode, "Warning Exiting Extended Mode"},
    {CClientPrompts::kWarningTimeCritical, "Warning Time Critical"},
    {CClientPrompts::kWarningTimeLow, "Warning Time Low"},
    {CClientPrompts::kWarningUserInactivity, "Warning User Inactivity"},
    {CClientPrompts::kPromptWhenClosed, "Prompt When Closed"},
    {CClientPrompts::kPromptWhenFree, "Prompt When Free"},
    {CClientPrompts::kPromptWhenDisabled, "Prompt When Disabled"},
    {CClientPrompts::kPromptWhenLocked, "Prompt When Locked"},
    {CClientPrompts::kPromptWhenReserved, "Prompt When Reserved"},
    {CClientPrompts::kPromptWhenUnavailable, "Prompt When Unavailable"},
    {CClientPrompts::kPasswordPrompt, "Password Prompt"},
    {CClientPrompts::kLogonIdPrompt, "Logon ID Prompt"},
    {CClientPrompts::kErrorStartupFileUnavailable, "Error Startup File Unavailable"},
    {CClientPrompts::kPromptWhenBlockReserved, "Prompt When Block Reserved"},
    {CClientPrompts::kBlockPasswordPrompt, "Block Password Prompt"},
};

// The parser writes the filled-in text into |text|; |prompt| itself is not changed.
CString Parsed(CPromptParser& parser, const CString& prompt) {
  CString text;
  parser.Parse(text, prompt);
  return text;
}

}  // namespace

CClientPrompts::CClientPrompts(RVServerLink* serverClient,
                               CClientAccessPeriods* accessPeriods,
                               CClientConfiguration* configuration)
    : mAccessPeriods(accessPeriods), mConfiguration(configuration), mServerClient(serverClient) {
  // LoadFromFile calls Serialize with storing false. mChecksum and mLoaded keep their member
  // defaults until that read succeeds.
  RVArchive::LoadFromFile(RVCachePath(kClientPromptsFileName), *this);
}

CClientPrompts::~CClientPrompts() = default;

// Scans the twenty known ids: 11 and 31 give false, 29 gives true. Every id that passes is at most
// 30, so it is a valid index into the 31-entry array.
bool CClientPrompts::IsPromptId(int32_t id) {
  for (PromptId known : kArchiveOrder) {
    if (known == id) {
      return true;
    }
  }
  return false;
}

void CClientPrompts::LoadFromServer(uint32_t expectedChecksum) {
  HXTraceScope trace("CClientPrompts::LoadFromServer", 0, kCategoryApplication);
  try {
    {
      CSingleLock lock(&mLock, true);
      // When the checksums are equal, no request is made and nothing changes.
      if (expectedChecksum == mChecksum) {
        ReportInfo("Client Prompts - Load not required (CRCs match)");
        return;
      }
    }

    // The request runs without the lock, so getters on other threads are not held up by the
    // network exchange. The unique_ptr frees the table on every path, exceptions included.
    const std::unique_ptr<HXComTable> table = mServerClient->GetClientPrompts();

    CSingleLock lock(&mLock, true);
    // The rows go into a copy that replaces the prompts only once the whole
    // table was read: a malformed table must not leave a mixture of old and
    // new texts behind a checksum that no longer matches either.
    PromptArray prompts = mPrompts;
    while (table->GetRow()) {
      // Rows with ids that name no prompt (for example 11) are skipped. When an id appears twice,
      // the last row wins. A prompt the table leaves out keeps its old text, because the copy
      // starts from mPrompts.
      const int32_t id = table->ColumnByName("prompt_id")->AsInteger32();
      const CString text = table->ColumnByName("prompt")->AsString();
      if (IsPromptId(id)) {
        prompts[id] = text;
      }
    }
    mPrompts = prompts;
    // The checksum changes together with the prompts, so a later call with the same checksum skips
    // the request.
    mChecksum = expectedChecksum;
    // SaveToFile calls Serialize with storing true, which takes mLock again; this works only
    // because the lock is recursive. The call also sets mLoaded.
    RVArchive::SaveToFile(RVCachePath(kClientPromptsFileName), *this);
    Dump("Loaded from RVServer");
  } catch (const HXException& e) {
    ReportError("CClientPrompts::LoadFromServer - HXException: %s",
                EscapeForLog(e.GetMessageText()).c_str());
  } catch (...) {
    ReportError("CClientPrompts::LoadFromServer - General exception");
  }
}

bool CClientPrompts::IsLoaded() const {
  CSingleLock lock(&mLock, true);
  return mLoaded;
}

uint32_t CClientPrompts::GetChecksum() const {
  CSingleLock lock(&mLock, true);
  return mChecksum;
}

// The enum type limits callers to known ids, so the index stays within 1 to 30.
CString CClientPrompts::GetPrompt(PromptId id) const {
  CSingleLock lock(&mLock, true);
  return mPrompts[id];
}

CString CClientPrompts::GetWarningTimeLow(const COleDateTimeSpan& remaining) const {
  CSingleLock lock(&mLock, true);
  // The parser is built and run while this lock is held; parsers take the configuration's and
  // access periods' locks only after it.
  CTimeLowPromptParser parser(mConfiguration, remaining);
  return Parsed(parser, mPrompts[kWarningTimeLow]);
}

CString CClientPrompts::GetWarningTimeCritical(const COleDateTimeSpan& remaining) const {
  CSingleLock lock(&mLock, true);
  CTimeCriticalPromptParser parser(mConfiguration, remaining);
  return Parsed(parser, mPrompts[kWarningTimeCritical]);
}

CString CClientPrompts::GetWarningEnteringExtendedMode() const {
  CSingleLock lock(&mLock, true);
  CExtendedModePromptParser parser(mConfiguration);
  return Parsed(parser, mPrompts[kWarningEnteringExtendedMode]);
}

CString CClientPrompts::GetWarningExitingExtendedMode() const {
  CSingleLock lock(&mLock, true);
  CExtendedModePromptParser parser(mConfiguration);
  return Parsed(parser, mPrompts[kWarningExitingExtendedMode]);
}

CString CClientPrompts::GetPromptWhenFree(int32_t capSeconds) const {
  CSingleLock lock(&mLock, true);
  // |capSeconds| goes to the parser together with the access periods and the configuration.
  CComputerFreePromptParser parser(mAccessPeriods, mConfiguration, capSeconds);
  return Parsed(parser, mPrompts[kPromptWhenFree]);
}

CString CClientPrompts::GetPromptWhenReserved(const CReservation& reservation) const {
  CSingleLock lock(&mLock, true);
  CComputerReservedPromptParser parser(&reservation);
  return Parsed(parser, mPrompts[kPromptWhenReserved]);
}

CString CClientPrompts::GetPromptWhenBlockReserved(const CReservation& reservation) const {
  CSingleLock lock(&mLock, true);
  CComputerBlockReservedPromptParser parser(&reservation);
  return Parsed(parser, mPrompts[kPromptWhenBlockReserved]);
}

CString CClientPrompts::GetPromptWhenDisabled() const {
  return GetPrompt(kPromptWhenDisabled);
}

CString CClientPrompts::GetPromptWhenUnavailable() const {
  return GetPrompt(kPromptWhenUnavailable);
}

CString CClientPrompts::GetPromptWhenClosed() const {
  return GetPrompt(kPromptWhenClosed);
}

CString CClientPrompts::GetWarningUserInactivity() const {
  return GetPrompt(kWarningUserInactivity);
}

// Until the server sends a non-empty log-on prompt (for example before any load, or after a
// damaged file), the resource text is used.
CString CClientPrompts::GetLogonIdPrompt() const {
  const CString prompt = GetPrompt(kLogonIdPrompt);
  if (prompt.IsEmpty()) {
    return LoadString(kDefaultLogonIdPromptText);
  }
  return prompt;
}

CString CClientPrompts::GetPasswordPrompt() const {
  return GetPrompt(kPasswordPrompt);
}

CString CClientPrompts::GetClockStartupPrompt() const {
  return GetPrompt(kClockStartupPrompt);
}

CString CClientPrompts::GetExpressPatronDescription() const {
  return GetPrompt(kExpressPatronDescription);
}

CString CClientPrompts::GetBlockPasswordPrompt() const {
  return GetPrompt(kBlockPasswordPrompt);
}

bool CClientPrompts::IsPatronShownWhenReserved() const {
  CSingleLock lock(&mLock, true);
  // The empty reservation only gives the parser something to hold; the answer comes from the
  // prompt text alone.
  const CReservation nobody;
  CComputerReservedPromptParser parser(&nobody);
  return parser.IsPatronShown(mPrompts[kPromptWhenReserved]);
}

void CClientPrompts::Serialize(RVMemoryFile& archive, bool storing) {
  HXTraceScope trace("CClientPrompts::Serialize", 0, kCategoryApplication);
  CSingleLock lock(&mLock, true);
  if (storing) {
    archive.WriteUInt32(mChecksum);
    for (PromptId id : kArchiveOrder) {
      archive.WriteString(mPrompts[id]);
    }
    // Saving also marks the record loaded, so a record filled from the server counts as loaded
    // even when no file was ever read.
    mLoaded = true;
    return;
  }

  // Read whole or not at all, so a file of another layout cannot leave a
  // mixture of texts.
  uint32_t checksum = 0;
  // A fresh array: every id missing from kArchiveOrder stays empty, and nothing from the current
  // prompts carries over.
  PromptArray prompts;
  archive.ReadUInt32(checksum);
  for (PromptId id : kArchiveOrder) {
    archive.ReadString(prompts[id]);
  }
  // The read values replace the fields only after the checksum and all twenty strings have been
  // read.
  mChecksum = checksum;
  mPrompts = prompts;
  mLoaded = true;
  Dump("Loaded from file");
}

void CClientPrompts::Dump(const char* label) const {
  // Callers such as LoadFromServer and Serialize already hold the lock; taking it again is allowed
  // because it is recursive.
  CSingleLock lock(&mLock, true);
  ReportInfo("%s", kEqualsLine);
  ReportInfo("Client Prompts (abbreviated) - %s", label);
  ReportInfo("%s", kHyphenLine);
  for (const DumpLine& line : kDumpOrder) {
    // The labels are padded to 33 columns so the colons line up. The longest label, "Express
    // Password Reminder Prompt", has 32 characters.
    ReportInfo("%-33s: '%s'", line.label, EscapeForLog(Abbreviate(mPrompts[line.id])).c_str());
  }
  ReportInfo("%s", kEqualsLine);
}

// CR LF pairs become blanks before the cut, but the "..." test uses the original length. A
// 33-character prompt with one CR LF becomes 32 characters on one line, all of them kept, and
// still gets "..." because 33 is greater than 32.
CString CClientPrompts::Abbreviate(const CString& prompt) {
  CString oneLine = prompt;
  oneLine.Replace("\r\n", " ");
  CString text = oneLine.Left(kAbbreviatedLength);
  if (prompt.GetLength() > kAbbreviatedLength) {
    text += "...";
  }
  return text;
}
