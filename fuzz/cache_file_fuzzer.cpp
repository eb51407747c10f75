// Feeds arbitrary bytes to the loading of cache files: once as a whole cache
// file read back by RVArchive::LoadFromFile, once as the plain archive behind
// the digest (which random bytes would otherwise never get past), read by a
// reservation and by an ordered list of reservations. Loading must refuse
// anything malformed with an HXException and never crash, hang or allocate
// what a length word claims.
//
// The cache file is a memory file behind the file-system seam, so no input
// touches the disk; the path root is an empty temporary folder, so the cache
// key is the built-in one.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "client/ReservationRecord/CReservation.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVFileSystem.h"
#include "client/Utilities/RVMemoryFile.h"
#include "client/Utilities/RVSerializableOrderedList.h"
#include "fuzz/fuzz_root.h"
#include "library/hx/HXException.h"
#include "platform/base/path_root.h"

namespace {

// A list element as the scheduled reservations keep them.
class ReservationItem : public RVSerializableIndexedObject {
 public:
  void Serialize(RVMemoryFile& archive, bool storing) override {
    mReservation.Serialize(archive, storing);
  }
  bool IsGreaterThan(const RVSerializableIndexedObject& other) const override {
    return mReservation.mStartTime >
           static_cast<const ReservationItem&>(other).mReservation.mStartTime;
  }
  bool IsEqualTo(const RVSerializableIndexedObject& other) const override {
    return mReservation.mReservationId ==
           static_cast<const ReservationItem&>(other).mReservation.mReservationId;
  }

 private:
  CReservation mReservation;
};

constexpr char kCachePath[] = "/cache/com.halvex.ravelo.RVClientSessionData.bin";

// Serves the one cache path from a memory file; every other call goes to the
// real file system.
class MemoryFileSystem : public RVPassingFileSystem {
 public:
  MemoryFileSystem() : mMemoryFd(memfd_create("cache", MFD_CLOEXEC)) {
    if (mMemoryFd < 0) {
      perror("memfd_create");
      abort();
    }
  }

  bool SetContents(const uint8_t* data, size_t size) {
    if (ftruncate(mMemoryFd, 0) != 0) {
      return false;
    }
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(mMemoryFd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) {
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int Open(const char* path, int flags, mode_t mode) override {
    if (std::string(path) != kCachePath) {
      return Real().Open(path, flags, mode);
    }
    // A duplicate shares the offset: rewind it for the new reader.
    const int fd = fcntl(mMemoryFd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
      lseek(fd, 0, SEEK_SET);
    }
    return fd;
  }

 private:
  int mMemoryFd;
};

MemoryFileSystem* g_fileSystem = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseTemporaryRoot();
  g_fileSystem = new MemoryFileSystem;
  RVFileSystem::SetForTesting(g_fileSystem);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) {
    return 0;
  }
  if (g_fileSystem->SetContents(data, size)) {
    CReservation fromFile;
    RVArchive::LoadFromFile(kCachePath, fromFile);
  }

  const HXBlob plain(data, static_cast<uint32_t>(size));
  try {
    RVMemoryFile archive;
    archive.SetBuffer(plain);
    CReservation reservation;
    reservation.Serialize(archive, false);
  } catch (const HXException&) {
  }
  try {
    RVMemoryFile archive;
    archive.SetBuffer(plain);
    RVSerializableOrderedList<ReservationItem> list;
    list.Serialize(archive, false);
  } catch (const HXException&) {
  }
  return 0;
}
