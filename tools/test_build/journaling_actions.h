// What the test build of the daemon installs in place of the real system
// actions and desktop notices: both only write the journal (journal.h), and
// the answers about the computer (who is at the console, how long they have
// been idle, the clock) come from the control state the control socket sets.
//
// JournalingSystemActions:
// - Halt, Restart, RequestRestart, DisableNetworkTime and KillProcess are
//   journaled and succeed; nothing is halted, restarted or killed.
// - SetClock is journaled and moves the wall time of the process's manual
//   clock, as setting the computer's clock would move the daemon's "now";
//   with no manual clock (a test build on the real clock) it is only
//   journaled.
// - RunTool runs nothing: it is journaled and ends at once with status 0.
//   The bundle's idle-time tool ("RaveloInactivity") prints the idle seconds
//   of the control state; the bundle's log-out tool ("RaveloLogout") also
//   takes the console user away, as a real log-out would.
// - ConsoleUser and ListUserProcesses only look, and are not journaled: the
//   console user is the control state's, and no process runs.
//
// JournalingUserNotices journals every Display, DisplayPersistent and Cancel
// in the recording double's words (platform/recording_user_notices.h) and
// shows nothing.
//
// Thread-safe: the daemon's threads act while the control thread sets.
// Owned by the test build's set-up for the life of the process.

#ifndef RAVELO_TOOLS_TEST_BUILD_JOURNALING_ACTIONS_H_
#define RAVELO_TOOLS_TEST_BUILD_JOURNALING_ACTIONS_H_

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/recording_user_notices.h"
#include "platform/system_actions.h"
#include "platform/user_notices.h"
#include "tools/test_build/journal.h"

namespace test_build {

class JournalingSystemActions final : public platform::SystemActions {
 public:
  // Neither is owned; both outlive this object.
  // |clock| may be null: see SetClock above.
  JournalingSystemActions(Journal* journal, platform::ManualClock* clock);

  bool Halt() override;
  bool Restart() override;
  bool RequestRestart() override;
  bool SetClock(int64_t wall_micros) override;
  bool DisableNetworkTime() override;
  std::optional<platform::UserSession> ConsoleUser() override;
  std::vector<platform::ProcessInfo> ListUserProcesses(uid_t uid) override;
  bool KillProcess(pid_t pid, int signal) override;
  platform::ToolResult RunTool(const std::string& path,
                               const std::vector<std::string>& args,
                               int64_t time_limit_ms) override;

  // The control state.
  void SetConsoleUser(std::optional<platform::UserSession> user);
  void SetIdleSeconds(int64_t seconds);
  std::optional<platform::UserSession> console_user() const;
  int64_t idle_seconds() const;

 private:
  void Record(const std::string& name, std::vector<std::string> args);

  Journal* const journal_;
  platform::ManualClock* const clock_;
  mutable std::mutex mutex_;  // guards the two below
  std::optional<platform::UserSession> console_user_;
  int64_t idle_seconds_ = 0;
};

class JournalingUserNotices final : public platform::UserNotices {
 public:
  explicit JournalingUserNotices(Journal* journal) : journal_(journal) {}

  void Display(const platform::UserNotice& notice) override;
  std::optional<platform::NoticeRef> DisplayPersistent(const platform::UserNotice& notice) override;
  void Cancel(platform::NoticeRef ref) override;

 private:
  // Journals the calls the recorder has taken since the last time.
  void JournalRecorded();

  Journal* const journal_;
  std::mutex mutex_;  // one call at a time through the recorder
  platform::RecordingUserNotices recorder_;
};

}  // namespace test_build

#endif  // RAVELO_TOOLS_TEST_BUILD_JOURNALING_ACTIONS_H_
