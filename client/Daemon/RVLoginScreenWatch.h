// RVLoginScreenWatch: a log-on whose login screen went away is cancelled.
//
// A display manager may end the process that runs a log-on's conversation
// at any moment: LightDM kills its worker when the greeter cancels, a
// greeter crashes, a worker is killed. A process that is gone sends no
// "CancelUserAuthentication", and the hold its "CommenceUserAuthentication"
// made would keep the computer reserved for nobody until the log-on time-out.
// So the process that began the log-on (the port's peer, from SO_PEERCRED)
// is watched from its "CommenceUserAuthentication" until the log-on ends
// ("AuthenticateComplete" succeeded, "CancelUserAuthentication" came, or the
// login screen started again with "PluginStartup"). When it ends first, the
// log-on is cancelled through the port's own "CancelUserAuthentication"
// entry, exactly as if the process had sent it: the server hears what it
// would have heard then, nothing more.
//
// Only the last process to begin a log-on is watched: a process that began
// one which another process has since begun again never cancels it, and a
// log-on that has already ended another way (the log-on time-out, the
// server's cancel) is left alone.
//
// One object, made by the daemon's main beside the plug-in port and fed by
// it; everything runs on the port's thread (the main thread), whose run loop
// the watches use.

#ifndef RAVELO_CLIENT_DAEMON_RVLOGINSCREENWATCH_H_
#define RAVELO_CLIENT_DAEMON_RVLOGINSCREENWATCH_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ports/process_exit_watch.h"

class RVLoginScreenWatch {
 public:
  struct Hooks {
    // Whether the session still waits for a log-on to complete.
    std::function<bool()> isLoggingOn;
    // Cancels the log-on: the port's "CancelUserAuthentication" entry.
    std::function<void()> cancel;
  };

  // |watcher| is not owned and outlives this object.
  RVLoginScreenWatch(platform::ProcessExitWatcher* watcher, Hooks hooks);
  RVLoginScreenWatch(const RVLoginScreenWatch&) = delete;
  RVLoginScreenWatch& operator=(const RVLoginScreenWatch&) = delete;

  // The port ran |function| for the process |peer|; |reply| is its reply
  // fields, null when it made none.
  void Served(std::string_view function, pid_t peer, const std::vector<std::string>* reply);

  // The process whose log-on is watched; 0 for none.
  pid_t owner() const { return mOwner; }

 private:
  void Watch(pid_t peer);
  void Forget();
  void OwnerEnded(pid_t pid);

  platform::ProcessExitWatcher* const mWatcher;
  const Hooks mHooks;
  pid_t mOwner = 0;
  std::unique_ptr<platform::ProcessExitWatch> mWatch;
};

#endif  // RAVELO_CLIENT_DAEMON_RVLOGINSCREENWATCH_H_
