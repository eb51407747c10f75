// The file handling shared by the system's property-list stores (the
// preference domains, the authorization rights): reading a whole file without
// trusting its size, parsing it as a dictionary, and replacing it atomically
// under an flock held on a separate lock file.
//
// A writer takes a PlistFileLock on "<file>.lock", reads the current file,
// changes its dictionary and puts it down with WritePlistDictionary: a
// temporary file in the same folder, synced, given its mode and renamed over
// the old one, so readers never see half a file and writers in other
// processes never lose each other's changes. Neither the file nor its lock is
// ever reached through a symbolic link.
//
// Plain functions and small owning types; any thread may use them. Failures
// come back as false (or an empty result) with a reason in |error|.

#ifndef RAVELO_PLATFORM_BASE_PLIST_FILE_H_
#define RAVELO_PLATFORM_BASE_PLIST_FILE_H_

#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <memory>
#include <string>
#include <utility>

namespace platform {

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
// An owned libplist node (and everything below it).
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// An owned file descriptor.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes what is held and takes |fd|.
  void Reset(int fd);
  // Gives up the descriptor without closing it.
  int Release();
  // Closes now and reports whether the close itself failed (a late write
  // error on some file systems shows up only here).
  bool Close();

 private:
  int fd_;
};

// What identifies one version of a file. Writers always rename a new inode
// into place, and the change time catches editors that rewrite in place.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp& other) const;
};

enum class ReadStatus { kOk, kMissing, kUnreadable, kTooLarge };

struct FileContents {
  ReadStatus status = ReadStatus::kMissing;
  int error = 0;  // errno when unreadable (ELOOP: a symbolic link was refused)
  // Unreadable because the path names a directory, a FIFO, a device or a
  // socket rather than a regular file; it is never read from.
  bool not_regular_file = false;
  std::string bytes;
  FileStamp stamp;
};

// Reads the regular file at |path| whole. Anything larger than |max_size|
// bytes (checked before and while reading) is kTooLarge, without its bytes.
FileContents ReadWholeFile(const std::string& path, bool follow_links, off_t max_size);

// The dictionary in |bytes| (XML or binary), or null when they hold something
// else. An empty file is an empty dictionary: `touch` makes one.
PlistPtr ParsePlistDictionary(const std::string& bytes);

// mkdir -p, giving folders it makes |mode|.
bool MakeFolders(const std::string& folder, mode_t mode, std::string* error);

// Holds an exclusive flock on |lock_path| (created with |mode| when missing,
// never through a symbolic link) from Acquire to destruction.
class PlistFileLock {
 public:
  PlistFileLock() = default;
  bool Acquire(const std::string& lock_path, mode_t mode, std::string* error);

 private:
  ScopedFd fd_;
};

// Replaces |path| (in |folder|) by the XML form of |dict|, with |mode|, as the
// header describes. Refuses to put down a file that would not read back as a
// dictionary.
bool WritePlistDictionary(const std::string& folder,
                          const std::string& path,
                          plist_t dict,
                          mode_t mode,
                          std::string* error);

}  // namespace platform

#endif  // RAVELO_PLATFORM_BASE_PLIST_FILE_H_
