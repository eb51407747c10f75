#include "platform/linux_system_actions.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/reboot.h>
#include <time.h>
#include <unistd.h>

#include "platform/path_root.h"

// Defined by RAVELO_PROGRAM_ACTS_ON_HOST() in a program's main file only.
extern "C" const char ravelo_program_acts_on_host;

namespace platform {
namespace {

constexpr char kTimedatectl[] = "/usr/bin/timedatectl";
constexpr int64_t kTimedatectlLimitMs = 30000;

// The last guard between a mistaken installation and the computer.
void CheckPermitted(const char* what) {
  if (ravelo_program_acts_on_host && RealSystemActionsPermitted())
    return;
  fprintf(stderr,
          "refusing to %s: the path root is \"%s\", not the computer's own (set %s=1 to "
          "allow)\n",
          what, Root().c_str(), kAllowSystemActionsVariable);
  abort();
}

}  // namespace

LinuxSystemActions::LinuxSystemActions() {
  CheckPermitted("act on the computer");
}

bool LinuxSystemActions::Halt() {
  CheckPermitted("halt");
  sync();
  reboot(RB_POWER_OFF);
  return false;
}

bool LinuxSystemActions::Restart() {
  CheckPermitted("restart");
  sync();
  reboot(RB_AUTOBOOT);
  return false;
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
