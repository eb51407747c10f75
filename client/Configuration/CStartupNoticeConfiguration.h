// CStartupNoticeConfiguration: the notice the Ravelo server wants shown before
// anyone logs on to this computer (caption, text and two button captions),
// which the authorization plug-in fetches through the daemon's message port.
//
// Refreshed from the server's "getstartupnotice" reply when the checksum in
// the configuration reply changes; a checksum of 0 means the server has no
// notice, and the record then empties itself without asking. Kept in the
// cache file "RVClientStartupNotice.bin", read back when the record is made.
//
// Owned by CConfiguration, which makes the one instance and keeps it for the
// life of the process. LoadFromServer runs on the thread that refreshes the
// configuration, the getters on the main thread; a recursive lock guards
// every field, and the server request itself runs outside it.

#ifndef RAVELO_CLIENT_CONFIGURATION_CSTARTUPNOTICECONFIGURATION_H_
#define RAVELO_CLIENT_CONFIGURATION_CSTARTUPNOTICECONFIGURATION_H_

#include <cstdint>

#include "client/Utilities/RVSerializableObject.h"
#include "library/mfc/CCriticalSection.h"
#include "library/mfc/CString.h"

class RVServerLink;
class RVMemoryFile;

class CStartupNoticeConfiguration : public RVSerializableObject {
 public:
  // Sets the defaults, then reads the cache file; a missing or damaged file
  // leaves the record empty and unloaded. |serverClient| is not owned.
  explicit CStartupNoticeConfiguration(RVServerLink* serverClient);
  CStartupNoticeConfiguration(const CStartupNoticeConfiguration&) = delete;
  CStartupNoticeConfiguration& operator=(const CStartupNoticeConfiguration&) = delete;
  ~CStartupNoticeConfiguration() override;

  // Brings the notice in line with |expectedChecksum|, the configuration
  // reply's startup-notice checksum: 0 empties the record and saves it, the
  // stored checksum changes nothing, any other asks the server. Failures are
  // logged and leave the record as it was; nothing is raised.
  void LoadFromServer(uint32_t expectedChecksum);

  // True once the record was read from its file or saved.
  bool IsLoaded() const;

  // Copies, taken under the lock.
  CString GetCaption() const;
  CString GetNoticeText() const;
  CString GetOkButtonText() const;
  CString GetCancelButtonText() const;

  // The cache file's 7 items: checksum, notice text, notice id, notice name,
  // OK and cancel button texts, caption. A read applies nothing unless all
  // seven were read.
  void Serialize(RVMemoryFile& archive, bool storing) override;

  // Writes the record to the log at information level under |label|.
  void Dump(const char* label) const;

 private:
  void SaveToFile();

  uint32_t mChecksum = 0;
  mutable CCriticalSection mLock;
  RVServerLink* mServerClient;
  bool mLoaded = false;
  CString mNoticeText;
  int32_t mNoticeId = 0;
  CString mNoticeName;
  CString mOkButtonText;
  CString mCancelButtonText;
  CString mCaption;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CSTARTUPNOTICECONFIGURATION_H_
