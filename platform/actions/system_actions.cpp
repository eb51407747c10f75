#include "platform/actions/system_actions.h"

#include <stdlib.h>

#include <atomic>
#include <cstring>

#include "platform/base/path_root.h"
#include "platform/testing/recording_system_actions.h"

namespace platform {
namespace {

std::atomic<SystemActions*> g_installed{nullptr};

SystemActions& TheDefault() {
  // Never destroyed: threads may still act while the process exits.
  static SystemActions* actions = new RecordingSystemActions;
  return *actions;
}

}  // namespace

SystemActions& GetSystemActions() {
  SystemActions* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : TheDefault();
}

void SetSystemActionsForTesting(SystemActions* actions) {
  g_installed.store(actions, std::memory_order_release);
}

bool RealSystemActionsPermitted() {
  if (RootIsSystemRoot())
    return true;
  const char* allow = getenv(kAllowSystemActionsVariable);
  return allow && strcmp(allow, "1") == 0;
}

namespace internal {

void InstallSystemActions(SystemActions* actions) {
  g_installed.store(actions, std::memory_order_release);
}

}  // namespace internal
}  // namespace platform
