/*
 * Holds the process's path root, read from RAVELO_ROOT on first use and normalised, and maps
 * system paths beneath it or beneath a root the caller names.
 */
#include "platform/path_root.h"

#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// Empty means the real root; trailing slashes go but a lone "/" stays, so "/tmp/rv.1//" becomes
// "/tmp/rv.1".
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

}  // namespace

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
  // Leading slashes are stripped so the join below uses exactly one: "//etc/x" under "/tmp/r"
  // gives "/tmp/r/etc/x", under "/" gives "/etc/x", and an empty path gives the root itself.
  while (!system_path.empty() && system_path.front() == '/')
    system_path.remove_prefix(1);
  const std::string root = Normalise(std::string(root_text));
  if (root == "/")
    return "/" + std::string(system_path);
  if (system_path.empty())
    return root;
  return root + "/" + std::string(system_path);
}

void SetRootForTesting(const std::string& root) {
  RootStorage() = Normalise(root);
}

}  // namespace platform
