// RVStatusItemManager: the daemon's end of the status item's port,
// "com.halvex.ravelo.daemon.statusitem". The status item in the patron's
// desktop session asks it every second for the time left (message 0) and
// tells it once that the item is up (message 1), which puts the session's
// information on the screen. Any other message id is answered like 0.
//
// Anyone on the computer may connect (socket mode 0666): message 0 is served
// to everybody, message 1 only to root and the user at the console, and a
// refused request gets no reply. So that one user cannot keep every other
// status item out, each uid may hold only a few connections at once and an
// idle connection is closed after a couple of seconds.
//
// The session is read through RVSessionInformation: the daemon's reads the
// snapshot the session manager publishes at the end of each event, so a
// request is answered at once even while an event waits on the server, its
// time left counted down to the moment of the request.
//
// Owned by the session-information thread, which makes it on its own thread;
// the port is served on that thread's run loop, and the manager must be
// destroyed there too. When the port cannot be opened (another process holds
// the name) the manager serves nothing.

#ifndef RAVELO_CLIENT_DAEMON_RVSTATUSITEMMANAGER_H_
#define RAVELO_CLIENT_DAEMON_RVSTATUSITEMMANAGER_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ports/local_port.h"

class RVSessionInformation;

class RVStatusItemManager {
 public:
  // The port's limits against a flood of connections.
  static constexpr size_t kMaxConnectionsPerUid = 4;
  static constexpr int64_t kIdleTimeoutMillis = 2000;
  static constexpr int32_t kStatusRequest = 0;
  static constexpr int32_t kItemCreated = 1;

  // Who is at the console now (nullopt: nobody); asked at each message 1.
  using ConsoleUid = std::function<std::optional<uid_t>()>;

  // Opens the port on the calling thread's run loop. |session| is not owned
  // and outlives the manager.
  RVStatusItemManager(RVSessionInformation& session, ConsoleUid consoleUid);
  RVStatusItemManager(const RVStatusItemManager&) = delete;
  RVStatusItemManager& operator=(const RVStatusItemManager&) = delete;
  virtual ~RVStatusItemManager();

  // True when the port is open.
  bool IsServing() const { return mPort != nullptr; }

  // The answer to |messageId|: the status reply, or none for message 1,
  // which puts up the session information instead.
  std::optional<std::string> MessageHandler(int32_t messageId);

  // Five fields, each followed by a form feed: the time left as
  // "hh:mm:ss" (or "Extended"), the percentage left, the extended flag, the
  // time-critical flag and the unlimited flag (an administrator's or a
  // librarian's session). Empty when no session is in progress.
  std::string GetStatusReply();

  // The session's information text, a blank line and the clock start-up
  // prompt, then a blank line and the last log-on message when there is one.
  void DisplaySessionInfo();

 private:
  RVSessionInformation& mSession;
  std::unique_ptr<platform::LocalPortOwner> mPort;
};

#endif  // RAVELO_CLIENT_DAEMON_RVSTATUSITEMMANAGER_H_
