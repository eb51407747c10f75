#include "client/Sessions/RVStateFolderMove.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/CTransactionList.h"
#include "client/Utilities/FileUtilities.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVFileSystem.h"
#include "client/Utilities/RVMemoryFile.h"
#include "client/Utilities/RVSerializableOrderedList.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "platform/base/path_root.h"

namespace {

using TransactionFile = RVSerializableOrderedList<CTransaction>;

// A cache file as it lies on disk: its two blobs (the digest and the cipher),
// copied without being read for meaning, so a move changes no byte the
// loader reads.
struct RawFile {
  HXBlob digest;
  HXBlob cipher;
  bool operator==(const RawFile& other) const {
    return digest == other.digest && cipher == other.cipher;
  }
};

std::string Path(const char* folder, const CString& fileName) {
  return platform::ResolvePath(std::string(folder) + "/" + kCacheFilePrefix + fileName.ToUtf8());
}

bool Exists(const CString& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The file's two blobs; nothing, with an error line, when it cannot be read.
std::optional<RawFile> ReadRaw(const CString& path) {
  try {
    RVFile file(path, RVFile::kRead);
    RawFile raw;
    file.ReadBlob(raw.digest);
    file.ReadBlob(raw.cipher);
    return raw;
  } catch (const HXException& e) {
    ReportError("RVStateFolderMove - Cannot read %s: %s", EscapeForLog(path.c_str()).c_str(),
                EscapeForLog(e.GetMessageText()).c_str());
    return std::nullopt;
  }
}

// Replaces the file at |path| whole (RVFile's kWrite: a new file, synced,
// renamed into place, the folder synced); false, with an error line, when
// any step fails, the file then as it was.
bool WriteRaw(const CString& path, const RawFile& raw) {
  try {
    RVFile file(path, RVFile::kWrite);
    file.WriteBlob(raw.digest);
    file.WriteBlob(raw.cipher);
    file.Close();
    return true;
  } catch (const HXException& e) {
    ReportError("RVStateFolderMove - Cannot write %s: %s", EscapeForLog(path.c_str()).c_str(),
                EscapeForLog(e.GetMessageText()).c_str());
    return false;
  }
}

// Removes |path| and syncs its folder, so that the removal outlives a power
// cut: a file back from the dead next to its copy would be taken again.
// A file already gone counts as removed. False, with an error line, when the
// file stays; a folder that cannot be synced is told and counts as done.
bool RemoveDurably(const CString& path) {
  RVFileSystem& fs = RVFileSystem::Get();
  if (fs.Unlink(path.c_str()) != 0 && errno != ENOENT) {
    ReportError("RVStateFolderMove - Cannot remove %s: %s", EscapeForLog(path.c_str()).c_str(),
                strerror(errno));
    return false;
  }
  const std::string text = path.ToUtf8();
  const std::string folder = text.substr(0, text.rfind('/'));
  const int fd =
      fs.Open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0 || fs.Fsync(fd) != 0) {
    ReportError("RVStateFolderMove - Cannot sync the folder %s: %s",
                EscapeForLog(folder.c_str()).c_str(), strerror(errno));
  }
  if (fd >= 0) {
    fs.Close(fd);
  }
  return true;
}

bool SameRecord(RVSerializableObject& a, RVSerializableObject& b) {
  RVMemoryFile first;
  RVMemoryFile second;
  a.Serialize(first, true);
  b.Serialize(second, true);
  return first.GetBuffer() == second.GetBuffer();
}

// Adds to the list at |listPath| every record of |records| it does not hold
// byte for byte, and saves it when one was added. False when the list
// cannot be read whole (a missing one is empty) or saved.
bool AddMissingRecords(const CString& listPath, const TransactionFile& records) {
  TransactionFile list;
  if (Exists(listPath) && !RVArchive::LoadFromFile(listPath, list)) {
    return false;
  }
  bool added = false;
  for (unsigned i = 0; i < records.GetCount(); ++i) {
    CTransaction& record = *records.GetAt(static_cast<int>(i));
    bool held = false;
    for (unsigned j = 0; j < list.GetCount() && !held; ++j) {
      held = SameRecord(*list.GetAt(static_cast<int>(j)), record);
    }
    if (!held) {
      list.Add(std::make_unique<CTransaction>(record));
      added = true;
    }
  }
  return !added || RVArchive::SaveToFile(listPath, list);
}

// Makes the new files hold what the old file |fileName| holds, both being
// present (the rule in the header). False when nothing may be removed.
bool MergeInto(const CString& fileName, const CString& oldPath, const CString& newPath) {
  if (fileName == CTransactionList::kFileName) {
    TransactionFile old;
    return RVArchive::LoadFromFile(oldPath, old) && AddMissingRecords(newPath, old);
  }
  if (fileName == CSessionHistorian::kCurrentSessionFileName) {
    CTransaction old;
    CTransaction current;
    if (!RVArchive::LoadFromFile(oldPath, old)) {
      return false;
    }
    if (RVArchive::LoadFromFile(newPath, current) && SameRecord(old, current)) {
      return true;
    }
    TransactionFile ends;
    ends.Add(std::make_unique<CTransaction>(old));
    return AddMissingRecords(RVStateFolderMove::NewPath(CTransactionList::kFileName), ends);
  }
  // The session data and the reservation list: the new file wins.
  return true;
}

// Takes out of the list at |listPath| every record of |records|, byte for
// byte; a list left empty is removed.
void RemoveRecords(const CString& listPath, const TransactionFile& records) {
  TransactionFile list;
  if (!RVArchive::LoadFromFile(listPath, list)) {
    return;
  }
  TransactionFile kept;
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    CTransaction& record = *list.GetAt(static_cast<int>(i));
    bool inRecords = false;
    for (unsigned j = 0; j < records.GetCount() && !inRecords; ++j) {
      inRecords = SameRecord(*records.GetAt(static_cast<int>(j)), record);
    }
    if (!inRecords) {
      kept.Add(std::make_unique<CTransaction>(record));
    }
  }
  if (kept.GetCount() == 0) {
    RemoveDurably(listPath);
  } else if (kept.GetCount() != list.GetCount()) {
    RVArchive::SaveToFile(listPath, kept);
  }
}

// The old file |fileName| could not be removed after a merge: takes what it
// holds out of the new files, so that it is held once, by the old file,
// which a later start merges again.
void TakeOut(const CString& fileName, const CString& oldPath, const CString& newPath) {
  if (fileName == CTransactionList::kFileName) {
    TransactionFile old;
    if (RVArchive::LoadFromFile(oldPath, old)) {
      RemoveRecords(newPath, old);
    }
  } else if (fileName == CSessionHistorian::kCurrentSessionFileName) {
    CTransaction old;
    CTransaction current;
    if (!RVArchive::LoadFromFile(oldPath, old)) {
      return;
    }
    TransactionFile ends;
    ends.Add(std::make_unique<CTransaction>(old));
    RemoveRecords(RVStateFolderMove::NewPath(CTransactionList::kFileName), ends);
    if (RVArchive::LoadFromFile(newPath, current) && SameRecord(old, current)) {
      RemoveDurably(newPath);
    }
  }
}

enum class Result { kNothing, kMoved, kMerged, kFailed };

Result MoveOne(const CString& fileName) {
  const CString oldPath = RVStateFolderMove::OldPath(fileName);
  const CString newPath = RVStateFolderMove::NewPath(fileName);
  if (!Exists(oldPath)) {
    return Result::kNothing;
  }
  if (!Exists(newPath)) {
    const std::optional<RawFile> raw = ReadRaw(oldPath);
    if (!raw || !WriteRaw(newPath, *raw)) {
      return Result::kFailed;
    }
    if (RemoveDurably(oldPath)) {
      return Result::kMoved;
    }
    // The old one stays the only copy: the next start moves it.
    RemoveDurably(newPath);
    return Result::kFailed;
  }
  if (!MergeInto(fileName, oldPath, newPath)) {
    ReportError("RVStateFolderMove - %s is left in the cache folder: it could not be merged.",
                EscapeForLog(fileName.c_str()).c_str());
    return Result::kFailed;
  }
  if (RemoveDurably(oldPath)) {
    return Result::kMerged;
  }
  // The old file stays: what it holds must then be in it alone, or the
  // engine could send an end from the new files that a later start takes
  // from the old one again.
  TakeOut(fileName, oldPath, newPath);
  return Result::kFailed;
}
}  // namespace

CString RVStateFolderMove::OldPath(const CString& fileName) {
  return CString::FromUtf8(Path(kDefaultCacheFolder, fileName));
}

CString RVStateFolderMove::NewPath(const CString& fileName) {
  return CString::FromUtf8(Path(kDefaultStateFolder, fileName));
}

RVStateFolderMove::Outcome RVStateFolderMove::MoveStateFiles() {
  Outcome outcome;
  if (GetConfiguredCacheFolder()) {
    return outcome;
  }
  // kStateFileNames lists the ends first, then the checkpoint.
  for (const char* name : kStateFileNames) {
    switch (MoveOne(CString(name))) {
      case Result::kNothing:
        break;
      case Result::kMoved:
        ++outcome.moved;
        break;
      case Result::kMerged:
        ++outcome.merged;
        break;
      case Result::kFailed:
        ++outcome.failed;
        break;
    }
  }
  return outcome;
}
