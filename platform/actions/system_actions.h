// Everything the system does to the computer itself: halt, restart, set the
// clock, switch off network time, find the console user, list and kill that
// user's processes, and run helper programs with a time limit.
//
// All of it goes through the one installed SystemActions. A process that
// installs nothing gets a RefusingSystemActions, which refuses every call and
// says so in the system log, so that a program that forgot to install the
// real one fails loudly and does nothing. Test binaries get a recording double
// (platform/testing/recording_system_actions.h) as their default instead: the
// test main makes it so. Only a program's main installs
// the real Linux implementation (InstallLinuxSystemActions in
// platform/actions/linux_system_actions.h), and that implementation refuses to act,
// by aborting, while the path root is not the real file system's "/" unless
// the environment variable RAVELO_ALLOW_SYSTEM_ACTIONS is "1". Test binaries
// always run under a temporary root, and cannot even link the real
// implementation (see linux_system_actions.h).
//
// Thread-safe: the installed object is fixed before threads start (a test
// installs its own before it starts any); implementations may be called from
// any thread.

#ifndef RAVELO_PLATFORM_ACTIONS_SYSTEM_ACTIONS_H_
#define RAVELO_PLATFORM_ACTIONS_SYSTEM_ACTIONS_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/actions/console_session.h"
#include "platform/actions/process_list.h"
#include "platform/actions/run_tool.h"

namespace platform {

class SystemActions {
 public:
  virtual ~SystemActions() = default;

  // Power the computer off / restart it in order: services stop and file
  // systems are unmounted (the Linux implementation asks logind; only when
  // logind cannot be reached does it flush the file systems and ask the
  // kernel). True when the halt or restart is under way; false when it was
  // refused or failed.
  virtual bool Halt() = 0;
  virtual bool Restart() = 0;

  // Asks the system to restart the computer as a desktop program does: the
  // login manager's Reboot with interaction allowed, so that the system's
  // policy decides and may ask the user to authenticate. Never forces a
  // restart. True when the request was accepted; false when it was refused
  // or nobody could be asked. The setup assistant's restart.
  virtual bool RequestRestart() = 0;

  // Sets the computer's wall clock (microseconds since 1970 UTC).
  virtual bool SetClock(int64_t wall_micros) = 0;

  // Stops the system's own network time service, so that the clock the
  // server gives stays set.
  virtual bool DisableNetworkTime() = 0;

  // The user at the computer's screen and keyboard, if any.
  virtual std::optional<UserSession> ConsoleUser() = 0;

  // The processes whose real user id is |uid|, by ascending pid.
  virtual std::vector<ProcessInfo> ListUserProcesses(uid_t uid) = 0;

  // Sends |signal| to the single process |pid|. Process groups and "every
  // process" (pid 0, -1 and below) are refused, as are init and this process.
  virtual bool KillProcess(pid_t pid, int signal) = 0;

  // Runs a program as RunToolProcess describes (platform/actions/run_tool.h): |args|
  // follow the program name, never through a shell.
  virtual ToolResult RunTool(const std::string& path,
                             const std::vector<std::string>& args,
                             int64_t time_limit_ms) = 0;
};

// What a process that installs nothing gets: every call is refused (false,
// no console user, no processes, a tool that could not be started with
// EPERM) and logged to the system log at kError, naming the call.
class RefusingSystemActions : public SystemActions {
 public:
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

// The installed implementation; without one, the default. Never null.
SystemActions& GetSystemActions();

// Installs |actions| (not owned) for the whole process; nullptr puts back the
// default. Tests only.
void SetSystemActionsForTesting(SystemActions* actions);

// Makes |actions| (not owned, never destroyed before the process ends) the
// default in place of the refusing one; nullptr puts the refusing one back.
// The test main only, before any test runs.
void SetDefaultSystemActionsForTesting(SystemActions* actions);

// The environment variable that lets the real implementation act while the
// path root is not "/".
inline constexpr char kAllowSystemActionsVariable[] = "RAVELO_ALLOW_SYSTEM_ACTIONS";

// Whether the real implementation may touch this computer: the path root is
// "/", or kAllowSystemActionsVariable is "1".
bool RealSystemActionsPermitted();

namespace internal {
// For InstallLinuxSystemActions only.
void InstallSystemActions(SystemActions* actions);
}  // namespace internal

}  // namespace platform

#endif  // RAVELO_PLATFORM_ACTIONS_SYSTEM_ACTIONS_H_
