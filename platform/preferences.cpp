#include "platform/preferences.h"

#include <errno.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "platform/path_root.h"

namespace platform {
namespace {

constexpr char kFolder[] = "/Library/Preferences";
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
// A preference file holds a few dozen short texts. Anything near this size is
// not one of ours, and libplist takes lengths as 32 bits anyway.
constexpr off_t kMaxFileSize = 8 << 20;
// How many damaged copies of one domain are kept before writes give up.
constexpr int kMaxCorruptCopies = 100;

thread_local std::string t_last_error;

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0)
      close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close itself failed (a late write
  // error on some file systems shows up only here).
  bool Close() {
    int fd = std::exchange(fd_, -1);
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_;
};

// A value as callers see it: a text, an integer, or anything else (which
// reads as absent).
using Value = std::variant<std::monostate, std::string, int64_t>;
using Dictionary = std::map<std::string, Value>;

// What identifies one version of a file. Writers always rename a new inode
// into place, and the change time catches editors that rewrite in place.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileStamp Of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

enum class ReadStatus { kOk, kMissing, kUnreadable, kTooLarge };

struct FileContents {
  ReadStatus status = ReadStatus::kMissing;
  int error = 0;  // errno when unreadable
  std::string bytes;
  FileStamp stamp;
};

FileContents ReadWholeFile(const std::string& path, bool follow_links) {
  FileContents result;
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  ScopedFd fd(open(path.c_str(), flags));
  if (!fd.valid()) {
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
    return result;
  }
  result.stamp = FileStamp::Of(st);
  if (st.st_size > kMaxFileSize) {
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
      result.bytes.clear();
      return result;
    }
    if (got == 0)
      break;
    result.bytes.append(buffer, static_cast<size_t>(got));
    if (result.bytes.size() > static_cast<size_t>(kMaxFileSize)) {
      result.status = ReadStatus::kTooLarge;
      result.bytes.clear();
      return result;
    }
  }
  result.status = ReadStatus::kOk;
  return result;
}

// The dictionary in |bytes| (XML or binary), or null when they hold something
// else. An empty file is an empty dictionary: `touch` makes one.
PlistPtr ParseDictionary(const std::string& bytes) {
  if (bytes.empty())
    return PlistPtr(plist_new_dict());
  plist_t node = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  PlistPtr owned(node);
  if (!node || plist_get_node_type(node) != PLIST_DICT)
    return nullptr;
  return owned;
}

Value ToValue(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return std::string(text ? text : "", text ? length : 0);
    }
    case PLIST_UINT: {
      uint64_t raw = 0;
      plist_get_uint_val(node, &raw);
      // libplist keeps integers above INT64_MAX as 128-bit values; a 64-bit
      // node of the same bits compares unequal to those and equal otherwise
      // (negative numbers are stored as their two's complement).
      PlistPtr probe(plist_new_uint(raw));
      if (!plist_compare_node_value(node, probe.get()))
        return std::monostate();
      return static_cast<int64_t>(raw);
    }
    default:
      return std::monostate();
  }
}

Dictionary ToDictionary(plist_t dict) {
  Dictionary result;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  if (!it)
    return result;
  for (;;) {
    char* key = nullptr;
    plist_t node = nullptr;
    plist_dict_next_item(dict, it, &key, &node);
    if (!node) {
      free(key);
      break;
    }
    if (key)
      result[key] = ToValue(node);
    free(key);
  }
  free(it);
  return result;
}

// Parsed domains, by file path. Never destroyed: threads may read settings
// while the process exits.
struct Cache {
  struct Entry {
    FileStamp stamp;
    Dictionary values;
  };
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};

Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

Value Lookup(const std::string& domain, const std::string& key) {
  std::string path = Preferences::PathForDomain(domain);
  if (path.empty())
    return std::monostate();
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    cache.entries.erase(path);
    return std::monostate();
  }
  auto found = cache.entries.find(path);
  if (found == cache.entries.end() || !(found->second.stamp == FileStamp::Of(st))) {
    cache.entries.erase(path);
    FileContents contents = ReadWholeFile(path, /*follow_links=*/true);
    if (contents.status == ReadStatus::kMissing || contents.status == ReadStatus::kUnreadable)
      return std::monostate();  // not cached: the next read tries again
    Cache::Entry entry;
    entry.stamp = contents.stamp;
    // A damaged or oversized file is remembered as empty until it changes,
    // so that it is not parsed again on every read.
    if (contents.status == ReadStatus::kOk) {
      if (PlistPtr dict = ParseDictionary(contents.bytes))
        entry.values = ToDictionary(dict.get());
    }
    found = cache.entries.emplace(path, std::move(entry)).first;
  }
  auto value = found->second.values.find(key);
  return value == found->second.values.end() ? Value() : value->second;
}

bool Fail(const std::string& why) {
  t_last_error = why;
  return false;
}

std::string ErrnoText(int error) {
  return strerror(error);
}

// mkdir -p with the folder mode of the system's own folders.
bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST)
      return Fail("cannot create " + part + ": " + ErrnoText(errno));
    if (slash == std::string::npos)
      return true;
  }
}

// Keeps the damaged file under a free name next to it. A hard link never
// replaces an existing file and never follows a symbolic link.
bool SetAside(const std::string& path) {
  for (int copy = 0; copy < kMaxCorruptCopies; ++copy) {
    std::string aside = path + ".corrupt";
    if (copy > 0)
      aside += "." + std::to_string(copy);
    if (link(path.c_str(), aside.c_str()) == 0) {
      t_last_error = "the damaged file " + path + " was moved aside to " + aside;
      return true;
    }
    if (errno != EEXIST)
      return Fail("cannot move the damaged file " + path + " aside: " + ErrnoText(errno));
  }
  return Fail("cannot move the damaged file " + path + " aside: too many damaged copies");
}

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

void SyncFolder(const std::string& folder) {
  ScopedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid())
    fsync(fd.get());
}

// Replaces |path| by the XML form of |dict|, through a temporary file in the
// same folder.
bool WriteDictionary(const std::string& folder, const std::string& path, plist_t dict) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict, &xml, &length);
  std::unique_ptr<char, void (*)(char*)> owned_xml(xml, plist_to_xml_free);
  if (!xml || length == 0)
    return Fail("cannot encode " + path);
  // Never put down a file that would read back as damaged.
  if (!ParseDictionary(std::string(xml, length)))
    return Fail("cannot encode " + path + ": the result does not read back");

  std::string temp = path + ".XXXXXX";
  ScopedFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid())
    return Fail("cannot create a temporary file beside " + path + ": " + ErrnoText(errno));
  bool ok =
      WriteAll(fd.get(), xml, length) && fchmod(fd.get(), kFileMode) == 0 && fsync(fd.get()) == 0;
  int error = errno;
  ok = fd.Close() && ok;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return Fail("cannot write " + path + ": " + ErrnoText(error));
  }
  SyncFolder(folder);
  return true;
}

bool HasNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// The read-modify-write: |value| replaces the key, or null removes it.
bool Store(const std::string& domain, const std::string& key, PlistPtr value) {
  t_last_error.clear();
  if (HasNul(key))
    return Fail("a preference key cannot hold a NUL character");
  std::string path = Preferences::PathForDomain(domain);
  if (path.empty())
    return Fail("invalid preference domain \"" + domain + "\"");
  std::string folder = ResolvePath(kFolder);
  if (!MakeFolders(folder))
    return false;

  std::string lock_path = path + ".lock";
  ScopedFd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!lock.valid())
    return Fail("cannot open " + lock_path + ": " + ErrnoText(errno));
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return Fail("cannot lock " + lock_path + ": " + ErrnoText(errno));
  }

  FileContents current = ReadWholeFile(path, /*follow_links=*/false);
  PlistPtr dict;
  bool damaged = false;
  switch (current.status) {
    case ReadStatus::kMissing:
      dict.reset(plist_new_dict());
      break;
    case ReadStatus::kUnreadable:
      if (current.error == ELOOP)
        return Fail(path + " is a symbolic link; it is left alone");
      return Fail("cannot read " + path + ": " + ErrnoText(current.error));
    case ReadStatus::kTooLarge:
      damaged = true;
      break;
    case ReadStatus::kOk:
      dict = ParseDictionary(current.bytes);
      damaged = !dict;
      break;
  }

  if (!value) {
    // Removing from a damaged file: the key already reads as absent.
    if (damaged || !plist_dict_get_item(dict.get(), key.c_str()))
      return true;
    plist_dict_remove_item(dict.get(), key.c_str());
  } else {
    if (damaged) {
      if (!SetAside(path))
        return false;
      dict.reset(plist_new_dict());
    }
    plist_dict_set_item(dict.get(), key.c_str(), value.release());
  }
  return WriteDictionary(folder, path, dict.get());
}

}  // namespace

bool IsPrivateToOwner(const std::string& real_path) {
  struct stat st;
  if (lstat(real_path.c_str(), &st) != 0)
    return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
         (st.st_uid == 0 || st.st_uid == geteuid());
}

std::string Preferences::PathForDomain(const std::string& domain) {
  // The domain names a file in one folder: it may not climb out of it.
  if (domain.empty() || domain[0] == '.' || domain.find('/') != std::string::npos || HasNul(domain))
    return std::string();
  return ResolvePath(std::string(kFolder) + "/" + domain + ".plist");
}

std::optional<std::string> Preferences::GetString(const std::string& domain,
                                                  const std::string& key) {
  Value value = Lookup(domain, key);
  if (auto* text = std::get_if<std::string>(&value))
    return std::move(*text);
  return std::nullopt;
}

std::optional<int64_t> Preferences::GetNumber(const std::string& domain, const std::string& key) {
  Value value = Lookup(domain, key);
  if (auto* number = std::get_if<int64_t>(&value))
    return *number;
  return std::nullopt;
}

bool Preferences::SetString(const std::string& domain,
                            const std::string& key,
                            const std::string& value) {
  if (HasNul(value)) {
    t_last_error = "a preference value cannot hold a NUL character";
    return false;
  }
  return Store(domain, key, PlistPtr(plist_new_string(value.c_str())));
}

bool Preferences::SetNumber(const std::string& domain, const std::string& key, int64_t value) {
  // Negative numbers travel as their two's complement; libplist writes them
  // back with a sign.
  return Store(domain, key, PlistPtr(plist_new_uint(static_cast<uint64_t>(value))));
}

bool Preferences::Remove(const std::string& domain, const std::string& key) {
  return Store(domain, key, nullptr);
}

std::string Preferences::LastError() {
  return t_last_error;
}

std::optional<std::map<std::string, std::string>> Preferences::ReadStringDictionary(
    const std::string& real_path,
    std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::map<std::string, std::string>> {
    if (error)
      *error = why;
    return std::nullopt;
  };
  FileContents contents = ReadWholeFile(real_path, /*follow_links=*/false);
  switch (contents.status) {
    case ReadStatus::kMissing:
      return fail(real_path + " does not exist");
    case ReadStatus::kUnreadable:
      return fail("cannot read " + real_path + ": " + ErrnoText(contents.error));
    case ReadStatus::kTooLarge:
      return fail(real_path + " is too large to be a property list");
    case ReadStatus::kOk:
      break;
  }
  PlistPtr dict = ParseDictionary(contents.bytes);
  if (!dict)
    return fail(real_path + " is not a property list holding a dictionary");
  std::map<std::string, std::string> texts;
  for (auto& [key, value] : ToDictionary(dict.get())) {
    if (auto* text = std::get_if<std::string>(&value))
      texts.emplace(key, std::move(*text));
  }
  if (error)
    error->clear();
  return texts;
}

}  // namespace platform
