// A file system for tests that passes every call to the real one, records
// what it was asked, and fails chosen steps the way a full disk, a failing
// device or a process cut short would.

#ifndef RAVELO_TESTS_CLIENT_UTILITIES_FAULT_FILE_SYSTEM_H_
#define RAVELO_TESTS_CLIENT_UTILITIES_FAULT_FILE_SYSTEM_H_

#include <cerrno>
#include <string>
#include <vector>

#include "client/Utilities/RVFileSystem.h"

namespace ravelo_test {

class FaultFileSystem : public RVFileSystem {
 public:
  struct Call {
    std::string op;    // "open", "read", "write", "fstat", "fsync", "close", "rename", "unlink"
    std::string path;  // open, rename (the source), unlink
    int flags = 0;     // open
    mode_t mode = 0;   // open
  };

  FaultFileSystem() { RVFileSystem::SetForTesting(this); }
  ~FaultFileSystem() override { RVFileSystem::SetForTesting(nullptr); }
  FaultFileSystem(const FaultFileSystem&) = delete;
  FaultFileSystem& operator=(const FaultFileSystem&) = delete;

  // The |occurrence|th call (from 1) of |op| fails with |error| and does
  // nothing.
  void FailAt(const std::string& op, int occurrence, int error) {
    fail_op_ = op;
    fail_occurrence_ = occurrence;
    fail_error_ = error;
  }
  // From the |index|th call (from 0, counting every operation) on, nothing
  // reaches the disk any more: as if the process had died there.
  void StopAt(int index) { stop_at_ = index; }
  // A short write: every write passes at most |bytes| bytes.
  void LimitWrites(size_t bytes) { write_limit_ = bytes; }

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> ops() const {
    std::vector<std::string> result;
    for (const Call& call : calls_)
      result.push_back(call.op);
    return result;
  }

  int Open(const char* path, int flags, mode_t mode) override {
    if (Fails("open", path, flags, mode))
      return -1;
    return Real().Open(path, flags, mode);
  }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    if (Fails("read"))
      return -1;
    return Real().Read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (Fails("write"))
      return -1;
    return Real().Write(fd, buffer, count < write_limit_ ? count : write_limit_);
  }
  int Fstat(int fd, struct stat* info) override {
    if (Fails("fstat"))
      return -1;
    return Real().Fstat(fd, info);
  }
  int Fsync(int fd) override {
    if (Fails("fsync"))
      return -1;
    return Real().Fsync(fd);
  }
  int Close(int fd) override {
    // The descriptor is released even when close reports an error, as on
    // Linux; a stopped process releases it too.
    const bool fails = Fails("close");
    const int result = Real().Close(fd);
    if (fails) {
      return -1;
    }
    return result;
  }
  int Rename(const char* from, const char* to) override {
    if (Fails("rename", from))
      return -1;
    return Real().Rename(from, to);
  }
  int Unlink(const char* path) override {
    if (Fails("unlink", path))
      return -1;
    return Real().Unlink(path);
  }

 private:
  bool Fails(const char* op, const char* path = "", int flags = 0, mode_t mode = 0) {
    const int index = static_cast<int>(calls_.size());
    calls_.push_back(Call{op, path ? path : "", flags, mode});
    if (stop_at_ >= 0 && index >= stop_at_) {
      errno = EIO;
      return true;
    }
    if (fail_op_ == op && ++seen_ == fail_occurrence_) {
      errno = fail_error_;
      return true;
    }
    return false;
  }

  std::vector<Call> calls_;
  std::string fail_op_;
  int fail_occurrence_ = 0;
  int fail_error_ = 0;
  int seen_ = 0;
  int stop_at_ = -1;
  size_t write_limit_ = static_cast<size_t>(-1);
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_CLIENT_UTILITIES_FAULT_FILE_SYSTEM_H_
