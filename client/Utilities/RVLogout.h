// Ends the console user's desktop session by force when the session manager
// ends a session that is still running, and switches off the system's own
// network time at start-up (the daemon sets the clock from the Ravelo server).
//
// Static functions only; every effect goes through platform::SystemActions,
// so a process that installs no real implementation (every test) touches
// nothing.
//
// Threads: ForceLogOut runs on the session manager's thread and blocks it
// until the logout tool has ended (at most kToolTimeLimitMs). DisableNTP runs
// once on the main thread at start-up. SetRebootOnLogoffProvider may be called
// from any thread; the provider itself is called on the caller of ForceLogOut.
//
// Linux rules:
// - The console user is the user of the active session on the first seat;
//   the processes killed are those whose real user id is that user's. Root's
//   processes, init, and this process are never killed, whatever the table
//   says.
// - The processes that keep the desktop session itself alive are spared: the
//   names below, compared on the kernel's 15-character command names
//   ("RaveloStatusItem" is "RaveloStatusIte"), the user's service manager
//   ("systemd", "(sd-pam)"), every greeter ("...greeter...") and the display
//   managers' own processes ("gdm...", "lightdm...", "sddm...").
// - There is no Finder to restart: "/usr/bin/killall -KILL Finder" is only
//   reported at debug level; nothing reaches the system.
// - The logout tool runs with a time limit, so a tool that hangs cannot
//   freeze the session manager's tick.

#ifndef RAVELO_CLIENT_UTILITIES_RVLOGOUT_H_
#define RAVELO_CLIENT_UTILITIES_RVLOGOUT_H_

#include <cstdint>
#include <functional>

class RVLogout {
 public:
  // The authorization plug-in's tool that logs the console user out. A system
  // path: resolved under the path root before it runs.
  static constexpr const char* kLogoutToolPath =
      "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/RaveloLogout";

  // How long a tool may run before it is killed.
  static constexpr int64_t kToolTimeLimitMs = 30000;

  // What ForceLogOut did.
  enum class LogOutResult {
    kNobodyLoggedIn,  // no user at the console: nothing was done
    kRestarting,      // the computer is restarting (reboot on log-off)
    kLoggedOut,       // the user's processes were killed and the logout tool ran
  };

  RVLogout() = delete;

  // True when a user is logged in at the console.
  static bool IsConsoleUserLoggedIn();

  // Ends the console user's session: with "reboot on log-off" set, restarts
  // the computer and nothing else; otherwise kills the user's processes and
  // runs the logout tool. A restart that fails falls back to the ordinary
  // log-out, so the user's desktop is never left open to the next patron.
  static LogOutResult ForceLogOut();

  // Kills (SIGKILL) every process of the console user but the spared ones.
  // 0 on success; 1 when there is no console user, it is root, or its
  // processes cannot be listed.
  static int32_t KillAllUserProcesses();

  // As root, switches off the system's network time service; otherwise only
  // says so on the standard error output. Its result is not examined.
  static void DisableNTP();

  // Installs what ForceLogOut asks for the configuration's "reboot on
  // log-off". The configuration holder installs itself here once it exists;
  // until then (and after an empty function is installed) the answer is
  // false.
  static void SetRebootOnLogoffProvider(std::function<bool()> provider);
};

#endif  // RAVELO_CLIENT_UTILITIES_RVLOGOUT_H_
