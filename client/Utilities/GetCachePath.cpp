#include "client/Utilities/GetCachePath.h"

#include <optional>
#include <string>

#include "platform/path_root.h"
#include "platform/preferences.h"

namespace {

constexpr char kDefaultFolder[] = "/Library/Caches/";

}  // namespace

CString GetCachePath(const CString& fileName) {
  const std::optional<std::string> folder =
      platform::Preferences::GetString(kCacheDirectoryDomain, kCacheDirectoryPreference);
  std::string path;
  if (folder) {
    path = *folder;
    if (path.empty() || path.back() != '/') {
      path += '/';
    }
  } else {
    path = kDefaultFolder;
  }
  path += kCacheFilePrefix;
  path += fileName.ToUtf8();
  // The folder of the preference lives under the root too, like every path.
  return CString::FromUtf8(platform::ResolvePath(path));
}
