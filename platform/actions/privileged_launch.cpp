/*
 * Decides how to start the enabler tool and turns the finished run into a LaunchResult. Run
 * resolves the tool's path and tells a missing file from one that CheckToolFile rejects. It then
 * starts the tool directly when this process is root, or else through the elevator, whose own
 * arguments come first, then the tool's path, then the caller's arguments. FromToolResult maps
 * each outcome of RunToolProcess to one LaunchError, reading pkexec's 126 and 127 only for
 * elevated runs. The launcher holds nothing but its options, so each run checks the file afresh.
 */
#include "platform/actions/privileged_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/actions/run_tool.h"
#include "platform/base/path_root.h"
#include "platform/host/host_info.h"

namespace platform {

const char kEnablerToolPath[] = RAVELO_ENABLER_TOOL_PATH;

namespace {

// pkexec's own exit statuses: the tool never ran.
constexpr int kElevatorDismissed = 126;
constexpr int kElevatorNotAuthorised = 127;

LaunchResult Failure(LaunchError error, std::string message, int exit_status = -1) {
  LaunchResult result;
  result.error = error;
  result.exit_status = exit_status;
  result.message = std::move(message);
  return result;
}

// What a finished run of |program| says about the tool.
LaunchResult FromToolResult(const ToolResult& ran, const std::string& program, bool elevated) {
  if (!ran.started) {
    return Failure(LaunchError::kNotStarted,
                   "Cannot start " + program + ": " + std::strerror(ran.spawn_error));
  }
  // Checked before the exit status: a run stopped at the time limit also has no exit status, and
  // must read as timed out rather than as killed.
  if (ran.timed_out)
    return Failure(LaunchError::kTimedOut, program + " did not end in time and was stopped");
  if (ran.exit_status < 0) {
    return Failure(LaunchError::kKilled,
                   program + " was ended by signal " + std::to_string(ran.term_signal));
  }
  // Only an elevated run reads 126 or 127 this way; a tool started directly that exits with 126 is
  // reported as having run, with that status.
  if (elevated && ran.exit_status == kElevatorDismissed) {
    return Failure(LaunchError::kDismissed,
                   "The administrator dismissed the request for privileges", ran.exit_status);
  }
  if (elevated && ran.exit_status == kElevatorNotAuthorised) {
    return Failure(LaunchError::kNotAuthorised, "Not authorised to run the tool as root",
                   ran.exit_status);
  }
  LaunchResult result;
  result.exit_status = ran.exit_status;
  return result;
}

class LinuxPrivilegedLauncher : public PrivilegedLauncher {
 public:
  explicit LinuxPrivilegedLauncher(PrivilegedLaunchOptions options)
      : options_(std::move(options)) {}

  LaunchResult Run(const std::vector<std::string>& args) override {
    const std::string tool = ResolvePath(options_.tool_path);
    // Not installed is told apart from refused: the remedy differs.
    struct stat st;
    // Only ENOENT and ENOTDIR mean not installed; any other lstat failure falls through to
    // CheckToolFile, which repeats lstat and reports it as a refusal.
    if (lstat(tool.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
      return Failure(LaunchError::kToolMissing, "Cannot find the tool " + tool);
    // Checked before every run: the file may have been replaced since.
    std::string refused = CheckToolFile(tool);
    if (!refused.empty())
      return Failure(LaunchError::kToolRefused, std::move(refused));

    if (GetHostInfo().IsRoot())
      return FromToolResult(RunToolProcess(tool, args, options_.time_limit_ms), tool, false);

    if (options_.elevator.empty())
      return Failure(LaunchError::kNotStarted, "No way to run the tool as root");
    if (options_.elevator_clears_environment && !RootIsSystemRoot()) {
      return Failure(LaunchError::kElevationRefused, options_.elevator.front() +
                                                         " would run the tool on the system's own "
                                                         "files, not under " +
                                                         Root());
    }
    // The elevator is not empty here (checked above), so begin() + 1 is at most end(). With the
    // default {"/usr/bin/pkexec"} and args {"a"}, the vector becomes {tool, "a"} and pkexec is the
    // program started.
    std::vector<std::string> elevated_args(options_.elevator.begin() + 1, options_.elevator.end());
    elevated_args.push_back(tool);
    elevated_args.insert(elevated_args.end(), args.begin(), args.end());
    return FromToolResult(
        RunToolProcess(options_.elevator.front(), elevated_args, options_.time_limit_ms),
        options_.elevator.front(), true);
  }

 private:
  const PrivilegedLaunchOptions options_;
};

}  // namespace

long LaunchResult::StatusCode() const {
  // Example: a timed-out run has exit_status -1 and gives 6, the ordinal of kTimedOut; a dismissed
  // dialog keeps pkexec's 126.
  return exit_status >= 0 ? exit_status : static_cast<long>(error);
}

std::string CheckToolFile(const std::string& real_path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link at the tool's path fails the plain-file check
  // below.
  if (lstat(real_path.c_str(), &st) != 0)
    return "Cannot find the tool " + real_path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode))
    return "The tool " + real_path + " is not a plain file";
  // Under a test's root the tool is a build product of the test's own user.
  const bool owner_ok = st.st_uid == 0 || (!RootIsSystemRoot() && st.st_uid == geteuid());
  if (!owner_ok)
    return "The tool " + real_path + " is not owned by root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "The tool " + real_path + " may be changed by others than its owner";
  if ((st.st_mode & S_IXUSR) == 0)
    return "The tool " + real_path + " is not executable";
  return std::string();
}

std::unique_ptr<PrivilegedLauncher> CreatePrivilegedLauncher(PrivilegedLaunchOptions options) {
  return std::make_unique<LinuxPrivilegedLauncher>(std::move(options));
}

}  // namespace platform
