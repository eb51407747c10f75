/*
 * Supplies the real file system as a stateless forwarder to the POSIX calls, and lets a test swap
 * in another through an atomic pointer that Get reads on every call.
 */
#include "client/Utilities/RVFileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace {

class PosixFileSystem final : public RVFileSystem {
 public:
  // |mode| is always passed; open ignores it unless the flags create a file.
  int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  ssize_t Read(int fd, void* buffer, size_t count) override { return ::read(fd, buffer, count); }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return ::write(fd, buffer, count);
  }
  int Fstat(int fd, struct stat* info) override { return ::fstat(fd, info); }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Close(int fd) override { return ::close(fd); }
  int Rename(const char* from, const char* to) override { return ::rename(from, to); }
  int Unlink(const char* path) override { return ::unlink(path); }
};

// Null means the real one; the release store and acquire load make a double built before
// SetForTesting fully visible to threads that then call Get.
std::atomic<RVFileSystem*> g_installed{nullptr};

}  // namespace

RVFileSystem::~RVFileSystem() = default;

RVFileSystem& RVFileSystem::Real() {
  // Never destroyed: threads may still save while the process exits.
  static RVFileSystem* const real = new PosixFileSystem;
  return *real;
}

RVFileSystem& RVFileSystem::Get() {
  RVFileSystem* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : Real();
}

void RVFileSystem::SetForTesting(RVFileSystem* fileSystem) {
  g_installed.store(fileSystem, std::memory_order_release);
}
