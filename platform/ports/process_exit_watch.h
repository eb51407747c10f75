// Watching another process end: the daemon learns that a local port's peer
// (the login screen's worker, say) has gone, whether it closed in order,
// crashed or was killed, without asking it anything.
//
// A watch holds a pidfd of the process (pidfd_open(2)) as a source of the
// calling thread's run loop; the pidfd turns readable when the process ends,
// and the callback then runs once, on that loop. A pidfd names one process:
// a number reused after the process ended is never taken for it. The one
// window is before the watch is made: take the pid from a peer that is
// waiting for this process's answer (SO_PEERCRED of a request being served),
// so that it is alive, and its number its own, while the watch is made.
//
// ProcessExitWatcher is the seam; LinuxProcessExitWatcher the real one. The
// watches are owned by whoever asked for them: destroying one stops it, and
// its callback never runs after that. Make, use and destroy watches on the
// thread whose run loop serves them.

#ifndef RAVELO_PLATFORM_PORTS_PROCESS_EXIT_WATCH_H_
#define RAVELO_PLATFORM_PORTS_PROCESS_EXIT_WATCH_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/time/run_loop.h"

namespace platform {

class ProcessExitWatch {
 public:
  virtual ~ProcessExitWatch() = default;
};

class ProcessExitWatcher {
 public:
  virtual ~ProcessExitWatcher() = default;
  // Calls |on_exit| once, on the calling thread's run loop, when |pid| ends
  // (at once, from the loop, when it has already ended). Null when the
  // process cannot be watched (no such process, no pidfds), with a sentence
  // for the log in |error_text| when it is not null.
  virtual std::unique_ptr<ProcessExitWatch> Watch(pid_t pid,
                                                  std::function<void()> on_exit,
                                                  std::string* error_text) = 0;
};

class LinuxProcessExitWatcher final : public ProcessExitWatcher {
 public:
  std::unique_ptr<ProcessExitWatch> Watch(pid_t pid,
                                          std::function<void()> on_exit,
                                          std::string* error_text) override;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_PORTS_PROCESS_EXIT_WATCH_H_
