#include "client/Utilities/RVLogout.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/hx/Log.h"
#include "platform/actions/system_actions.h"
#include "platform/base/journal_stream.h"
#include "platform/base/path_root.h"
#include "platform/host/host_info.h"

namespace {

// The kernel keeps the first 15 bytes of a command name.
constexpr size_t kCommandNameLength = 15;

// The desktop's own processes on the system the rules were written for;
// "RaveloStatusItem" is the status item, which must outlive the session.
constexpr const char* kSparedNames[] = {
    "Dock",    "SystemUIServer", "AppleSpell", "RaveloStatusItem", "Finder",
    "launchd", "loginwindow",    "systemd",    "(sd-pam)",
};

// The display managers run part of themselves as the user: killing those
// would take the login screen down with the session.
constexpr const char* kSparedPrefixes[] = {"gdm", "lightdm", "sddm"};

std::mutex g_provider_lock;
std::function<bool()>* g_reboot_on_logoff = nullptr;  // guarded by g_provider_lock

std::string_view CommandName(std::string_view name) {
  return name.substr(0, kCommandNameLength);
}

bool IsSparedName(const std::string& full_name) {
  const std::string_view name = CommandName(full_name);
  for (const char* spared : kSparedNames) {
    if (name == CommandName(spared))
      return true;
  }
  for (const char* prefix : kSparedPrefixes) {
    if (name.substr(0, strlen(prefix)) == prefix)
      return true;
  }
  return name.find("greeter") != std::string_view::npos;
}

bool ShouldKill(const platform::ProcessInfo& process, uid_t owner) {
  return process.uid == owner && process.uid != 0 && process.pid > 1 && process.pid != getpid() &&
         !IsSparedName(process.name);
}

bool RebootOnLogoff() {
  std::function<bool()> provider;
  {
    std::lock_guard<std::mutex> lock(g_provider_lock);
    if (g_reboot_on_logoff != nullptr)
      provider = *g_reboot_on_logoff;
  }
  // Called outside the lock: the provider takes the configuration's own lock.
  return provider ? provider() : false;
}

void RunLogoutTool() {
  const std::string path = platform::ResolvePath(RVLogout::kLogoutToolPath);
  const platform::ToolResult result =
      platform::GetSystemActions().RunTool(path, {}, RVLogout::kToolTimeLimitMs);
  if (!result.started) {
    ReportError("RVLogout::ForceLogOut - Could not run %s: %s", EscapeForLog(path.c_str()).c_str(),
                strerror(result.spawn_error));
  } else if (result.timed_out) {
    ReportError("RVLogout::ForceLogOut - %s did not end within %d seconds and was killed.",
                EscapeForLog(path.c_str()).c_str(),
                static_cast<int>(RVLogout::kToolTimeLimitMs / 1000));
  }
}

}  // namespace

bool RVLogout::IsConsoleUserLoggedIn() {
  return platform::GetSystemActions().ConsoleUser().has_value();
}

RVLogout::LogOutResult RVLogout::ForceLogOut() {
  if (!IsConsoleUserLoggedIn())
    return LogOutResult::kNobodyLoggedIn;

  if (RebootOnLogoff()) {
    ReportInfo("RVLogout::ForceLogOut - Logging out with reboot.");
    if (platform::GetSystemActions().Restart())
      return LogOutResult::kRestarting;
    ReportError("RVLogout::ForceLogOut - Restart failed; logging the user out instead.");
  }

  ReportInfo("RVLogout::ForceLogOut - Logging user out.");
  // Its failures are reported inside; the logout tool still has to run.
  KillAllUserProcesses();
  RunLogoutTool();
  ReportDebug(1,
              "RVLogout::ForceLogOut - No Finder here: \"/usr/bin/killall -KILL Finder\" "
              "skipped.");
  return LogOutResult::kLoggedOut;
}

int32_t RVLogout::KillAllUserProcesses() {
  ReportInfo("RVLogout::KillAllUserProcesses - 10.5 or later.");

  platform::SystemActions& actions = platform::GetSystemActions();
  const std::optional<platform::UserSession> user = actions.ConsoleUser();
  if (!user) {
    ReportError("RVLogout::KillAllUserProcesses - Failed to find user process owner.");
    return 1;
  }
  if (user->uid == 0) {
    ReportError("RVLogout::KillAllUserProcesses - The console user is root; nothing killed.");
    return 1;
  }

  const std::vector<platform::ProcessInfo> processes = actions.ListUserProcesses(user->uid);
  if (processes.empty()) {
    // The user has a session, so at least its leader runs: the table could
    // not be read.
    ReportError("RVLogout::KillAllUserProcesses - Failed to get process listing.");
    return 1;
  }

  for (const platform::ProcessInfo& process : processes) {
    if (!ShouldKill(process, user->uid))
      continue;
    ReportInfo("Killing process %s (%d)", EscapeForLog(process.name.c_str()).c_str(),
               static_cast<int>(process.pid));
    actions.KillProcess(process.pid, SIGKILL);
  }

  ReportInfo("Finished killing user processes.");
  return 0;
}

void RVLogout::DisableNTP() {
  if (platform::GetHostInfo().IsRoot()) {
    platform::GetSystemActions().DisableNetworkTime();
  } else {
    // A daemon that is not root cannot keep the computer's clock: the
    // administrator should see that it runs so.
    platform::WriteStandardErrorLine(platform::LogPriority::kWarning, "Would disable NTP!");
  }
}

void RVLogout::SetRebootOnLogoffProvider(std::function<bool()> provider) {
  std::lock_guard<std::mutex> lock(g_provider_lock);
  // Never destroyed: the session manager's thread may still ask while the
  // process exits.
  if (g_reboot_on_logoff == nullptr)
    g_reboot_on_logoff = new std::function<bool()>;
  *g_reboot_on_logoff = std::move(provider);
}
