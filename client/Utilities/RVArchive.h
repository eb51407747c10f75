// RVArchive: keeps a record in its encrypted cache file, under the cache key
// of the protocol settings (ProtocolKeys).
//
// SaveToFile serialises the record and replaces the file whole: on any
// failure it returns false and the previous file stays as it was, and it
// returns true only once the new file has reached the disk. LoadFromFile
// returns false for a missing, short, damaged or altered file; the record then
// keeps what its Serialize had read before the failure (nothing when the file
// itself was refused). A failed load is an information line
// "RVArchive::LoadFromFile - Error: %s" with the HXException's message; a
// failed save is the error line "RVArchive::SaveToFile - Error: %s", once per
// file and message until a save of that file succeeds (which is then told
// with an information line). Other exceptions pass on to the caller.
//
// Each file has one owner, which calls these while holding its own lock; the
// record of failures already logged is the only shared state, under a lock
// of its own taken last.

#ifndef RAVELO_CLIENT_UTILITIES_RVARCHIVE_H_
#define RAVELO_CLIENT_UTILITIES_RVARCHIVE_H_

#include <cstdint>

#include "client/Utilities/RVSerializableObject.h"
#include "library/mfc/CString.h"

class RVArchive {
 public:
  RVArchive() = delete;

  // |path| is a real path, as an RVCachePath gives it.
  static bool LoadFromFile(const CString& path, RVSerializableObject& record);
  static bool SaveToFile(const CString& path, RVSerializableObject& record);
  // How many saves failed on the calling thread so far: a caller whose
  // saves pass through layers that do not report them (the daemon's stop)
  // tells from it whether they all reached the disk.
  static uint64_t FailedSavesOnThisThread();
  // Removes the cache file |fileName| (a name, not a path); a missing file or
  // any other failure is ignored.
  static void DeleteFile(const CString& fileName);
  // Removes the cache file |fileName| (a name); true when it is gone, a file
  // that was missing included, false when it stays.
  static bool RemoveFile(const CString& fileName);
};

#endif  // RAVELO_CLIENT_UTILITIES_RVARCHIVE_H_
