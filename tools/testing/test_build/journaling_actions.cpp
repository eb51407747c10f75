/*
 * Stands in for system actions and desktop notices by writing journal lines instead of acting.
 * Calls that would change the computer go through Record, which formats the call as the recording
 * double does, journals it under "system" and reports success. ConsoleUser and the idle-time tool
 * answer from the console user and idle seconds the control thread sets, both guarded by mutex_.
 * Notices are passed to a RecordingUserNotices under a lock, and each call it recorded is then
 * journaled under "notice" and cleared.
 */
#include "tools/testing/test_build/journaling_actions.h"

#include <utility>

#include "platform/testing/recording_system_actions.h"

namespace test_build {
namespace {

constexpr char kIdleTimeTool[] = "RaveloInactivity";
constexpr char kLogOutTool[] = "RaveloLogout";

// Compares only the part after the last slash, and compares it exactly: "/opt/x/RaveloLogout" and
// a bare "RaveloLogout" match, while "RaveloLogout2" does not.
bool IsTool(const std::string& path, const char* name) {
  const size_t slash = path.rfind('/');
  return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
}

// Builds a tool result as if the tool had started and exited with status 0 at once, printing
// |output|.
platform::ToolResult EndedAtOnce(std::string output) {
  platform::ToolResult result;
  result.started = true;
  result.exit_status = 0;
  result.output = std::move(output);
  return result;
}

}  // namespace

JournalingSystemActions::JournalingSystemActions(Journal* journal) : journal_(journal) {}

void JournalingSystemActions::Record(const std::string& name, std::vector<std::string> args) {
  journal_->Write("system",
                  platform::RecordingSystemActions::Call{name, std::move(args)}.ToString());
}

bool JournalingSystemActions::Halt() {
  Record("Halt", {});
  return true;
}

bool JournalingSystemActions::Restart() {
  Record("Restart", {});
  return true;
}

bool JournalingSystemActions::RequestRestart() {
  Record("RequestRestart", {});
  return true;
}

bool JournalingSystemActions::SetClock(int64_t wall_micros) {
  // Journaled like every other action, and the manual clock stays where the
  // control socket put it: a server's time would set it back to the real
  // time, undoing every "advance", and the journal's times would run
  // backwards.
  Record("SetClock", {std::to_string(wall_micros)});
  return true;
}

bool JournalingSystemActions::DisableNetworkTime() {
  Record("DisableNetworkTime", {});
  return true;
}

std::optional<platform::UserSession> JournalingSystemActions::ConsoleUser() {
  return console_user();
}

// Always empty, and not journaled.
std::vector<platform::ProcessInfo> JournalingSystemActions::ListUserProcesses(uid_t) {
  return {};
}

bool JournalingSystemActions::KillProcess(pid_t pid, int signal) {
  Record("KillProcess", {std::to_string(pid), std::to_string(signal)});
  return true;
}

platform::ToolResult JournalingSystemActions::RunTool(const std::string& path,
                                                      const std::vector<std::string>& args,
                                                      int64_t time_limit_ms) {
  // The call is journaled first, whichever tool it names.
  journal_->Write(
      "system",
      platform::RecordingSystemActions::Call::ForRunTool(path, args, time_limit_ms).ToString());
  if (IsTool(path, kIdleTimeTool))
    return EndedAtOnce(std::to_string(idle_seconds()) + "\n");
  if (IsTool(path, kLogOutTool))
    SetConsoleUser(std::nullopt);
  return EndedAtOnce("");
}

void JournalingSystemActions::SetConsoleUser(std::optional<platform::UserSession> user) {
  std::lock_guard<std::mutex> lock(mutex_);
  console_user_ = std::move(user);
}

void JournalingSystemActions::SetIdleSeconds(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_seconds_ = seconds;
}

std::optional<platform::UserSession> JournalingSystemActions::console_user() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_user_;
}

int64_t JournalingSystemActions::idle_seconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_seconds_;
}

void JournalingUserNotices::Display(const platform::UserNotice& notice) {
  std::lock_guard<std::mutex> lock(mutex_);
  recorder_.Display(notice);
  JournalRecorded();
}

std::optional<platform::NoticeRef> JournalingUserNotices::DisplayPersistent(
    const platform::UserNotice& notice) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<platform::NoticeRef> ref = recorder_.DisplayPersistent(notice);
  JournalRecorded();
  return ref;
}

void JournalingUserNotices::Cancel(platform::NoticeRef ref) {
  std::lock_guard<std::mutex> lock(mutex_);
  recorder_.Cancel(ref);
  JournalRecorded();
}

void JournalingUserNotices::JournalRecorded() {
  // Clearing after journaling keeps a recorded call from being journaled twice. Callers hold
  // mutex_, so calls from two threads never interleave in the recorder.
  for (const std::string& call : recorder_.CallStrings())
    journal_->Write("notice", call);
  recorder_.ClearCalls();
}

}  // namespace test_build
