#include "platform/actions/linux_system_actions.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/reboot.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/actions/logind_power.h"
#include "platform/base/journal_stream.h"
#include "platform/base/path_root.h"

// Defined by RAVELO_PROGRAM_ACTS_ON_HOST() in a program's main file only.
extern "C" const char ravelo_program_acts_on_host;

namespace platform {
namespace {

constexpr char kTimedatectl[] = "/usr/bin/timedatectl";
constexpr int64_t kTimedatectlLimitMs = 30000;

// The daemon's own halt and restart: logind answers at once, as root needs
// no authentication.
constexpr int64_t kLogindRequestLimitMs = 25000;
// The assistant's restart waits while polkit asks the user to authenticate.
constexpr int64_t kInteractiveRequestLimitMs = 5 * 60 * 1000;

// The last guard between a mistaken installation and the computer.
void CheckPermitted(const char* what) {
  if (ravelo_program_acts_on_host && RealSystemActionsPermitted())
    return;
  WriteStandardErrorLine(LogPriority::kError, std::string("refusing to ") + what +
                                                  ": the path root is \"" + Root() +
                                                  "\", not the computer's own (set " +
                                                  kAllowSystemActionsVariable + "=1 to allow)");
  abort();
}

// Asks logind, so that services stop and file systems unmount in order; only
// when logind cannot be reached at all, flushes the file systems and halts or
// restarts through the kernel. A refusal is logind's decision and stands.
bool PowerDown(LogindPowerAction action, int reboot_command) {
  LogindPowerRequest request;
  request.action = action;
  request.time_limit_ms = kLogindRequestLimitMs;
  LogindPowerResult result = AskLogindPower(request);
  if (result.error == LogindPowerError::kNone)
    return true;
  WriteStandardErrorLine(LogPriority::kError, result.message);
  if (result.error == LogindPowerError::kRefused)
    return false;
  sync();
  reboot(reboot_command);
  return false;
}

}  // namespace

LinuxSystemActions::LinuxSystemActions() {
  CheckPermitted("act on the computer");
}

bool LinuxSystemActions::Halt() {
  CheckPermitted("halt");
  return PowerDown(LogindPowerAction::kPowerOff, RB_POWER_OFF);
}

bool LinuxSystemActions::Restart() {
  CheckPermitted("restart");
  return PowerDown(LogindPowerAction::kReboot, RB_AUTOBOOT);
}

bool LinuxSystemActions::RequestRestart() {
  CheckPermitted("restart");
  LogindPowerRequest request;
  request.action = LogindPowerAction::kReboot;
  request.interactive = true;
  request.time_limit_ms = kInteractiveRequestLimitMs;
  LogindPowerResult result = AskLogindPower(request);
  if (result.error != LogindPowerError::kNone)
    WriteStandardErrorLine(LogPriority::kWarning, "restart refused: " + result.message);
  return result.error == LogindPowerError::kNone;
}

bool LinuxSystemActions::SetClock(int64_t wall_micros) {
  CheckPermitted("set the clock");
  timespec when;
  when.tv_sec = static_cast<time_t>(wall_micros / 1000000);
  int64_t micros = wall_micros % 1000000;
  if (micros < 0) {
    micros += 1000000;
    when.tv_sec -= 1;
  }
  when.tv_nsec = static_cast<long>(micros * 1000);
  return clock_settime(CLOCK_REALTIME, &when) == 0;
}

bool LinuxSystemActions::DisableNetworkTime() {
  CheckPermitted("disable network time");
  return RunToolProcess(kTimedatectl, {"set-ntp", "false"}, kTimedatectlLimitMs).Succeeded();
}

std::optional<UserSession> LinuxSystemActions::ConsoleUser() {
  return FindConsoleUser();
}

std::vector<ProcessInfo> LinuxSystemActions::ListUserProcesses(uid_t uid) {
  return ListProcesses("/proc", uid);
}

bool LinuxSystemActions::KillProcess(pid_t pid, int signal) {
  CheckPermitted("kill a process");
  // 0 and negative pids name groups or every process; 1 is init.
  if (pid <= 1 || pid == getpid()) {
    errno = EINVAL;
    return false;
  }
  return kill(pid, signal) == 0;
}

ToolResult LinuxSystemActions::RunTool(const std::string& path,
                                       const std::vector<std::string>& args,
                                       int64_t time_limit_ms) {
  return RunToolProcess(path, args, time_limit_ms);
}

void InstallLinuxSystemActions() {
  // Never destroyed: threads may still act while the process exits.
  static LinuxSystemActions* actions = new LinuxSystemActions;
  internal::InstallSystemActions(actions);
}

}  // namespace platform
