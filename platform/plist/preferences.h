// The system's settings: one XML property list per domain.
//
// A domain ("com.halvex.ravelo", "com.halvex.ravelo.shared") lives in the
// file <root>/etc/ravelo/<domain>.plist (the system's /Library/Preferences,
// through the folder map of path_root.h), mode 0644. Values are texts,
// except the few settings kept as integers; a value of any other type reads as
// absent, exactly as a missing key does. So does every key of a file that
// cannot be read or parsed: callers apply their defaults and carry on.
//
// Every read sees the latest file: the parsed dictionary of a domain is kept
// only while the file's inode, size, modification and change times stay the
// same. Every write is a read-modify-write of the whole file under an flock on
// <domain>.plist.lock, written to a temporary file in the same folder, synced
// and renamed over the old one, so that readers never see half a file and
// writers in other processes never lose each other's keys. Writes never follow
// a symbolic link: a link where the file or its lock should be makes the
// write fail.
//
// A file that exists but does not parse as a dictionary is never silently
// replaced: the write that meets it first moves it aside, by a hard link, to
// <domain>.plist.corrupt (or .corrupt.1, .corrupt.2, ... when that name is
// taken) and then writes a fresh dictionary holding only the new value. When
// the copy cannot be kept, the write fails and the file stays as it is.
//
// Static functions only; all of them may be called from any thread.

#ifndef RAVELO_PLATFORM_PLIST_PREFERENCES_H_
#define RAVELO_PLATFORM_PLIST_PREFERENCES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform {

// True when |real_path| (not resolved again) is a regular file, not a
// symbolic link, owned by root or by this process's effective user, that
// grants nothing to its group or to others. Files holding secrets are refused
// unless this holds.
bool IsPrivateToOwner(const std::string& real_path);

class Preferences {
 public:
  Preferences() = delete;

  // The text stored under |key|; absent when the key, the file or the domain
  // is missing, when the value is not a text, or when the file is unreadable.
  static std::optional<std::string> GetString(const std::string& domain, const std::string& key);

  // The integer stored under |key|; absent as for GetString, and for values
  // that are not integers (texts, reals, booleans, ...) or do not fit 64 bits.
  static std::optional<int64_t> GetNumber(const std::string& domain, const std::string& key);

  // Store a text or an integer under |key|, replacing any value of any type.
  // False when the file could not be written; the old file is then unchanged.
  static bool SetString(const std::string& domain,
                        const std::string& key,
                        const std::string& value);
  static bool SetNumber(const std::string& domain, const std::string& key, int64_t value);

  // Removes |key|. True also when there was nothing to remove (then the file
  // is left untouched, and not created).
  static bool Remove(const std::string& domain, const std::string& key);

  // Reads the dictionary at |real_path| (a path already resolved; symbolic
  // links are not followed) and returns its text values; values of other types
  // are left out. Absent, with a reason in |error| when it is not null, when
  // the file is missing, unreadable, not a property list or not a dictionary.
  static std::optional<std::map<std::string, std::string>> ReadStringDictionary(
      const std::string& real_path,
      std::string* error);

  // Whether the file of |domain| can be used at all. A missing file is
  // kMissing (every key absent, as it should be on a computer not set up
  // yet); a file that exists but cannot be read, is empty, too large, not a
  // property list or not a dictionary is kBroken, with the reason (naming
  // the file) in |reason| when it is not null. The readers above treat a
  // broken file as a missing one; a program whose whole behaviour hangs on
  // the file asks this first.
  enum class DomainState { kReadable, kMissing, kBroken };
  static DomainState CheckDomain(const std::string& domain, std::string* reason);

  // Same as the free function above, for callers that reach everything
  // about preference files through this class.
  static bool IsPrivateToOwner(const std::string& real_path) {
    return platform::IsPrivateToOwner(real_path);
  }

  // Why the calling thread's last failed Set/Remove failed, or what the last
  // write had to do about a damaged file ("moved aside to ..."). Meant for a
  // log line; empty when there is nothing to say.
  static std::string LastError();

  // The file that holds |domain| (resolved under the root); empty when the
  // domain is not a plain file name.
  static std::string PathForDomain(const std::string& domain);
  // The same file under an explicit |root| (ResolvePathUnder), for a reader
  // that must not use the process's root; empty for an invalid domain.
  static std::string PathForDomainUnder(const std::string& root, const std::string& domain);
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_PLIST_PREFERENCES_H_
