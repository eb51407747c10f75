// The real UserNotices: notices on the desktop of the user logged in at the
// console, through the freedesktop notification service on that user's
// session bus.
//
// The daemon runs as root, and root cannot use another user's session bus,
// so each delivery runs the helper program ravelo-notify (its command line is
// in platform/notices/notify_helper.h) as the console user, with that user's groups,
// against the socket <root>/run/user/<uid>/bus. The helper has a time limit
// and is killed when it overruns, so a hung desktop never stalls the notices
// behind it.
//
// Calls only queue their work; one worker thread of this object delivers it
// in order. A persistent notice's reference is ours: the worker remembers
// which user's service took the notice and under which id, and a later
// Cancel closes it there. When nobody is logged in at the console (the login
// window), when that user has no session bus or no notification service
// answers on it, the notice is logged at kInfo with its header and text, and
// dropped; the login window is not ours to draw on.
//
// Tests may build one with options of their own: its effects stay under the
// path root (the bus it talks to) and in children of this process. Only a
// program installs it for the whole process (InstallLinuxUserNotices, which
// a test binary cannot link; see RAVELO_PROGRAM_ACTS_ON_HOST in
// platform/actions/linux_system_actions.h).
//
// Thread-safe: any thread may call Display, DisplayPersistent and Cancel.

#ifndef RAVELO_PLATFORM_NOTICES_LINUX_USER_NOTICES_H_
#define RAVELO_PLATFORM_NOTICES_LINUX_USER_NOTICES_H_

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/actions/console_session.h"
#include "platform/notices/user_notices.h"

namespace platform {

struct LinuxUserNoticesOptions {
  // The helper program; empty: DefaultNotifyHelperPath().
  std::string helper_path;
  // A helper still running after this long is killed and its work dropped.
  int64_t helper_time_limit_ms = 5000;
  // Who is at the console; empty: GetSystemActions().ConsoleUser().
  std::function<std::optional<UserSession>()> console_user;
  // Where log lines go; empty: standard error. Called from the worker and,
  // for refused calls, from the caller's thread.
  UserNoticeLogSink log;
  // Calls waiting beyond this many are refused and logged, so that a flood
  // of notices while the desktop hangs cannot grow without end.
  size_t max_pending = 64;
};

class LinuxUserNotices : public UserNotices {
 public:
  // Starts the worker.
  explicit LinuxUserNotices(LinuxUserNoticesOptions options);
  // Finishes the delivery under way, drops what still waits, and joins the
  // worker.
  ~LinuxUserNotices() override;

  LinuxUserNotices(const LinuxUserNotices&) = delete;
  LinuxUserNotices& operator=(const LinuxUserNotices&) = delete;

  void Display(const UserNotice& notice) override;
  std::optional<NoticeRef> DisplayPersistent(const UserNotice& notice) override;
  void Cancel(NoticeRef ref) override;

  // Blocks until everything asked for so far has been delivered or dropped.
  // Tests only.
  void WaitUntilIdleForTesting();

 private:
  struct Job {
    enum class Kind { kShow, kClose };
    Kind kind = Kind::kShow;
    UserNotice notice;
    uint64_t ref = 0;  // the persistent notice shown or closed; 0: none
  };
  // Where a persistent notice went.
  struct Delivered {
    uid_t uid = 0;
    uint32_t id = 0;
  };

  bool Enqueue(Job job);
  void Work();
  void Show(const Job& job);
  void Close(uint64_t ref);
  std::string HelperPath() const;
  void Log(UserNoticeLogLevel level, const std::string& line) const;

  const LinuxUserNoticesOptions options_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<Job> queue_;  // guarded by mutex_
  bool busy_ = false;      // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  uint64_t last_ref_ = 0;  // guarded by mutex_

  std::map<uint64_t, Delivered> delivered_;  // worker only

  std::thread worker_;  // last: starts once everything above exists
};

// Installs a LinuxUserNotices with |options| for the rest of the process. Call
// once, from main, before starting threads. Needs RAVELO_PROGRAM_ACTS_ON_HOST().
void InstallLinuxUserNotices(LinuxUserNoticesOptions options = {});

}  // namespace platform

#endif  // RAVELO_PLATFORM_NOTICES_LINUX_USER_NOTICES_H_
