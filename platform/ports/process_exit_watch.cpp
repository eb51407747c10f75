/*
 * Watch turns a pid into a pidfd registered on the calling thread's run loop (PidfdWatch), or,
 * when the process is already gone, into an EndedWatch that posts the callback instead. Either way
 * the caller holds only a ProcessExitWatch, and destroying it cancels the callback.
 */
#include "platform/ports/process_exit_watch.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace platform {
namespace {

class PidfdWatch final : public ProcessExitWatch {
 public:
  PidfdWatch(int pidfd, std::function<void()> on_exit)
      : pidfd_(pidfd), loop_(RunLoop::Current()), on_exit_(std::move(on_exit)) {
    // AddFd yielding 0 counts as failure: ok() reports it and Watch then returns null.
    source_ = loop_->AddFd(pidfd_, POLLIN, [this](short) { Ended(); });
  }

  ~PidfdWatch() override {
    // source_ is already 0 after Ended ran, so the fd is not removed twice.
    if (source_ != 0)
      loop_->RemoveFd(source_);
    close(pidfd_);
  }

  bool ok() const { return source_ != 0; }

 private:
  void Ended() {
    // Once: the pidfd stays readable.
    loop_->RemoveFd(source_);
    source_ = 0;
    // Moved into a local first because the callback may destroy this watch; no member is touched
    // after it runs.
    std::function<void()> on_exit = std::move(on_exit_);
    // May destroy this watch.
    on_exit();
  }

  const int pidfd_;
  RunLoop* const loop_;
  std::function<void()> on_exit_;
  SourceId source_ = 0;
};

// A process that ended before it could be watched: its callback runs from
// the loop, unless the watch is destroyed first.
class EndedWatch final : public ProcessExitWatch {
 public:
  explicit EndedWatch(std::function<void()> on_exit) : alive_(std::make_shared<bool>(true)) {
    // The task holds only a weak_ptr, so destroying the watch frees alive_ and the task skips
    // on_exit.
    RunLoop::Current()->Post([alive = std::weak_ptr<bool>(alive_), on_exit = std::move(on_exit)] {
      if (!alive.expired())
        on_exit();
    });
  }

 private:
  std::shared_ptr<bool> alive_;
};

}  // namespace

std::unique_ptr<ProcessExitWatch> LinuxProcessExitWatcher::Watch(pid_t pid,
                                                                 std::function<void()> on_exit,
                                                                 std::string* error_text) {
  if (pid <= 0 || !on_exit) {
    if (error_text != nullptr)
      *error_text = "no process to watch";
    return nullptr;
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means no such process: it is treated as already ended rather than as an error.
  if (pidfd < 0 && errno == ESRCH)
    return std::make_unique<EndedWatch>(std::move(on_exit));
  if (pidfd < 0) {
    if (error_text != nullptr)
      *error_text = "pidfd_open(" + std::to_string(pid) + "): " + strerror(errno);
    return nullptr;
  }
  auto watch = std::make_unique<PidfdWatch>(pidfd, std::move(on_exit));
  if (!watch->ok()) {
    if (error_text != nullptr)
      *error_text = "the run loop has ended";
    return nullptr;
  }
  return watch;
}

}  // namespace platform
