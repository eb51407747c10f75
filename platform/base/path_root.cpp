#include "platform/base/path_root.h"

#include <cstdlib>

namespace platform {
namespace {

// The system's locations and their Linux folders. The service's unit asks
// systemd for the same folders (client/RaveloDaemon/RaveloDaemon.service.in).
constexpr SystemLocation kLocations[] = {
    // Preference domains; the keys file lies among them.
    {"/Library/Preferences", "/etc/ravelo"},
    // Cache files: copies of what the server sends again (the configuration
    // kept for stand-alone use, the prompts, the access periods).
    {"/Library/Caches", "/var/cache/ravelo"},
    // What the server cannot send again: the ends not yet sent, the session
    // in progress and its checkpoint, the reservation list with its marks.
    // Clearing the cache folder must not lose them.
    {"/var/db/ravelo", "/var/lib/ravelo"},
    {"/Library/Logs", "/var/log/ravelo"},
    // The login screen's part: its strings table and its two tools.
    {"/Library/Security/SecurityAgentPlugins/Ravelo.bundle", "/usr/lib/ravelo/Ravelo.bundle"},
    // The local message ports' sockets and lock files.
    {"/var/run", "/run/ravelo"},
};

std::string Normalise(std::string root) {
  if (root.empty())
    return "/";
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  return root;
}

std::string& RootStorage() {
  // Never destroyed: worker threads may resolve paths while the process exits.
  static std::string* root = [] {
    const char* env = std::getenv("RAVELO_ROOT");
    return new std::string(Normalise(env ? env : ""));
  }();
  return *root;
}

// True when |path| is |folder| or lies inside it.
bool IsInFolder(std::string_view path, std::string_view folder) {
  return path.substr(0, folder.size()) == folder &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::span<const SystemLocation> SystemLocations() {
  return kLocations;
}

std::string MapSystemPath(std::string_view system_path) {
  while (!system_path.empty() && system_path.front() == '/')
    system_path.remove_prefix(1);
  const std::string path = "/" + std::string(system_path);
  const SystemLocation* best = nullptr;
  size_t best_length = 0;
  for (const SystemLocation& location : kLocations) {
    const std::string_view folder = location.system_path;
    if (folder.size() > best_length && IsInFolder(path, folder)) {
      best = &location;
      best_length = folder.size();
    }
  }
  if (best == nullptr)
    return path;
  return best->linux_path + path.substr(best_length);
}

const std::string& Root() {
  return RootStorage();
}

bool RootIsSystemRoot() {
  return Root() == "/";
}

std::string ResolvePath(std::string_view system_path) {
  return ResolvePathUnder(Root(), system_path);
}

std::string ResolvePathUnder(std::string_view root_text, std::string_view system_path) {
  const std::string mapped = MapSystemPath(system_path);
  std::string_view rest = mapped;
  while (!rest.empty() && rest.front() == '/')
    rest.remove_prefix(1);
  const std::string root = Normalise(std::string(root_text));
  if (root == "/")
    return "/" + std::string(rest);
  if (rest.empty())
    return root;
  return root + "/" + std::string(rest);
}

void SetRootForTesting(const std::string& root) {
  RootStorage() = Normalise(root);
}

}  // namespace platform
