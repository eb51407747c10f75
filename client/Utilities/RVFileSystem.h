// RVFileSystem: the file-system calls of the cache files (open, read, write,
// fstat, fsync, close, rename, unlink), behind one seam, so that tests can make
// any single step fail as a full disk or a failing device would, and check
// that a save never leaves a damaged file behind.
//
// Each call behaves as the system call of the same name: it returns what that
// returns and sets errno on failure.
//
// Get() returns the installed file system: the real one unless a test has
// installed another with SetForTesting, which it does before starting threads
// and undoes after they end. The real one keeps no state; any thread may call.

#ifndef RAVELO_CLIENT_UTILITIES_RVFILESYSTEM_H_
#define RAVELO_CLIENT_UTILITIES_RVFILESYSTEM_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

class RVFileSystem {
 public:
  virtual ~RVFileSystem();

  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t Read(int fd, void* buffer, size_t count) = 0;
  virtual ssize_t Write(int fd, const void* buffer, size_t count) = 0;
  virtual int Fstat(int fd, struct stat* info) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Unlink(const char* path) = 0;

  // The installed file system. Never null.
  static RVFileSystem& Get();
  // The operating system's own calls, for test doubles that pass most calls
  // on.
  static RVFileSystem& Real();
  // Installs |fileSystem| (not owned); null puts the real one back. Tests
  // only.
  static void SetForTesting(RVFileSystem* fileSystem);
};

// A file system that passes every call on to the real one: the base of test
// doubles that watch, hold or replace only some calls and override just
// those. Keeps no state of its own; any thread may call.
class RVPassingFileSystem : public RVFileSystem {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    return Real().Open(path, flags, mode);
  }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    return Real().Read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return Real().Write(fd, buffer, count);
  }
  int Fstat(int fd, struct stat* info) override { return Real().Fstat(fd, info); }
  int Fsync(int fd) override { return Real().Fsync(fd); }
  int Close(int fd) override { return Real().Close(fd); }
  int Rename(const char* from, const char* to) override { return Real().Rename(from, to); }
  int Unlink(const char* path) override { return Real().Unlink(path); }
};

#endif  // RAVELO_CLIENT_UTILITIES_RVFILESYSTEM_H_
