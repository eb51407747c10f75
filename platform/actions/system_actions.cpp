/*
 * Chooses the SystemActions object that every caller reaches. GetSystemActions returns the
 * installed object if there is one. Otherwise it returns the test main's default, and failing that
 * a process-wide RefusingSystemActions whose calls log an error and report failure. Both pointers
 * are atomics stored with release and loaded with acquire, so an object fully built before it is
 * stored is seen whole by any thread that loads it. RealSystemActionsPermitted is the gate: true
 * under the real root, or when the allow variable is exactly "1".
 */
#include "platform/actions/system_actions.h"

#include <stdlib.h>

#include <errno.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/base/path_root.h"
#include "platform/base/system_log.h"

namespace platform {
namespace {

// Not owned; nullptr means nothing is installed, and storing nullptr again puts the default back.
std::atomic<SystemActions*> g_installed{nullptr};
std::atomic<SystemActions*> g_default{nullptr};

// The test main's default is read on every call and takes precedence; the refusing object is built
// only on the first call made while no default is set.
SystemActions& TheDefault() {
  if (SystemActions* chosen = g_default.load(std::memory_order_acquire))
    return *chosen;
  // Never destroyed: threads may still act while the process exits.
  static SystemActions* actions = new RefusingSystemActions;
  return *actions;
}

// Always false, so the boolean calls return it directly; calls with other result types ignore it
// and build their own empty answer.
bool Refuse(const char* call) {
  GetSystemLog().Write(LogPriority::kError, std::string("Refused ") + call +
                                                ": this program installed no system actions");
  return false;
}

}  // namespace

bool RefusingSystemActions::Halt() {
  return Refuse("Halt");
}

bool RefusingSystemActions::Restart() {
  return Refuse("Restart");
}

bool RefusingSystemActions::RequestRestart() {
  return Refuse("RequestRestart");
}

bool RefusingSystemActions::SetClock(int64_t) {
  return Refuse("SetClock");
}

bool RefusingSystemActions::DisableNetworkTime() {
  return Refuse("DisableNetworkTime");
}

std::optional<UserSession> RefusingSystemActions::ConsoleUser() {
  Refuse("ConsoleUser");
  return std::nullopt;
}

std::vector<ProcessInfo> RefusingSystemActions::ListUserProcesses(uid_t) {
  Refuse("ListUserProcesses");
  return {};
}

bool RefusingSystemActions::KillProcess(pid_t, int) {
  return Refuse("KillProcess");
}

ToolResult RefusingSystemActions::RunTool(const std::string&,
                                          const std::vector<std::string>&,
                                          int64_t) {
  Refuse("RunTool");
  ToolResult result;
  // EPERM in spawn_error makes the result read as a tool that could not be started; every other
  // field keeps its default value.
  result.spawn_error = EPERM;
  return result;
}

SystemActions& GetSystemActions() {
  SystemActions* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : TheDefault();
}

void SetSystemActionsForTesting(SystemActions* actions) {
  g_installed.store(actions, std::memory_order_release);
}

void SetDefaultSystemActionsForTesting(SystemActions* actions) {
  g_default.store(actions, std::memory_order_release);
}

bool RealSystemActionsPermitted() {
  if (RootIsSystemRoot())
    return true;
  // An unset variable gives nullptr and false; any value other than exactly "1", such as "01" or
  // "yes", also leaves the actions forbidden.
  const char* allow = getenv(kAllowSystemActionsVariable);
  return allow && strcmp(allow, "1") == 0;
}

namespace internal {

void InstallSystemActions(SystemActions* actions) {
  g_installed.store(actions, std::memory_order_release);
}

}  // namespace internal
}  // namespace platform
