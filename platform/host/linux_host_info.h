// HostInfo as Linux tells it: gethostname, /etc/os-release (NAME,
// VERSION_ID) with /usr/lib/os-release as its fallback, uname's release and
// geteuid.
//
// These are facts about the host itself, so the files are read where the
// host keeps them, not under the path root; a test names another
// os-release file instead.
//
// Thread-safe. The operating-system version is read once, on first use.

#ifndef RAVELO_PLATFORM_HOST_LINUX_HOST_INFO_H_
#define RAVELO_PLATFORM_HOST_LINUX_HOST_INFO_H_

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/host/host_info.h"

namespace platform {

// The variables of an os-release file. The format is a shell-compatible
// subset: KEY=value lines, values unquoted, "double quoted" (where a backslash
// escapes $ ` " \ only) or 'single quoted' (literal), pieces run together;
// blank lines and lines starting with # are skipped, as are lines that do not
// assign a well-formed name.
std::map<std::string, std::string> ParseOsRelease(std::string_view text);

class LinuxHostInfo : public HostInfo {
 public:
  // |os_release_path| empty: the system's own files.
  explicit LinuxHostInfo(std::string os_release_path = std::string());

  std::string HostName() override;
  OsVersion GetOsVersion() override;
  bool IsRoot() override;

 private:
  const std::string os_release_path_;
  std::once_flag read_once_;
  OsVersion os_version_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_HOST_LINUX_HOST_INFO_H_
