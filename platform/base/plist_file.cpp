/*
 * Provides the file handling behind property-list storage: descriptors closed by their owner,
 * bounded reading, dictionary parsing, folder creation, an exclusive lock and atomic replacement.
 * ReadWholeFile opens without blocking, and without following links unless asked. It reads only
 * regular files, stamps them so callers can tell a later change, and caps their size.
 * WritePlistDictionary encodes to XML and refuses output that does not parse back as a dictionary.
 * It then writes and syncs a temporary file beside the target, renames it over the target and
 * syncs the folder, so readers see the old file or the new one whole.
 */
#include "platform/base/plist_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {
namespace {

// Returns false so callers can write return Fail(...); |error| may be null, and then the reason is
// dropped.
bool Fail(std::string* error, const std::string& why) {
  if (error)
    *error = why;
  return false;
}

std::string ErrnoText(int error) {
  return strerror(error);
}

// Loops over partial writes and retries EINTR; a zero-byte write counts as failure, so the loop
// cannot spin.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Flushing the directory makes a rename in it durable; a folder that cannot be opened is skipped
// without an error.
void SyncFolder(const std::string& folder) {
  ScopedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid())
    fsync(fd.get());
}

}  // namespace

ScopedFd::~ScopedFd() {
  if (fd_ >= 0)
    close(fd_);
}

void ScopedFd::Reset(int fd) {
  Close();
  fd_ = fd;
}

int ScopedFd::Release() {
  return std::exchange(fd_, -1);
}

// True for an already empty holder; fd_ is cleared before close, so a failed close never leads to
// a second close of the same number.
bool ScopedFd::Close() {
  int fd = std::exchange(fd_, -1);
  return fd < 0 || close(fd) == 0;
}

FileStamp FileStamp::Of(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Device and inode tell a replaced file, while size and both times to the nanosecond tell one
// rewritten in place.
bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

FileContents ReadWholeFile(const std::string& path, bool follow_links, off_t max_size) {
  FileContents result;
  // O_NONBLOCK: opening a FIFO put in the file's place would otherwise wait
  // for a writer for ever, and a device may block or act on open. Only a
  // regular file is read, and a regular file ignores the flag.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  ScopedFd fd(open(path.c_str(), flags));
  if (!fd.valid()) {
    // Only ENOENT is kMissing; any other open error, such as ELOOP from a link opened with
    // O_NOFOLLOW, is kUnreadable.
    result.status = errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kUnreadable;
    result.error = errno;
    return result;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    result.status = ReadStatus::kUnreadable;
    result.error = errno;
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.status = ReadStatus::kUnreadable;
    result.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    result.not_regular_file = true;
    return result;
  }
  // The stamp is filled even when the file then proves too large, so a caller can still tell
  // whether it changed.
  result.stamp = FileStamp::Of(st);
  if (st.st_size > max_size) {
    result.status = ReadStatus::kTooLarge;
    return result;
  }
  char buffer[16384];
  for (;;) {
    ssize_t got = read(fd.get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      result.status = ReadStatus::kUnreadable;
      result.error = errno;
      // A failed read hands back no partial bytes.
      result.bytes.clear();
      return result;
    }
    if (got == 0)
      break;
    result.bytes.append(buffer, static_cast<size_t>(got));
    // The file may grow while it is read.
    if (result.bytes.size() > static_cast<size_t>(max_size)) {
      result.status = ReadStatus::kTooLarge;
      result.bytes.clear();
      return result;
    }
  }
  result.status = ReadStatus::kOk;
  return result;
}

PlistPtr ParsePlistDictionary(const std::string& bytes) {
  // Empty input counts as an empty dictionary, not as an error.
  if (bytes.empty())
    return PlistPtr(plist_new_dict());
  // libplist takes lengths as 32 bits; callers cap their files far below.
  if (bytes.size() > UINT32_MAX)
    return nullptr;
  plist_t node = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  // Owned before the type check, so a node of another type is freed when nullptr is returned.
  PlistPtr owned(node);
  if (!node || plist_get_node_type(node) != PLIST_DICT)
    return nullptr;
  return owned;
}

bool MakeFolders(const std::string& folder, mode_t mode, std::string* error) {
  // Creates each prefix that ends before a slash, then the whole path: "/a/b" makes "/a" and then
  // "/a/b", with EEXIST accepted at each step.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
      return Fail(error, "cannot create " + part + ": " + ErrnoText(errno));
    if (slash == std::string::npos)
      return true;
  }
}

bool PlistFileLock::Acquire(const std::string& lock_path, mode_t mode, std::string* error) {
  ScopedFd fd(open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid())
    return Fail(error, "cannot open " + lock_path + ": " + ErrnoText(errno));
  // Blocks until the lock is free; only EINTR retries.
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return Fail(error, "cannot lock " + lock_path + ": " + ErrnoText(errno));
  }
  // On failure fd_ is left as it was; on success Reset closes any earlier descriptor, releasing
  // its lock.
  fd_.Reset(fd.Release());
  return true;
}

bool WritePlistDictionary(const std::string& folder,
                          const std::string& path,
                          plist_t dict,
                          mode_t mode,
                          std::string* error) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict, &xml, &length);
  std::unique_ptr<char, void (*)(char*)> owned_xml(xml, plist_to_xml_free);
  if (!xml || length == 0)
    return Fail(error, "cannot encode " + path);
  // Never put down a file that would read back as damaged.
  if (!ParsePlistDictionary(std::string(xml, length)))
    return Fail(error, "cannot encode " + path + ": the result does not read back");

  // The temporary file lies in the target's own folder, so rename replaces the target in one step
  // on the same file system.
  std::string temp = path + ".XXXXXX";
  ScopedFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid())
    return Fail(error, "cannot create a temporary file beside " + path + ": " + ErrnoText(errno));
  // mkostemp creates the file with mode 0600, so fchmod sets the final mode before the rename
  // makes the file visible.
  bool ok = WriteAll(fd.get(), xml, length) && fchmod(fd.get(), mode) == 0 && fsync(fd.get()) == 0;
  // Saved now, because Close, rename or unlink may overwrite errno before the message is built.
  int saved = errno;
  // A failed close also fails the write, since close can report data that was not stored.
  ok = fd.Close() && ok;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    // On any failure the temporary file is removed and the old file stays in place.
    unlink(temp.c_str());
    return Fail(error, "cannot write " + path + ": " + ErrnoText(saved));
  }
  SyncFolder(folder);
  return true;
}

}  // namespace platform
