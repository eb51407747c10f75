/*
 * Records each call as a name and its arguments as text, under one mutex, then answers from what
 * the test scripted. Boolean operations take their result from a per-name table and default to
 * true. ConsoleUser, ListUserProcesses and RunTool record first, then read their own scripted
 * state under a second lock.
 */
#include "platform/testing/recording_system_actions.h"

#include <utility>

namespace platform {

// Arguments are joined by ", ": {"KillProcess", {"42", "15"}} gives "KillProcess(42, 15)", and no
// arguments give "Halt()".
std::string RecordingSystemActions::Call::ToString() const {
  std::string text = name + "(";
  for (size_t i = 0; i < args.size(); ++i)
    text += (i ? ", " : "") + args[i];
  return text + ")";
}

// RunTool("/bin/tool", {"-q"}, 500) records {"/bin/tool", "-q", "500"}, with the time limit last
// as decimal text.
RecordingSystemActions::Call RecordingSystemActions::Call::ForRunTool(
    const std::string& path,
    const std::vector<std::string>& args,
    int64_t time_limit_ms) {
  std::vector<std::string> recorded{path};
  recorded.insert(recorded.end(), args.begin(), args.end());
  recorded.push_back(std::to_string(time_limit_ms));
  return Call{"RunTool", std::move(recorded)};
}

bool RecordingSystemActions::Record(const std::string& name, std::vector<std::string> args) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(Call{name, std::move(args)});
  auto result = results_.find(name);
  // A name with no scripted result succeeds.
  return result == results_.end() || result->second;
}

bool RecordingSystemActions::Halt() {
  return Record("Halt", {});
}

bool RecordingSystemActions::Restart() {
  return Record("Restart", {});
}

bool RecordingSystemActions::RequestRestart() {
  return Record("RequestRestart", {});
}

bool RecordingSystemActions::SetClock(int64_t wall_micros) {
  return Record("SetClock", {std::to_string(wall_micros)});
}

bool RecordingSystemActions::DisableNetworkTime() {
  return Record("DisableNetworkTime", {});
}

std::optional<UserSession> RecordingSystemActions::ConsoleUser() {
  // Record takes the mutex itself, so the lock here must come after it; the recorded result is
  // unused.
  Record("ConsoleUser", {});
  std::lock_guard<std::mutex> lock(mutex_);
  return console_user_;
}

std::vector<ProcessInfo> RecordingSystemActions::ListUserProcesses(uid_t uid) {
  Record("ListUserProcesses", {std::to_string(uid)});
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ProcessInfo> owned;
  // Keeps the order the processes were scripted in; a uid with no processes gives an empty vector.
  for (const ProcessInfo& process : processes_) {
    if (process.uid == uid)
      owned.push_back(process);
  }
  return owned;
}

bool RecordingSystemActions::KillProcess(pid_t pid, int signal) {
  return Record("KillProcess", {std::to_string(pid), std::to_string(signal)});
}

ToolResult RecordingSystemActions::RunTool(const std::string& path,
                                           const std::vector<std::string>& args,
                                           int64_t time_limit_ms) {
  Call call = Call::ForRunTool(path, args, time_limit_ms);
  Record(call.name, std::move(call.args));
  std::lock_guard<std::mutex> lock(mutex_);
  // Scripted results are keyed by path, not by the name "RunTool", so SetResult has no effect on
  // RunTool.
  auto scripted = tool_results_.find(path);
  if (scripted != tool_results_.end())
    return scripted->second;
  ToolResult ended;
  ended.started = true;
  ended.exit_status = 0;
  return ended;
}

std::vector<RecordingSystemActions::Call> RecordingSystemActions::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingSystemActions::CallStrings() const {
  std::vector<std::string> strings;
  // Works on the copy calls() returns, so formatting runs without the lock.
  for (const Call& call : calls())
    strings.push_back(call.ToString());
  return strings;
}

void RecordingSystemActions::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the record is cleared; scripted results stay.
  calls_.clear();
}

void RecordingSystemActions::SetResult(const std::string& name, bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[name] = result;
}

void RecordingSystemActions::SetConsoleUser(std::optional<UserSession> user) {
  std::lock_guard<std::mutex> lock(mutex_);
  console_user_ = std::move(user);
}

void RecordingSystemActions::SetProcesses(std::vector<ProcessInfo> processes) {
  std::lock_guard<std::mutex> lock(mutex_);
  processes_ = std::move(processes);
}

void RecordingSystemActions::SetToolResult(const std::string& path, ToolResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  tool_results_[path] = std::move(result);
}

}  // namespace platform
