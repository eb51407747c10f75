/*
 * Delivers desktop notices through one worker thread. Display, DisplayPersistent and Cancel turn
 * into Jobs on a bounded queue, and Work takes them in order. Show finds the console user, checks
 * for that user's bus socket, decides how the helper must run, and records persistent notices in
 * delivered_. Close looks a reference up there and asks the helper to close the same id on the
 * same user's bus. mutex_ guards queue_, busy_, stopping_ and last_ref_, while delivered_ is used
 * only by the worker. Failures during delivery end as log lines.
 */
#include "platform/notices/linux_user_notices.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "platform/actions/run_tool.h"
#include "platform/actions/system_actions.h"
#include "platform/base/log_text.h"
#include "platform/base/path_root.h"
#include "platform/notices/notify_helper.h"

namespace platform {
namespace {

// The helper needs no setting of ours; it must not see the daemon's.
const std::vector<std::string> kHelperEnvironment = {"PATH=/usr/bin:/bin"};

std::string SessionBusPath(uid_t uid) {
  return ResolvePath("/run/user/" + std::to_string(uid) + "/bus");
}

// stat follows symlinks. A missing path, or anything that is not a socket, counts as no bus.
bool IsSocket(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

std::string Described(const UserNotice& notice) {
  return " Header: \"" + PrintableForLog(notice.header) + "\" Message: \"" +
         PrintableForLog(notice.message) + "\"";
}

// The helper's first line of output: why it failed.
std::string HelperReason(const ToolResult& result) {
  // When there is no newline, find returns npos and substr takes the whole output. The line is
  // then cut to 200 bytes.
  std::string line = result.output.substr(0, result.output.find('\n'));
  if (line.size() > 200)
    line.resize(200);
  return PrintableForLog(line);
}

// The helper ran as |user|, or why it cannot: nullopt with |*why| set.
// Without root only the daemon's own user's desktop can be reached.
std::optional<ToolOptions> HelperOptionsFor(uid_t uid, int64_t time_limit_ms, std::string* why) {
  ToolOptions options;
  options.time_limit_ms = time_limit_ms;
  options.environment = kHelperEnvironment;
  // Without root, no run_as is set and the helper runs as the daemon's own user. With root, it
  // runs as the target user.
  if (geteuid() != 0) {
    if (uid != geteuid()) {
      *why = "without root, only the desktop of uid " + std::to_string(geteuid()) +
             " can be reached, not that of uid " + std::to_string(uid);
      return std::nullopt;
    }
    return options;
  }
  // An empty identity means the user database does not know the uid, so the helper cannot be run
  // as that user.
  options.run_as = IdentityOfUser(uid);
  if (!options.run_as) {
    *why = "the user database has no user " + std::to_string(uid);
    return std::nullopt;
  }
  return options;
}

}  // namespace

LinuxUserNotices::LinuxUserNotices(LinuxUserNoticesOptions options)
    : options_(std::move(options)), worker_([this] { Work(); }) {}

LinuxUserNotices::~LinuxUserNotices() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that the worker cannot miss it between checking its wait condition and
    // going to sleep.
    stopping_ = true;
  }
  work_ready_.notify_all();
  // join waits for any Show or Close already under way. Jobs still queued are destroyed with the
  // deque, unrun.
  worker_.join();
}

void LinuxUserNotices::Display(const UserNotice& notice) {
  Enqueue(Job{Job::Kind::kShow, notice, 0});
}

std::optional<NoticeRef> LinuxUserNotices::DisplayPersistent(const UserNotice& notice) {
  uint64_t ref;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The reference is taken before queuing, so references go up by one on every call, even when
    // the queue refuses the job. The first reference is 1, which leaves 0 free to mean none.
    ref = ++last_ref_;
  }
  if (!Enqueue(Job{Job::Kind::kShow, notice, ref}))
    return std::nullopt;
  return NoticeRef{ref};
}

void LinuxUserNotices::Cancel(NoticeRef ref) {
  // The close is queued behind any earlier show. A Cancel straight after DisplayPersistent
  // therefore finds the reference in delivered_ if that show succeeded.
  Enqueue(Job{Job::Kind::kClose, UserNotice{}, static_cast<uint64_t>(ref)});
}

void LinuxUserNotices::WaitUntilIdleForTesting() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for both an empty queue and a finished job, because the worker pops a job from the queue
  // before it runs it.
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool LinuxUserNotices::Enqueue(Job job) {
  size_t waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      return false;  // only while the owner destroys this object
    waiting = queue_.size();
    // With max_pending at 64, the job that would be the 65th waiting is refused. waiting keeps the
    // count for the log line, which is written after the lock is released.
    if (waiting < options_.max_pending) {
      queue_.push_back(std::move(job));
      work_ready_.notify_one();
      return true;
    }
  }
  // Logging happens outside the lock, so a slow log sink does not hold up the worker or other
  // callers.
  if (job.kind == Job::Kind::kShow) {
    Log(UserNoticeLogLevel::kWarning, "Notice not shown: " + std::to_string(waiting) +
                                          " notices are waiting already." + Described(job.notice));
  } else {
    Log(UserNoticeLogLevel::kWarning, "Notice " + std::to_string(job.ref) +
                                          " not taken down: " + std::to_string(waiting) +
                                          " notices are waiting already.");
  }
  return false;
}

void LinuxUserNotices::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // This runs before every wait. busy_ false with an empty queue tells WaitUntilIdleForTesting
      // that all requested work is done.
      busy_ = false;
      idle_.notify_all();
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping takes precedence over queued work: jobs still waiting are dropped, not delivered.
      if (stopping_)
        return;
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    if (job.kind == Job::Kind::kShow)
      Show(job);
    else
      Close(job.ref);
  }
}

void LinuxUserNotices::Show(const Job& job) {
  // The console user is looked up when the job runs, not when Display is called, so the notice
  // goes to whoever is logged in at that moment.
  std::optional<UserSession> user =
      options_.console_user ? options_.console_user() : GetSystemActions().ConsoleUser();
  if (!user) {
    Log(UserNoticeLogLevel::kInfo,
        "Notice not shown: nobody is logged in at the console." + Described(job.notice));
    return;
  }
  const std::string bus = SessionBusPath(user->uid);
  if (!IsSocket(bus)) {
    Log(UserNoticeLogLevel::kInfo, "Notice not shown: the console user (uid " +
                                       std::to_string(user->uid) + ") has no session bus." +
                                       Described(job.notice));
    return;
  }
  std::string why;
  std::optional<ToolOptions> tool_options =
      HelperOptionsFor(user->uid, options_.helper_time_limit_ms, &why);
  if (!tool_options) {
    Log(UserNoticeLogLevel::kWarning, "Notice not shown: " + why + "." + Described(job.notice));
    return;
  }
  const std::string helper = HelperPath();
  ToolResult result = RunToolProcess(helper, NotifyHelperShowArgs(bus, job.notice), *tool_options);
  // An id is taken only from a successful run whose output parses. Anything else falls through to
  // the failure reports below.
  std::optional<uint32_t> id =
      result.Succeeded() ? ParseNotifyHelperId(result.output) : std::nullopt;
  if (id) {
    // Only persistent notices are remembered, under their reference, so that Close can find them
    // later.
    if (job.ref)
      delivered_[job.ref] = Delivered{user->uid, *id};
    return;
  }

  // status is consulted only after a failed start and a timeout have been ruled out, where the
  // exit status carries meaning.
  const auto status = static_cast<NotifyHelperExit>(result.exit_status);
  if (!result.started) {
    Log(UserNoticeLogLevel::kWarning,
        "Notice not shown: the helper \"" + PrintableForLog(helper) + "\" could not start (" +
            std::generic_category().message(result.spawn_error) + ")." + Described(job.notice));
  } else if (result.timed_out) {
    Log(UserNoticeLogLevel::kInfo, "Notice not shown: no notification service answered within " +
                                       std::to_string(options_.helper_time_limit_ms) + " ms." +
                                       Described(job.notice));
  } else if (status == NotifyHelperExit::kNoBus || status == NotifyHelperExit::kNoService) {
    Log(UserNoticeLogLevel::kInfo, "Notice not shown: no notification service answers (" +
                                       HelperReason(result) + ")." + Described(job.notice));
  } else {
    Log(UserNoticeLogLevel::kWarning,
        "Notice not shown: the helper failed with status " + std::to_string(result.exit_status) +
            (result.term_signal ? ", signal " + std::to_string(result.term_signal) : "") + " (" +
            HelperReason(result) + ")." + Described(job.notice));
  }
}

void LinuxUserNotices::Close(uint64_t ref) {
  auto found = delivered_.find(ref);
  if (found == delivered_.end())
    return;  // never shown, or taken down already
  const Delivered delivered = found->second;
  // The entry is erased before the helper runs. A failed close is therefore not retried, and a
  // second Cancel for the same reference does nothing.
  delivered_.erase(found);

  std::string why;
  std::optional<ToolOptions> tool_options =
      HelperOptionsFor(delivered.uid, options_.helper_time_limit_ms, &why);
  if (!tool_options) {
    Log(UserNoticeLogLevel::kWarning,
        "Notice " + std::to_string(ref) + " not taken down: " + why + ".");
    return;
  }
  const std::string helper = HelperPath();
  ToolResult result = RunToolProcess(
      helper, NotifyHelperCloseArgs(SessionBusPath(delivered.uid), delivered.id), *tool_options);
  if (!result.Succeeded()) {
    // The user may have logged out, which took the notice down with the
    // session.
    Log(UserNoticeLogLevel::kInfo, "Notice " + std::to_string(ref) + " not taken down (" +
                                       (result.timed_out ? "no answer" : HelperReason(result)) +
                                       ").");
  }
}

std::string LinuxUserNotices::HelperPath() const {
  return options_.helper_path.empty() ? DefaultNotifyHelperPath() : options_.helper_path;
}

void LinuxUserNotices::Log(UserNoticeLogLevel level, const std::string& line) const {
  // A supplied sink receives every line, with its level, instead of standard error.
  if (options_.log) {
    options_.log(level, line);
    return;
  }
  fprintf(stderr, "%s %s\n",
          level == UserNoticeLogLevel::kInfo ? "Info:" : "Warning:", line.c_str());
}

}  // namespace platform
