// Runs the enabler tool as root on the setup assistant's behalf, and waits
// for it.
//
// The tool lives at one fixed, root-owned path (kEnablerToolPath, resolved
// under the path root). Before each run that file is checked: a plain file,
// not a symbolic link, owned by root, executable by its owner and writable
// by nobody else; under a test's root (any root but "/") the owner may also
// be this process's own user. A file that fails the check is never run.
//
// A process running as root starts the tool directly. Any other process
// starts it through an elevator, by default pkexec, which asks polkit for
// our action "com.halvex.ravelo.enabler" (policy in
// /usr/share/polkit-1/actions/com.halvex.ravelo.enabler.policy, default
// auth_admin_keep: the administrator is asked at most once in five minutes).
// pkexec clears the environment, so the tool it starts acts on the real
// system whatever RAVELO_ROOT says: an elevator that clears the environment
// is therefore refused while the path root is not "/", so that nothing run
// under a test's root can reach the computer's own settings.
//
// Every run is an argument vector (posix_spawn, never a shell), awaited,
// with its exit status reported. pkexec's own statuses 126 (the
// administrator dismissed the dialog) and 127 (not authorised) mean the tool
// never ran.
//
// CreatePrivilegedLauncher gives the real launcher; the setup assistant owns
// it. Tests may use it too: all it starts is the tool under their own root.
// RecordingPrivilegedLauncher (platform/testing/recording_privileged_launcher.h)
// records runs without starting anything.
// A launcher is used by one thread at a time (the assistant's main thread);
// a run blocks that thread until the tool has ended.

#ifndef RAVELO_PLATFORM_ACTIONS_PRIVILEGED_LAUNCH_H_
#define RAVELO_PLATFORM_ACTIONS_PRIVILEGED_LAUNCH_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Where the enabler tool is installed (a system path, before the path root
// is applied): <libexec>/ravelo/RaveloEnabler of the configured prefix.
extern const char kEnablerToolPath[];

// The polkit action that lets an administrator run the tool, and where
// polkit reads its policy (always there, whatever the install prefix).
inline constexpr char kEnablerPolkitAction[] = "com.halvex.ravelo.enabler";
inline constexpr char kEnablerPolicyPath[] =
    "/usr/share/polkit-1/actions/com.halvex.ravelo.enabler.policy";

enum class LaunchError {
  kNone,              // the tool ran and ended by itself: see exit_status
  kToolRefused,       // the tool's file failed the check
  kNotStarted,        // the tool or the elevator could not be started
  kDismissed,         // the elevator's dialog was dismissed (pkexec 126)
  kNotAuthorised,     // the elevator refused (pkexec 127)
  kElevationRefused,  // the elevator would not keep the path root
  kTimedOut,          // stopped after the time limit
  kKilled,            // ended by a signal
  kToolMissing,       // there is no file at the tool's path: not installed
};

struct LaunchResult {
  LaunchError error = LaunchError::kNone;
  // The tool's exit status when error is kNone; the elevator's when it is
  // kDismissed or kNotAuthorised; else -1.
  int exit_status = -1;
  // Why it failed, for a log line; empty on success.
  std::string message;

  // The tool ran to its end (whatever its status).
  bool Ran() const { return error == LaunchError::kNone; }
  // The tool ran and exited with status 0.
  bool Succeeded() const { return Ran() && exit_status == 0; }
  // A number for "(%ld)" in log lines: the exit status when there is one,
  // else the error's ordinal.
  long StatusCode() const;
  bool operator==(const LaunchResult&) const = default;
};

class PrivilegedLauncher {
 public:
  virtual ~PrivilegedLauncher() = default;

  // Runs the tool with |args| (what follows the program's name) as root and
  // waits for it to end.
  virtual LaunchResult Run(const std::vector<std::string>& args) = 0;
};

struct PrivilegedLaunchOptions {
  // The tool, a system path resolved under the path root.
  std::string tool_path = kEnablerToolPath;
  // The program and its first arguments that run the tool as root for a
  // process that is not root; the tool's real path and the arguments follow.
  std::vector<std::string> elevator = {"/usr/bin/pkexec"};
  // Whether the elevator starts the tool with an environment of its own (as
  // pkexec does); such an elevator is refused under a test's root.
  bool elevator_clears_environment = true;
  // A run that has not ended after this long is stopped (the administrator's
  // dialog counts); 0 or less: no limit.
  int64_t time_limit_ms = 10 * 60 * 1000;
};

// Checks the tool's file at |real_path| (already resolved) as the launcher
// does before each run. Empty when it may be run; else why not.
std::string CheckToolFile(const std::string& real_path);

// The real launcher.
std::unique_ptr<PrivilegedLauncher> CreatePrivilegedLauncher(
    PrivilegedLaunchOptions options = PrivilegedLaunchOptions());

}  // namespace platform

#endif  // RAVELO_PLATFORM_ACTIONS_PRIVILEGED_LAUNCH_H_
