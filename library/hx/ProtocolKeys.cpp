/*
 * Loads the root-only keys file into a ProtocolKeys, starting from the built-in defaults and
 * replacing each setting the file gives in readable form. LoadFromFile checks the file with lstat
 * and IsPrivateToOwner, reads it as a dictionary of strings, then checks again that the same
 * private file is still in place before it applies any value. A missing file silently gives the
 * defaults; any other failure gives them with an error line. ApplyKey and ApplyNumber each look up
 * one setting and parse it, and on a bad value they keep what the field already held. Get builds
 * the result once and keeps it for the process's life.
 */
#include "library/hx/ProtocolKeys.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "library/hx/Log.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"

namespace {

using SettingMap = std::map<std::string, std::string>;

// Value of one hex digit in either case; -1 for any other character, which callers take as
// unreadable.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// 16 characters are the key bytes themselves; 32 hex digits spell them.
std::optional<ProtocolKeys::Key> ParseKey(const std::string& text) {
  ProtocolKeys::Key key{};
  // Exactly 16 characters are taken as raw bytes even when they are all hex digits, so
  // "0123456789abcdef" is the bytes of those characters.
  if (text.size() == key.size()) {
    memcpy(key.data(), text.data(), key.size());
    return key;
  }
  if (text.size() != 2 * key.size()) {
    return std::nullopt;
  }
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // Example: "2C" gives high 2 and low 12, so the byte is 0x2C.
    key[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return key;
}

// Decimal, or hex after "0x"; 1 to 4294967295, nothing else in the text.
std::optional<uint32_t> ParseNumber(const std::string& text) {
  int base = 10;
  size_t start = 0;
  // Requiring more than two characters keeps a bare "0x" decimal, where it then fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  // Also refuses the empty text, where start and size are both 0.
  if (start == text.size()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const int digit =
        base == 16 ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after every digit, so the 64-bit value stays far below overflow; "4294967296" fails
    // on its last digit.
    if (value > UINT32_MAX) {
      return std::nullopt;
    }
  }
  // Zero in any spelling, such as "0x0" or "000", is refused.
  if (value == 0) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// The values are secrets: an unreadable one is named, never shown.
void ReportBadSetting(const char* name, const std::string& path, const char* expected) {
  ReportError(
      "[ProtocolKeys] Ignoring the setting \"%s\" of %s: it is not %s; using the built-in "
      "value",
      name, EscapeForLog(path.c_str()).c_str(), expected);
}

void ApplyKey(const SettingMap& settings,
              const char* name,
              const std::string& path,
              ProtocolKeys::Key* key) {
  auto found = settings.find(name);
  if (found == settings.end()) {
    return;
  }
  // On failure *key keeps its value: the default, or for the port key the cache key already copied
  // into it.
  if (std::optional<ProtocolKeys::Key> parsed = ParseKey(found->second)) {
    *key = *parsed;
  } else {
    ReportBadSetting(name, path, "16 characters or 32 hex digits");
  }
}

void ApplyNumber(const SettingMap& settings,
                 const char* name,
                 const std::string& path,
                 uint32_t* number) {
  auto found = settings.find(name);
  if (found == settings.end()) {
    return;
  }
  if (std::optional<uint32_t> parsed = ParseNumber(found->second)) {
    *number = *parsed;
  } else {
    ReportBadSetting(name, path, "a number from 1 to 4294967295");
  }
}

// Why a keys file that exists is not private to its owner, for the error line.
const char* WhyNotPrivate(const struct stat& info) {
  // The stat comes from lstat, so a symbolic link is seen as itself. The first matching reason is
  // the one reported.
  if (S_ISLNK(info.st_mode)) {
    return "it is a symbolic link";
  }
  if (!S_ISREG(info.st_mode)) {
    return "it is not a plain file";
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return "its group or others may read or write it (it must be mode 0600)";
  }
  return "it is not owned by root";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

ProtocolKeys ProtocolKeys::LoadFromFile(const std::string& realPath) {
  ProtocolKeys keys;
  struct stat before;
  // lstat does not follow a symbolic link at the path.
  if (lstat(realPath.c_str(), &before) != 0) {
    // Only a missing file is silent; any other failure, such as a denied search, is reported.
    if (errno != ENOENT) {
      ReportError("[ProtocolKeys] Cannot read the keys file %s: %s; using the built-in keys",
                  EscapeForLog(realPath.c_str()).c_str(), strerror(errno));
    }
    return keys;
  }
  if (!platform::IsPrivateToOwner(realPath)) {
    ReportError("[ProtocolKeys] Refusing the keys file %s: %s; using the built-in keys",
                EscapeForLog(realPath.c_str()).c_str(), WhyNotPrivate(before));
    return keys;
  }
  std::string error;
  std::optional<SettingMap> settings =
      platform::Preferences::ReadStringDictionary(realPath, &error);
  if (!settings) {
    ReportError("[ProtocolKeys] Cannot read the keys file %s: %s; using the built-in keys",
                EscapeForLog(realPath.c_str()).c_str(), EscapeForLog(error.c_str()).c_str());
    return keys;
  }
  // What was read must be the file that was checked, not one swapped in
  // between.
  struct stat after;
  // A file swapped in after the first check has another device or inode, so SameFile fails. The
  // privacy check is repeated because the mode or the owner may have changed during the read.
  if (lstat(realPath.c_str(), &after) != 0 || !SameFile(before, after) ||
      !platform::IsPrivateToOwner(realPath)) {
    ReportError(
        "[ProtocolKeys] Refusing the keys file %s: it changed while it was read; using "
        "the built-in keys",
        EscapeForLog(realPath.c_str()).c_str());
    return keys;
  }

  ApplyKey(*settings, kCacheKeySetting, realPath, &keys.cacheKey);
  // One key unless the file gives the port a key of its own.
  keys.portKey = keys.cacheKey;
  ApplyKey(*settings, kPortKeySetting, realPath, &keys.portKey);
  ApplyKey(*settings, kScramblingKeySetting, realPath, &keys.scramblingKey);
  ApplyKey(*settings, kPacketKeyMaskSetting, realPath, &keys.packetKeyMask);
  ApplyNumber(*settings, kChallengeMultiplierSetting, realPath, &keys.challengeMultiplier);
  ApplyNumber(*settings, kChallengeAddendSetting, realPath, &keys.challengeAddend);
  ApplyNumber(*settings, kChallengeModulusSetting, realPath, &keys.challengeModulus);
  return keys;
}

const ProtocolKeys& ProtocolKeys::Get() {
  // Never destroyed: threads may still be enciphering while the process exits.
  static const ProtocolKeys* const keys =
      new ProtocolKeys(LoadFromFile(platform::ResolvePath(kKeysFilePath)));
  return *keys;
}
