// The owning end of a local message port: a named Unix-domain socket under
// <root>/run/ravelo through which other processes on this computer send
// requests (a message id and a block of bytes) and get one reply each.
//
// The daemon owns two: "com.halvex.ravelo.daemon" for the authorization
// plug-in and "com.halvex.ravelo.daemon.statusitem" for the status item.
//
// A name has one owner on the computer: the owner holds an flock on
// "<name>.lock" beside the socket for its whole life, and only while holding
// it removes a stale socket file and binds. Opening a name whose lock another
// owner holds fails with kNameTaken.
//
// Requests are served on the run loop of the thread that opened the port,
// interleaved with that loop's other work. Every connection is non-blocking
// with its own buffers, so a slow, silent or vanished client never holds up
// the loop or the other clients: a connection that has not completed an
// exchange within the idle time-out (run-loop timer, so it follows the
// injectable clock) is closed. A request that has arrived whole is never
// closed as idle: when a connection's idle time falls due, whatever it has
// sent meanwhile is read and served first (the loop may have been busy while
// the request came).
//
// A handler answers at once (LocalPortHandler) or later (a deferred handler,
// through a LocalPortResponder that any thread may complete). While one
// request of a connection waits for its reply, that connection's later
// requests wait behind it, so its replies go out in the order of its
// requests; every other connection is served as usual. A request whose reply
// has not come by its deadline is given up: the connection is closed without
// a reply (clients read that as "not answering"), and a reply that comes
// later is dropped.
//
// Each request is checked against the port's allow rule, with the peer's
// credentials from SO_PEERCRED, as soon as its message id has arrived. A
// refused request, one over kLocalPortMaxMessageBytes, and one whose handler
// throws are logged and their connection is closed without a reply, so the
// client sees a failure rather than an answer it could mistake for "none".
//
// Open, use and destroy a LocalPortOwner on one thread (the one whose run loop
// serves it). The handler must not destroy its owner. A responder may be
// kept and completed on any thread, also after its owner has gone.

#ifndef RAVELO_PLATFORM_PORTS_LOCAL_PORT_H_
#define RAVELO_PLATFORM_PORTS_LOCAL_PORT_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/log_limiter.h"
#include "platform/ports/local_port_wire.h"
#include "platform/time/run_loop.h"

namespace platform {

inline constexpr char kDaemonPortName[] = "com.halvex.ravelo.daemon";
inline constexpr char kStatusItemPortName[] = "com.halvex.ravelo.daemon.statusitem";

// Who is at the other end of a connection, as the kernel saw it connect.
struct PeerCredentials {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  pid_t pid = 0;
};

struct LocalPortRequest {
  int32_t message_id = 0;
  std::string data;
  PeerCredentials peer;
};

// Returns the reply's bytes (possibly none at all), or nullopt for "no reply".
using LocalPortHandler = std::function<std::optional<std::string>(const LocalPortRequest&)>;

// The way back for a reply given later: made by the port for each request a
// deferred handler takes. Copies share one reply; only the first Reply of
// them all counts. A responder the port has given up on (deadline, client
// gone, port closed) drops its reply.
class LocalPortResponder {
 public:
  // Any thread. Sends |reply| (nullopt: the handler gives none) on the
  // request's connection: at once when called inside the handler, else
  // through the port's run loop.
  void Reply(std::optional<std::string> reply) const;

  // Any thread. Answers the request by closing its connection without a
  // reply: the peer reads that as a call that did not happen, which no
  // reply (not even "none") can say. Once per request, like Reply: the
  // first of the two wins.
  void Close() const;

  // Any thread. True once the port has given up on the request: nobody
  // waits for its reply any more.
  bool Abandoned() const;

  // The port's thread, inside the handler only: give up at
  // |deadline_micros| (monotonic, platform::GetClock()) rather than after
  // the port's reply time-out.
  void SetDeadline(int64_t deadline_micros) const;
  // When the port gives up on the request (monotonic microseconds).
  int64_t DeadlineMicros() const;

 private:
  friend class LocalPortOwner;
  struct State;
  explicit LocalPortResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void Answer(std::optional<std::string> reply, bool close) const;
  std::shared_ptr<State> state_;
};

// Takes a request and answers it through |responder|, now or later.
using LocalPortDeferredHandler =
    std::function<void(const LocalPortRequest& request, LocalPortResponder responder)>;

// Decides whether |peer| may send |message_id|. An empty rule refuses all.
using LocalPortAllowRule = std::function<bool(const PeerCredentials& peer, int32_t message_id)>;

// The plug-in port's rule: root only.
LocalPortAllowRule AllowRootOnly();

// The status-item port's rule: message 1 (the item is up; the daemon puts a
// notice on the console) only from root or the user at the console, as
// |console_uid| tells it at the time of the request (nullopt: nobody);
// message 0 (the status request) and any other id (answered like 0) from
// anyone.
LocalPortAllowRule AllowStatusItemPeers(std::function<std::optional<uid_t>()> console_uid);

// Lines about refused peers (a rule that refuses, a request over the limit, a
// full port) are limited per port: the first few each minute, then a count
// (LogLineLimiter), since anyone allowed to connect can cause them.
//
// Where the ports' log lines go. The platform layer sits below the logging
// library, so the program installs a sink that forwards to its log (the line
// is finished text: log it with "%s"). Without one, lines go to stderr. Any
// thread; install it before opening ports.
enum class LocalPortLogLevel { kError, kWarning };
using LocalPortLogSink = std::function<void(LocalPortLogLevel level, const std::string& line)>;
void SetLocalPortLogSink(LocalPortLogSink sink);

struct LocalPortOptions {
  LocalPortAllowRule allow;
  // Mode of the socket file: who may connect at all.
  mode_t socket_mode = 0600;
  // A connection that completes no exchange for this long is closed.
  int64_t idle_timeout_ms = 30000;
  // A deferred request not answered this long after it was read is given
  // up (unless its handler set another deadline): its connection is closed
  // without a reply.
  int64_t reply_timeout_ms = 30000;
  // Connections beyond this many are closed as they arrive, so a flood of
  // idle connections cannot use up the daemon's descriptors.
  size_t max_connections = 64;
  // When the port is full, close the connection that has been idle longest
  // (none of its request read, no reply owed) to make room for the new one,
  // rather than turning the new one away. For a port whose clients connect,
  // ask and wait, so that idle connections cannot keep them out; only
  // connections in the middle of an exchange are never closed for room.
  bool close_oldest_idle_when_full = false;
  // Connections from one uid beyond this many are closed as they arrive, so
  // that on a port anyone may use no user can keep the others out. Root is
  // counted like anyone else. 0: no cap beyond max_connections.
  size_t max_connections_per_uid = 0;
};

enum class LocalPortOpenError {
  kNone,
  kBadName,      // the name cannot be a file name
  kNameTaken,    // another owner holds the name
  kSystemError,  // folder, lock file, socket or run loop refused
};

class LocalPortOwner {
 public:
  // Opens the port |name| and starts serving it on the calling thread's run
  // loop. Returns null on failure, with the reason in |error| and a sentence
  // for a log line in |error_text| (either may be null).
  static std::unique_ptr<LocalPortOwner> Open(const std::string& name,
                                              LocalPortOptions options,
                                              LocalPortHandler handler,
                                              LocalPortOpenError* error,
                                              std::string* error_text);

  // The same for a handler that may answer later.
  static std::unique_ptr<LocalPortOwner> OpenDeferred(const std::string& name,
                                                      LocalPortOptions options,
                                                      LocalPortDeferredHandler handler,
                                                      LocalPortOpenError* error,
                                                      std::string* error_text);

  // Closes every connection, removes the socket file and gives up the name.
  ~LocalPortOwner();

  LocalPortOwner(const LocalPortOwner&) = delete;
  LocalPortOwner& operator=(const LocalPortOwner&) = delete;

  const std::string& name() const { return name_; }
  size_t connection_count() const { return connections_.size(); }
  // The open connections from |uid|.
  size_t ConnectionCountOf(uid_t uid) const;

 private:
  struct Connection;

  LocalPortOwner(std::string name, LocalPortOptions options, LocalPortDeferredHandler handler);

  bool Start(LocalPortOpenError* error, std::string* error_text);
  void OnListenReady();
  void PauseAccepting();
  void OnConnectionReady(uint64_t id, short revents);
  // Each returns false when it closed the connection.
  bool ReadSome(Connection* connection);
  // A refused peer: true when its line is to be logged (after a line for the
  // refusals held back, when there were any).
  bool NoteRefusal();
  // Closes the connection idle longest to make room; false when none is idle.
  bool CloseOldestIdleConnection();
  bool ServeBufferedRequests(Connection* connection);
  // Queues |reply| on the connection and sends what it can.
  bool StartReply(Connection* connection,
                  int32_t message_id,
                  const std::optional<std::string>& reply);
  // A deferred reply, on the port's loop.
  void OnLateReply(uint64_t connection_id,
                   uint64_t request,
                   std::optional<std::string> reply,
                   bool close);
  void OnReplyDeadline(uint64_t connection_id);
  void OnIdleTimerDue(uint64_t connection_id);
  static bool HasWholeRequest(const Connection& connection);
  bool Flush(Connection* connection);
  void Watch(Connection* connection, short events);
  void RestartIdleTimer(Connection* connection);
  void CloseConnection(uint64_t id);

  const std::string name_;
  const LocalPortOptions options_;
  const LocalPortDeferredHandler handler_;
  RunLoop* const loop_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  bool bound_ = false;
  SourceId listen_source_ = 0;
  TimerId resume_timer_ = 0;
  uint64_t next_connection_id_ = 1;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  LogLineLimiter refusals_;
  // Where responders deliver late replies (connection, request, reply);
  // they hold it weakly, and it is reset first on destruction. Called and
  // reset only on the port's thread.
  using LateReplySink =
      std::function<void(uint64_t, uint64_t, std::optional<std::string>, bool close)>;
  std::shared_ptr<LateReplySink> late_replies_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_PORTS_LOCAL_PORT_H_
