/*
 * Builds a cache file's path from the configured folder, or else the file's default folder, then
 * the name prefix and the name, and resolves it under the path root. A preference that maps to the
 * default cache folder counts as absent.
 */
#include "client/Utilities/GetCachePath.h"

#include <optional>
#include <string>

#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"

namespace {

// Keeps a lone "/", so "/Library/Caches//" compares equal to "/Library/Caches" while "/" stays the
// top folder.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

std::optional<std::string> GetConfiguredCacheFolder() {
  std::optional<std::string> folder =
      platform::Preferences::GetString(kCacheDirectoryDomain, kCacheDirectoryPreference);
  // An empty preference is returned uncompared and becomes "/" in GetCachePath; one naming the
  // cache folder is dropped for state files too, which then go to kDefaultStateFolder.
  if (folder && !folder->empty() &&
      platform::MapSystemPath(WithoutTrailingSlashes(*folder)) ==
          platform::MapSystemPath(kDefaultCacheFolder)) {
    return std::nullopt;
  }
  return folder;
}

bool IsStateFileName(const CString& fileName) {
  for (const char* name : kStateFileNames) {
    if (fileName == CString(name)) {
      return true;
    }
  }
  return false;
}

const char* GetDefaultFolderOf(const CString& fileName) {
  return IsStateFileName(fileName) ? kDefaultStateFolder : kDefaultCacheFolder;
}

CString GetCachePath(const CString& fileName) {
  const std::optional<std::string> folder = GetConfiguredCacheFolder();
  std::string path = folder ? *folder : GetDefaultFolderOf(fileName);
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += kCacheFilePrefix;
  path += fileName.ToUtf8();
  // The folder of the preference lives under the root too, like every path.
  return CString::FromUtf8(platform::ResolvePath(path));
}
