#include "client/Utilities/RVArchive.h"

#include <errno.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "client/Utilities/FileUtilities.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVEncryptedFile.h"
#include "client/Utilities/RVFileSystem.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/ProtocolKeys.h"

namespace {

// The save failures already logged, as (file, message) pairs: a save that
// fails again the same way is not logged again, so that a cache folder that
// cannot be written does not fill the log; a save of the file that succeeds
// forgets its failures.
class SaveFailures {
 public:
  static SaveFailures& Get() {
    // Never destroyed: any thread may save while the process exits.
    static SaveFailures* failures = new SaveFailures;
    return *failures;
  }

  // True the first time |message| is seen for |path| since its last success.
  bool IsNew(const std::string& path, const std::string& message) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLogged.emplace(path, message).second;
  }

  // True when |path| had failures logged, which are now forgotten.
  bool Forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto first = mLogged.lower_bound({path, std::string()});
    auto last = first;
    while (last != mLogged.end() && last->first == path) {
      ++last;
    }
    const bool had = first != last;
    mLogged.erase(first, last);
    return had;
  }

 private:
  std::mutex mMutex;
  std::set<std::pair<std::string, std::string>> mLogged;
};

thread_local uint64_t tFailedSaves = 0;

}  // namespace

uint64_t RVArchive::FailedSavesOnThisThread() {
  return tFailedSaves;
}

bool RVArchive::LoadFromFile(const CString& path, RVSerializableObject& record) {
  try {
    RVMemoryFile archive;
    {
      RVEncryptedFile file(path, RVFile::kRead, ProtocolKeys::Get().cacheKey.data());
      HXBlob plain;
      file.Read(plain);
      archive.SetBuffer(std::move(plain));
    }
    // Bytes after the record's last field are left unread.
    record.Serialize(archive, false);
    return true;
  } catch (const HXException& e) {
    ReportInfo("RVArchive::LoadFromFile - Error: %s", EscapeForLog(e.GetMessageText()).c_str());
    return false;
  }
}

bool RVArchive::SaveToFile(const CString& path, RVSerializableObject& record) {
  try {
    RVMemoryFile archive;
    record.Serialize(archive, true);
    RVEncryptedFile file(path, RVFile::kWrite, ProtocolKeys::Get().cacheKey.data());
    file.Write(archive.GetBuffer());
    file.Close();
    if (SaveFailures::Get().Forget(path.ToUtf8())) {
      ReportInfo("RVArchive::SaveToFile - Saved %s again.", EscapeForLog(path.c_str()).c_str());
    }
    return true;
  } catch (const HXException& e) {
    // An error, not information: the record is not kept, and what a crash
    // or a stand-alone start needs is lost.
    ++tFailedSaves;
    if (SaveFailures::Get().IsNew(path.ToUtf8(), e.GetMessageText())) {
      ReportError("RVArchive::SaveToFile - Error: %s", EscapeForLog(e.GetMessageText()).c_str());
    }
    return false;
  }
}

void RVArchive::DeleteFile(const CString& fileName) {
  try {
    RVFile::Remove(GetCachePath(fileName));
  } catch (const HXException&) {
    // Deleting is tidying up: a file that is already gone is the wanted end.
  }
}

bool RVArchive::RemoveFile(const CString& fileName) {
  const CString path = GetCachePath(fileName);
  // No such file, or no folder for it to be in: there is no copy either way.
  return RVFileSystem::Get().Unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR;
}
