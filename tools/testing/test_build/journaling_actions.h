// What the test build of the daemon installs in place of the real system
// actions and desktop notices: both only write the journal (journal.h), and
// the answers about the computer (who is at the console, how long they have
// been idle, the clock) come from the control state the control socket sets.
//
// JournalingSystemActions:
// - Halt, Restart, RequestRestart, DisableNetworkTime and KillProcess are
//   journaled and succeed; nothing is halted, restarted or killed.
// - SetClock is journaled and succeeds, and moves nothing: the manual clock
//   moves only through the control socket, so a server's time (which is
//   the real time) never undoes an "advance" and the journal's times only
//   go forward.
// - RunTool runs nothing: it is journaled and ends at once with status 0.
//   The bundle's idle-time tool ("RaveloInactivity") prints the idle seconds
//   of the control state; the bundle's log-out tool ("RaveloLogout") also
//   takes the console user away, as a real log-out would.
// - ConsoleUser and ListUserProcesses only look, and are not journaled: the
//   console user is the control state's, and no process runs.
//
// JournalingUserNotices journals every Display, DisplayPersistent and Cancel
// in the recording double's words (platform/testing/recording_user_notices.h) and
// shows nothing.
//
// Thread-safe: the daemon's threads act while the control thread sets.
// Owned by the test build's set-up for the life of the process.

#ifndef RAVELO_TOOLS_TESTING_TEST_BUILD_JOURNALING_ACTIONS_H_
#define RAVELO_TOOLS_TESTING_TEST_BUILD_JOURNALING_ACTIONS_H_

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/actions/system_actions.h"
#include "platform/notices/user_notices.h"
#include "platform/testing/recording_user_notices.h"
#include "platform/time/clock.h"
#include "tools/testing/test_build/journal.h"

namespace test_build {

class JournalingSystemActions final : public platform::SystemActions {
 public:
  // Not owned; outlives this object.
  explicit JournalingSystemActions(Journal* journal);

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

#endif  // RAVELO_TOOLS_TESTING_TEST_BUILD_JOURNALING_ACTIONS_H_
