/*
 * Keeps the startup notice in step with the server and with a cache file. The constructor reads
 * the cache through RVArchive, which reads the fields through Serialize. LoadFromServer clears the
 * record, returns early when the checksum already matches, or fetches and decodes the reply; each
 * change is saved through Serialize again and logged by Dump. The checksum is what ties the record
 * to the configuration reply, so it is stored only together with the fields it describes.
 */
#include "client/Configuration/CStartupNoticeConfiguration.h"

#include "client/Comms/RVServerLink.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/mfc/CSingleLock.h"

namespace {

constexpr char kEqualsLine[] = "===========================================================";
constexpr char kHyphenLine[] = "-----------------------------------------------------------";

// A null String field reads as the empty text.
CString NextText(HXComDecodePacket& reply) {
  CString text;
  reply.DecodeString(&text);
  return text;
}

}  // namespace

CStartupNoticeConfiguration::CStartupNoticeConfiguration(RVServerLink* serverClient)
    : mServerClient(serverClient) {
  RVArchive::LoadFromFile(RVCachePath(kClientStartupNoticeFileName), *this);
}

CStartupNoticeConfiguration::~CStartupNoticeConfiguration() = default;

void CStartupNoticeConfiguration::LoadFromServer(uint32_t expectedChecksum) {
  HXTraceScope trace("CStartupNoticeConfiguration::LoadFromServer", 0, kCategoryApplication);
  try {
    // A checksum of 0 clears every field and stores 0 itself, so any later nonzero checksum
    // differs and leads to a fetch.
    if (expectedChecksum == 0) {
      CSingleLock lock(&mLock, true);
      mChecksum = 0;
      mNoticeId = 0;
      mNoticeText.Empty();
      mNoticeName.Empty();
      mOkButtonText.Empty();
      mCancelButtonText.Empty();
      mCaption.Empty();
      SaveToFile();
      Dump("Cleared by RVServer");
      return;
    }
    {
      // Scoped so that only the comparison is locked; the reply is then decoded without the lock
      // and applied under a second one.
      CSingleLock lock(&mLock, true);
      if (expectedChecksum == mChecksum) {
        ReportInfo("Startup Notice - Load not required (CRCs match)");
        return;
      }
    }

    RVServerLink::ReplyPacket reply = mServerClient->GetStartupNotice();
    int32_t status = 0;
    // A null status says nothing about success: it is handled as a refusal,
    // which leaves the notice as it was.
    const bool statusIsNull = reply->DecodeInteger32(&status);
    if (statusIsNull || status != 0) {
      // On a refusal the next field is read as the error text for the log, and nothing stored
      // changes.
      const CString error = NextText(*reply);
      ReportError("CStartupNoticeConfiguration::LoadFromServer - Error: '%s'",
                  EscapeForLog(error).c_str());
      return;
    }

    // All six fields are read before any is stored, so a short or mistyped
    // reply changes nothing.
    const CString caption = NextText(*reply);
    const CString noticeText = NextText(*reply);
    const CString okButtonText = NextText(*reply);
    const CString cancelButtonText = NextText(*reply);
    int32_t noticeId = 0;
    // The reply's order (caption, text, buttons, id, name) differs from the cache file's order in
    // Serialize; each must match its own format.
    reply->DecodeInteger32(&noticeId);
    const CString noticeName = NextText(*reply);

    CSingleLock lock(&mLock, true);
    mCaption = caption;
    mNoticeText = noticeText;
    mOkButtonText = okButtonText;
    mCancelButtonText = cancelButtonText;
    mNoticeId = noticeId;
    mNoticeName = noticeName;
    // The checksum is stored under the same lock as the fields, so a reader never sees the new
    // checksum beside old text.
    mChecksum = expectedChecksum;
    // Saved and dumped while the lock is still held; Serialize and Dump take the same lock again,
    // which the recursive lock allows.
    SaveToFile();
    Dump("Loaded from RVServer");
  } catch (const HXException& e) {
    ReportError("CStartupNoticeConfiguration::LoadFromServer - HXException: %s",
                EscapeForLog(e.GetMessageText()).c_str());
  } catch (...) {
    ReportError("CStartupNoticeConfiguration::LoadFromServer - General exception");
  }
}

bool CStartupNoticeConfiguration::IsLoaded() const {
  CSingleLock lock(&mLock, true);
  return mLoaded;
}

CString CStartupNoticeConfiguration::GetCaption() const {
  CSingleLock lock(&mLock, true);
  return mCaption;
}

CString CStartupNoticeConfiguration::GetNoticeText() const {
  CSingleLock lock(&mLock, true);
  return mNoticeText;
}

CString CStartupNoticeConfiguration::GetOkButtonText() const {
  CSingleLock lock(&mLock, true);
  return mOkButtonText;
}

CString CStartupNoticeConfiguration::GetCancelButtonText() const {
  CSingleLock lock(&mLock, true);
  return mCancelButtonText;
}

void CStartupNoticeConfiguration::Serialize(RVMemoryFile& archive, bool storing) {
  HXTraceScope trace("CStartupNoticeConfiguration::Serialize", 0, kCategoryApplication);
  CSingleLock lock(&mLock, true);
  if (storing) {
    archive.WriteUInt32(mChecksum);
    archive.WriteString(mNoticeText);
    archive.WriteInt32(mNoticeId);
    archive.WriteString(mNoticeName);
    archive.WriteString(mOkButtonText);
    archive.WriteString(mCancelButtonText);
    archive.WriteString(mCaption);
    // Writing counts as loading, so a record that was cleared or fetched before any cache file was
    // read still reports loaded once it is written.
    mLoaded = true;
    return;
  }

  // Read whole or not at all: a file of another layout must not leave a
  // notice made of two versions.
  uint32_t checksum = 0;
  CString noticeText;
  int32_t noticeId = 0;
  CString noticeName;
  CString okButtonText;
  CString cancelButtonText;
  CString caption;
  // The read order must match the write order above item by item; a change to one needs the same
  // change to the other.
  archive.ReadUInt32(checksum);
  archive.ReadString(noticeText);
  archive.ReadInt32(noticeId);
  archive.ReadString(noticeName);
  archive.ReadString(okButtonText);
  archive.ReadString(cancelButtonText);
  archive.ReadString(caption);
  mChecksum = checksum;
  mNoticeText = noticeText;
  mNoticeId = noticeId;
  mNoticeName = noticeName;
  mOkButtonText = okButtonText;
  mCancelButtonText = cancelButtonText;
  mCaption = caption;
  mLoaded = true;
  Dump("Loaded from file");
}

void CStartupNoticeConfiguration::Dump(const char* label) const {
  CSingleLock lock(&mLock, true);
  // The log shows at most the first 32 characters, with CR LF pairs turned into blanks, followed
  // by "..." even when the text is shorter.
  CString preview = mNoticeText.Left(32);
  preview.Replace("\r\n", " ");
  preview += "...";

  ReportInfo("%s", kEqualsLine);
  ReportInfo("Startup Notice - %s", label);
  ReportInfo("%s", kHyphenLine);
  ReportInfo("Startup Notice Caption : '%s'", EscapeForLog(mCaption).c_str());
  ReportInfo("Startup Notice         : '%s'", EscapeForLog(preview).c_str());
  ReportInfo("Startup Notice ID      :  %d", mNoticeId);
  ReportInfo("Startup Notice Name    : '%s'", EscapeForLog(mNoticeName).c_str());
  ReportInfo("OK Button Text         : '%s'", EscapeForLog(mOkButtonText).c_str());
  ReportInfo("Cancel Button Text     : '%s'", EscapeForLog(mCancelButtonText).c_str());
  ReportInfo("%s", kEqualsLine);
}

void CStartupNoticeConfiguration::SaveToFile() {
  RVArchive::SaveToFile(RVCachePath(kClientStartupNoticeFileName), *this);
}
