#include "platform/plist/preferences.h"

#include <errno.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/path_root.h"
#include "platform/base/plist_file.h"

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

// A value as callers see it: a text, an integer, or anything else (which
// reads as absent).
using Value = std::variant<std::monostate, std::string, int64_t>;
using Dictionary = std::map<std::string, Value>;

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
    FileContents contents = ReadWholeFile(path, /*follow_links=*/true, kMaxFileSize);
    if (contents.status == ReadStatus::kMissing || contents.status == ReadStatus::kUnreadable)
      return std::monostate();  // not cached: the next read tries again
    Cache::Entry entry;
    entry.stamp = contents.stamp;
    // A damaged or oversized file is remembered as empty until it changes,
    // so that it is not parsed again on every read.
    if (contents.status == ReadStatus::kOk) {
      if (PlistPtr dict = ParsePlistDictionary(contents.bytes))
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
  std::string why;
  if (!MakeFolders(folder, kFolderMode, &why))
    return Fail(why);

  std::string lock_path = path + ".lock";
  PlistFileLock lock;
  if (!lock.Acquire(lock_path, kFileMode, &why))
    return Fail(why);

  FileContents current = ReadWholeFile(path, /*follow_links=*/false, kMaxFileSize);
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
      dict = ParsePlistDictionary(current.bytes);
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
  if (!WritePlistDictionary(folder, path, dict.get(), kFileMode, &why))
    return Fail(why);
  return true;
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
  return PathForDomainUnder(Root(), domain);
}

std::string Preferences::PathForDomainUnder(const std::string& root, const std::string& domain) {
  // The domain names a file in one folder: it may not climb out of it.
  if (domain.empty() || domain[0] == '.' || domain.find('/') != std::string::npos || HasNul(domain))
    return std::string();
  return ResolvePathUnder(root, std::string(kFolder) + "/" + domain + ".plist");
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

Preferences::DomainState Preferences::CheckDomain(const std::string& domain, std::string* reason) {
  auto broken = [reason](const std::string& why) {
    if (reason)
      *reason = why;
    return DomainState::kBroken;
  };
  const std::string path = PathForDomain(domain);
  if (path.empty())
    return broken("invalid preference domain \"" + domain + "\"");
  // Read as the lookups read it: a link to the file is followed.
  FileContents contents = ReadWholeFile(path, /*follow_links=*/true, kMaxFileSize);
  switch (contents.status) {
    case ReadStatus::kMissing:
      if (reason)
        reason->clear();
      return DomainState::kMissing;
    case ReadStatus::kUnreadable:
      if (contents.not_regular_file)
        return broken(path + " is not a regular file");
      return broken("cannot read " + path + ": " + ErrnoText(contents.error));
    case ReadStatus::kTooLarge:
      return broken(path + " is too large to be a property list");
    case ReadStatus::kOk:
      break;
  }
  // An empty file is what an interrupted write leaves, never a settings file.
  if (contents.bytes.empty())
    return broken(path + " is empty");
  if (!ParsePlistDictionary(contents.bytes))
    return broken(path + " is not a property list holding a dictionary");
  if (reason)
    reason->clear();
  return DomainState::kReadable;
}

std::optional<std::map<std::string, std::string>> Preferences::ReadStringDictionary(
    const std::string& real_path,
    std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::map<std::string, std::string>> {
    if (error)
      *error = why;
    return std::nullopt;
  };
  FileContents contents = ReadWholeFile(real_path, /*follow_links=*/false, kMaxFileSize);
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
  PlistPtr dict = ParsePlistDictionary(contents.bytes);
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
