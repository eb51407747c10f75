// RVDaemonStop: the daemon's orderly stop. When the service is stopped, or
// logind halts or restarts the computer, the daemon gets SIGTERM; it then
// saves its session data (the session and the checkpoint of a session in
// progress, in the engine's lock order), flushes what it buffers and ends
// with _exit(0), so that a stopped service never loses the running session.
// Worker threads are not joined and singletons are not destroyed: threads
// may still be using them.
//
// The signal is taken through a signalfd served on the main run loop, not in
// a signal handler: the save runs as ordinary code on the main thread,
// between two pieces of the loop's work, where the main thread holds none of
// the engine's locks. For that the signals are blocked in every thread, so
// Install must run before any thread starts (threads inherit the block).
//
// Owned by the program's main; made, served and destroyed on the main
// thread.

#ifndef RAVELO_CLIENT_APPLICATION_RVDAEMONSTOP_H_
#define RAVELO_CLIENT_APPLICATION_RVDAEMONSTOP_H_

#include <signal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"

class RVDaemonStop {
 public:
  static constexpr int kExitStopped = 0;

  struct Options {
    // The signals that stop the daemon.
    std::vector<int> signals = {SIGTERM};
    // What is saved before the daemon ends. Empty: SaveDaemonSessionData.
    std::function<void()> save;
    // Ends the process with a status. Empty: _exit. Tests record it.
    std::function<void(int status)> exit;
  };

  // Blocks the signals in the calling thread (and so in every thread it
  // starts from now on) and serves them on |loop|, which must be the calling
  // thread's. Null, with a sentence in |error_text|, when the signals cannot
  // be watched: they then keep their default action.
  static std::unique_ptr<RVDaemonStop> Install(platform::RunLoop* loop,
                                               Options options,
                                               std::string* error_text);

  // Stops watching and unblocks the signals in this thread (tests).
  ~RVDaemonStop();
  RVDaemonStop(const RVDaemonStop&) = delete;
  RVDaemonStop& operator=(const RVDaemonStop&) = delete;

  // The daemon's save: the session manager's SaveSessionData when start-up
  // has made the session manager; nothing before the first plug-in message.
  static void SaveDaemonSessionData();

 private:
  RVDaemonStop(platform::RunLoop* loop, Options options);
  void OnReadable();

  platform::RunLoop* const mLoop;
  const Options mOptions;
  sigset_t mSignals;
  int mSignalFd = -1;
  platform::SourceId mSource = 0;
  bool mStopping = false;
};

#endif  // RAVELO_CLIENT_APPLICATION_RVDAEMONSTOP_H_
