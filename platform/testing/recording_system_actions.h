// The SystemActions of tests: records every call, in order, with its
// arguments, answers with results the test scripts, and touches nothing.
//
// Unscripted answers: Halt, Restart, SetClock, DisableNetworkTime and
// KillProcess succeed; there is no console user; no process runs; every tool
// ends at once with exit status 0 and no output.
//
// Thread-safe: the code under test may call it from any thread while the test
// scripts and reads it.

#ifndef RAVELO_PLATFORM_TESTING_RECORDING_SYSTEM_ACTIONS_H_
#define RAVELO_PLATFORM_TESTING_RECORDING_SYSTEM_ACTIONS_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/actions/system_actions.h"

namespace platform {

class RecordingSystemActions : public SystemActions {
 public:
  // One call. |args| are the arguments in order, as text; RunTool's vector is
  // spread in place: {path, arg1, ..., argN, time limit}.
  struct Call {
    std::string name;
    std::vector<std::string> args;

    // The record of RunTool(path, args, time_limit_ms).
    static Call ForRunTool(const std::string& path,
                           const std::vector<std::string>& args,
                           int64_t time_limit_ms);

    // "KillProcess(42, 15)".
    std::string ToString() const;
    bool operator==(const Call&) const = default;
  };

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

  std::vector<Call> calls() const;
  // The calls as ToString gives them.
  std::vector<std::string> CallStrings() const;
  void ClearCalls();

  // What the operation named |name| ("Halt", "Restart", "RequestRestart",
  // "SetClock", "DisableNetworkTime", "KillProcess") returns from now on.
  void SetResult(const std::string& name, bool result);
  void SetConsoleUser(std::optional<UserSession> user);
  // ListUserProcesses(uid) returns those of |processes| with that uid.
  void SetProcesses(std::vector<ProcessInfo> processes);
  // What RunTool of |path| returns from now on.
  void SetToolResult(const std::string& path, ToolResult result);

 private:
  bool Record(const std::string& name, std::vector<std::string> args);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::string, bool> results_;
  std::optional<UserSession> console_user_;
  std::vector<ProcessInfo> processes_;
  std::map<std::string, ToolResult> tool_results_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_TESTING_RECORDING_SYSTEM_ACTIONS_H_
