// The root under which every absolute path of the system lives.
//
// The system names its files by absolute paths ("/Library/Caches",
// "/Library/Preferences/com.halvex.ravelo.plist", the port sockets under
// "/var/run"). All of them, built in or read from a preference, go through
// ResolvePath so that a whole installation (or a test) can live in one folder.
// The root is read once from the environment variable RAVELO_ROOT; unset or
// empty means "/".
//
// Thread-safe: the root is fixed before the first read and never changes
// afterwards, except through SetRootForTesting, which tests call before
// starting any thread.

#ifndef RAVELO_PLATFORM_PATH_ROOT_H_
#define RAVELO_PLATFORM_PATH_ROOT_H_

#include <string>
#include <string_view>

namespace platform {

// The root folder, without a trailing slash except when it is "/" itself.
const std::string& Root();

// Maps a system path to its place under the root: "/Library/Caches" under
// the root "/tmp/rv.1" is "/tmp/rv.1/Library/Caches". A relative path is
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

#endif  // RAVELO_PLATFORM_PATH_ROOT_H_
