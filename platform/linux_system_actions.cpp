/*
 * Carries out actions that change the host: power-off, reboot, a reboot requested through logind,
 * setting the wall clock, turning off network time and killing processes. Before any of them it
 * aborts unless the program defines the acts-on-host symbol and RealSystemActionsPermitted agrees.
 * The guard runs in the constructor and again in each of these actions. ConsoleUser,
 * ListUserProcesses and RunTool only delegate and are not guarded. InstallLinuxSystemActions makes
 * the process-wide instance once and hands it to internal::InstallSystemActions.
 */
#include "platform/linux_system_actions.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/reboot.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "platform/bus_signal.h"
#include "platform/path_root.h"

// Defined by RAVELO_PROGRAM_ACTS_ON_HOST() in a program's main file only.
extern "C" const char ravelo_program_acts_on_host;

namespace platform {
namespace {

constexpr char kTimedatectl[] = "/usr/bin/timedatectl";
constexpr int64_t kTimedatectlLimitMs = 30000;

// logind's manager, which reboots on a user's request when polkit agrees.
constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
// The request waits while polkit asks the user to authenticate.
constexpr uint64_t kInteractiveRequestLimitUs = 5ull * 60 * 1000 * 1000;

// Lets unique_ptr flush pending messages and drop the bus connection on every return path of
// RequestRestart.
struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

// The last guard between a mistaken installation and the computer.
void CheckPermitted(const char* what) {
  // Both conditions must hold. On a refusal the process reports the path root and aborts instead
  // of returning, so no caller can carry on past it.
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
  // Writes out file system buffers first, because reboot() does not, and unwritten data would be
  // lost.
  sync();
  reboot(RB_POWER_OFF);
  // reboot() returns only when it fails, so reaching this line means the machine did not power
  // off.
  return false;
}

bool LinuxSystemActions::Restart() {
  CheckPermitted("restart");
  sync();
  reboot(RB_AUTOBOOT);
  return false;
}

bool LinuxSystemActions::RequestRestart() {
  CheckPermitted("restart");
  sd_bus* raw = nullptr;
  // This is a private connection rather than a shared default bus, so the long method timeout set
  // below applies only to this call.
  if (sd_bus_new(&raw) < 0)
    return false;
  std::unique_ptr<sd_bus, BusCloser> bus(raw);
  const std::string address = SystemBusAddress();
  if (sd_bus_set_address(bus.get(), address.c_str()) < 0 ||
      sd_bus_set_bus_client(bus.get(), 1) < 0 ||
      sd_bus_set_method_call_timeout(bus.get(), kInteractiveRequestLimitUs) < 0 ||
      sd_bus_start(bus.get()) < 0) {
    return false;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The "b" argument set to true lets logind have polkit ask the user to authenticate, instead of
  // refusing outright.
  const int interactive = 1;
  int r = sd_bus_call_method(bus.get(), kLogindService, kLogindPath, kLogindManager, "Reboot",
                             &error, nullptr, "b", interactive);
  // error.message is null when sd-bus itself failed and no reply came from logind, so the negative
  // errno is shown instead.
  if (r < 0)
    fprintf(stderr, "restart refused: %s\n", error.message ? error.message : strerror(-r));
  sd_bus_error_free(&error);
  return r >= 0;
}

bool LinuxSystemActions::SetClock(int64_t wall_micros) {
  CheckPermitted("set the clock");
  timespec when;
  // Splits the microseconds into seconds plus a non-negative remainder. For -1500000, truncating
  // division gives tv_sec -1 and micros -500000. The correction below turns that into tv_sec -2
  // and micros 500000, which is 500000000 ns.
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
  // Runs timedatectl with kTimedatectlLimitMs, which is 30 seconds, as its time limit.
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
    // Sets errno so callers can read a failure reason the same way as when kill itself fails.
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

// The function-local static makes repeated calls install the same object. The constructor's
// permission check therefore runs only on the first call.
void InstallLinuxSystemActions() {
  // Never destroyed: threads may still act while the process exits.
  static LinuxSystemActions* actions = new LinuxSystemActions;
  internal::InstallSystemActions(actions);
}

}  // namespace platform
