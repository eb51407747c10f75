// The real SystemActions: logind's PowerOff and Reboot on the system bus
// (platform/actions/logind_power.h; sync and reboot(2) only when logind cannot be
// reached), clock_settime, timedatectl, logind or utmp, /proc, kill(2) and
// posix_spawn.
//
// Only a program's main installs it, and only a program that says so may link
// it: the main's file must hold, at namespace scope,
//
//   RAVELO_PROGRAM_ACTS_ON_HOST();
//
// which defines the symbol this implementation needs. Test binaries never
// define it, so a test that would pull this file in (directly or through a
// library that calls InstallLinuxSystemActions) fails to link instead of
// reaching the computer. At run time, every operation that changes the
// computer also aborts the process while RealSystemActionsPermitted() is false
// (a path root other than "/" without RAVELO_ALLOW_SYSTEM_ACTIONS=1).
//
// Thread-safe: no state of its own.

#ifndef RAVELO_PLATFORM_ACTIONS_LINUX_SYSTEM_ACTIONS_H_
#define RAVELO_PLATFORM_ACTIONS_LINUX_SYSTEM_ACTIONS_H_

#include "platform/actions/system_actions.h"

#define RAVELO_PROGRAM_ACTS_ON_HOST() extern "C" const char ravelo_program_acts_on_host = 1

namespace platform {

class LinuxSystemActions : public SystemActions {
 public:
  LinuxSystemActions();

  bool Halt() override;
  bool Restart() override;
  bool RequestRestart() override;
  bool SetClock(int64_t wall_micros) override;
  bool DisableNetworkTime() override;
  std::optional<UserSession> ConsoleUser() override;
  std::vector<ProcessInfo> ListUserProcesses(uid_t uid) override;
  bool KillProcess(pid_t pid, int signal) override;
  ToolResult RunTool(const std::string& path,
                     const std::vector<std::string>& args,
                     int64_t time_limit_ms) override;
};

// Installs a LinuxSystemActions for the rest of the process. Call once, from
// main, before starting threads.
void InstallLinuxSystemActions();

}  // namespace platform

#endif  // RAVELO_PLATFORM_ACTIONS_LINUX_SYSTEM_ACTIONS_H_
