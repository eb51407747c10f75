// RVDaemonStop: the daemon's orderly stop. When the service is stopped, or
// logind halts or restarts the computer, the daemon gets SIGTERM; it then
// saves its session data (the session and the checkpoint of a session in
// progress, as one of the session's events), flushes what it buffers and ends
// with _exit(0), so that a stopped service never loses the running session.
// A save that fails (a full or read-only state folder) owes the server the
// running session's end: the stop then ends the session and sends its end
// over a link of its own (EndDaemonSessionAtStop), so that a restart finds
// no session owed, and exits 0 once nothing is owed; when the end could be
// neither sent nor stored, it ends with a non-zero status, after an error
// line. Worker threads are not joined and singletons are not destroyed:
// threads may still be using them.
//
// The stop must finish within a bound (kSaveBoundMs, well under the unit's
// TimeoutStopSec) whatever the server does. So the signal is taken on a
// thread of the stop's own, never on the main loop, which may be waiting
// for a server exchange for the whole "Server Timeout". That thread first
// shuts the server link (its socket is shut, so that an exchange in flight,
// which may keep the session's event in hand running, fails at once and
// ends that event; later requests fail at once too), then saves. Should the save still
// not be done when the bound passes, the daemon ends with kExitSaveFailed,
// saying so.
//
// The signals are blocked in every thread (Install must run before any
// thread starts: threads inherit the block) and read from a signalfd.
//
// Owned by the program's main; made and destroyed on the main thread. The
// save and the exit run on the stop's thread.

#ifndef RAVELO_CLIENT_APPLICATION_RVDAEMONSTOP_H_
#define RAVELO_CLIENT_APPLICATION_RVDAEMONSTOP_H_

#include <signal.h>
#include <sys/signalfd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class RVDaemonStop {
 public:
  static constexpr int kExitStopped = 0;
  // The save failed, or did not end within the bound.
  static constexpr int kExitSaveFailed = 2;
  // How long the save may take once the server link is shut.
  static constexpr int64_t kSaveBoundMs = 10000;

  struct Options {
    // The signals that stop the daemon.
    std::vector<int> signals = {SIGTERM};
    // Ends every exchange with the server, from the stop's thread, without
    // waiting for one in flight. Empty: CRVComClient::ShutDownInstanceIfMade.
    std::function<void()> shut_server_link;
    // What is saved before the daemon ends; false when it could not be.
    // Empty: SaveDaemonSessionData.
    std::function<bool()> save;
    // Ends the process with a status. Empty: _exit. Tests record it (and
    // the stop's thread then ends).
    std::function<void(int status)> exit;
    // When the save failed: ends the session and sends its end; true when
    // nothing is owed any more. Within the save's bound. Empty:
    // EndDaemonSessionAtStop.
    std::function<bool()> end_unsaved;
    // The bound of the save, in real milliseconds.
    int64_t save_bound_ms = kSaveBoundMs;
  };

  // Blocks the signals in the calling thread (and so in every thread it
  // starts from now on) and starts the stop's thread, which waits for them.
  // Null, with a sentence in |error_text|, when the signals cannot be
  // watched: they then keep their default action.
  static std::unique_ptr<RVDaemonStop> Install(Options options, std::string* error_text);

  // Stops watching (joining the stop's thread, which must not be stuck in a
  // save) and unblocks the signals in this thread (tests).
  ~RVDaemonStop();
  RVDaemonStop(const RVDaemonStop&) = delete;
  RVDaemonStop& operator=(const RVDaemonStop&) = delete;

  // The daemon's save: the session manager's SaveSessionData when start-up
  // has made the session manager (nothing before the first plug-in
  // message); false when it raised or a cache file could not be written.
  static bool SaveDaemonSessionData();
  // The daemon's end of a session it could not save: the session manager's
  // EndSessionAtStop over a new link to the server (the engine's is shut);
  // true when there is no session manager yet.
  static bool EndDaemonSessionAtStop();

 private:
  explicit RVDaemonStop(Options options);
  void Serve();
  void Stop(const signalfd_siginfo& info);
  void Exit(int status);

  const Options mOptions;
  sigset_t mSignals;
  int mSignalFd = -1;
  // Written to end the stop's thread (the destructor).
  int mWakeFd = -1;
  std::thread mThread;
  // Set by the first signal; later ones find the stop under way. The stop's
  // thread alone reads and writes it.
  bool mStopping = false;
};

#endif  // RAVELO_CLIENT_APPLICATION_RVDAEMONSTOP_H_
