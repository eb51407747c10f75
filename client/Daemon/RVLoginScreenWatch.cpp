/*
 * Follows the port's served calls to keep at most one exit watch, on the process that last began a
 * log-on. When that process ends while a log-on is pending, it cancels through the hook. Served
 * chooses Watch or Forget by function name, and Watch drops any older watch before making a new
 * one. OwnerEnded runs from the watcher's callback and acts only for the current owner.
 */
#include "client/Daemon/RVLoginScreenWatch.h"

#include <utility>

#include "client/Daemon/RVPluginFunctions.h"
#include "library/hx/Log.h"

RVLoginScreenWatch::RVLoginScreenWatch(platform::ProcessExitWatcher* watcher, Hooks hooks)
    : mWatcher(watcher), mHooks(std::move(hooks)) {}

void RVLoginScreenWatch::Served(std::string_view function,
                                pid_t peer,
                                const std::vector<std::string>* reply) {
  if (function == RVPluginFunctions::kCommenceUserAuthentication) {
    Watch(peer);
  } else if (function == RVPluginFunctions::kCancelUserAuthentication ||
             function == RVPluginFunctions::kPluginStartup) {
    Forget();
  } else if (function == RVPluginFunctions::kAuthenticateComplete) {
    // A refused completion leaves the log-on pending, as the daemon does.
    if (reply != nullptr && !reply->empty() && reply->front() == "1")
      Forget();
  }
}

void RVLoginScreenWatch::Watch(pid_t peer) {
  // A repeated commence from the process already watched keeps its live watch instead of remaking
  // it.
  if (peer == mOwner && mWatch)
    return;
  Forget();
  if (peer <= 0)
    return;
  std::string error;
  mWatch = mWatcher->Watch(
      peer, [this, peer] { OwnerEnded(peer); }, &error);
  if (!mWatch) {
    ReportWarning("RVLoginScreenWatch - The login screen's process %d cannot be watched: %s",
                  static_cast<int>(peer), EscapeForLog(error.c_str()).c_str());
    return;
  }
  mOwner = peer;
}

void RVLoginScreenWatch::Forget() {
  mOwner = 0;
  mWatch.reset();
}

void RVLoginScreenWatch::OwnerEnded(pid_t pid) {
  // A callback for a process that is no longer the owner does nothing, for example pid 200 ending
  // after pid 300 began a log-on.
  if (pid != mOwner)
    return;
  Forget();
  // A missing isLoggingOn hook counts as a pending log-on, so the cancel hook still runs.
  if (mHooks.isLoggingOn && !mHooks.isLoggingOn()) {
    ReportInfo(
        "RVLoginScreenWatch - The login screen's process %d has ended; no log-on was pending.",
        static_cast<int>(pid));
    return;
  }
  ReportInfo(
      "RVLoginScreenWatch - The login screen's process %d ended during its log-on: cancelled.",
      static_cast<int>(pid));
  if (mHooks.cancel)
    mHooks.cancel();
}
