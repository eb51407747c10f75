// The root under which every absolute path of the system lives, and the one
// table that turns the system's own locations into Linux ones.
//
// The code names its files by the system's own absolute paths
// ("/Library/Caches", "/Library/Preferences/com.halvex.ravelo.plist", the
// port sockets under "/var/run"). All of them, built in or read from a
// preference, go through ResolvePath, which first moves a path that lies in
// one of the system's locations to its place in the Filesystem Hierarchy
// Standard (MapSystemPath: preferences to /etc/ravelo, caches to
// /var/cache/ravelo, the daemon's state to /var/lib/ravelo, the log to /var/log/ravelo, the plug-in
// bundle to /usr/lib/ravelo, the ports to /run/ravelo), then puts it under the root, so that a
// whole installation (or a test) can live in one folder. Any other path is only put under the root.
//
// The root is read once from the environment variable RAVELO_ROOT; unset or
// empty means "/".
//
// Thread-safe: the root is fixed before the first read and never changes
// afterwards, except through SetRootForTesting, which tests call before
// starting any thread. The table never changes.

#ifndef RAVELO_PLATFORM_BASE_PATH_ROOT_H_
#define RAVELO_PLATFORM_BASE_PATH_ROOT_H_

#include <span>
#include <string>
#include <string_view>

namespace platform {

// One row of the folder map: a location of the system and the Linux folder
// that stands for it.
struct SystemLocation {
  const char* system_path;
  const char* linux_path;
};

// The folder map, every row of it.
std::span<const SystemLocation> SystemLocations();

// The Linux path of |system_path|, not yet under the root: the location's
// row is the longest whose path is the whole of |system_path| or a leading
// run of its components ("/Library/Caches/x" is in "/Library/Caches";
// "/Library/CachesX" is not). The result always starts with one slash (a
// relative path is taken from the top); a path in no location comes back
// otherwise unchanged.
std::string MapSystemPath(std::string_view system_path);

// The root folder, without a trailing slash except when it is "/" itself.
const std::string& Root();

// Maps a system path to its place under the root: "/Library/Caches" under
// the root "/tmp/rv.1" is "/tmp/rv.1/var/cache/ravelo". A relative path is
// taken as relative to the root too.
std::string ResolvePath(std::string_view system_path);

// Maps |system_path| under an explicit |root| instead of the process's: for
// code that must not read the environment or share the process's root, such
// as a module loaded into another program that names its root itself.
std::string ResolvePathUnder(std::string_view root, std::string_view system_path);

// True when the root is the real file system ("/").
bool RootIsSystemRoot();

// Replaces the root for the rest of the process. Tests only.
void SetRootForTesting(const std::string& root);

}  // namespace platform

#endif  // RAVELO_PLATFORM_BASE_PATH_ROOT_H_
