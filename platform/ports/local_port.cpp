#include "platform/ports/local_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/base/log_text.h"
#include "platform/time/clock.h"

namespace platform {
namespace {

// How much one wake-up reads from a connection; poll is level-triggered, so
// the rest comes on the next turn of the loop.
constexpr size_t kReadChunkBytes = 16 * 1024;

// After running out of descriptors, how long to stop accepting before trying
// again (otherwise the ready listening socket would spin the loop).
constexpr int64_t kAcceptPauseMicros = 1000000;

constexpr int32_t kStatusItemCreatedMessageId = 1;

std::mutex& SinkMutex() {
  // Never destroyed: threads may log while the process exits.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

LocalPortLogSink& Sink() {
  static LocalPortLogSink* sink = new LocalPortLogSink;
  return *sink;
}

__attribute__((format(printf, 2, 3))) void PortLog(LocalPortLogLevel level,
                                                   const char* format,
                                                   ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  LocalPortLogSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  if (sink)
    sink(level, buffer);
  else
    fprintf(stderr, "%s %s\n", level == LocalPortLogLevel::kError ? "Error:" : "Warning:", buffer);
}

std::string ErrnoText(int error) {
  return std::system_category().message(error);
}

void SetError(LocalPortOpenError* error,
              std::string* error_text,
              LocalPortOpenError value,
              std::string text) {
  if (error)
    *error = value;
  if (error_text)
    *error_text = std::move(text);
}

}  // namespace

LocalPortAllowRule AllowRootOnly() {
  return [](const PeerCredentials& peer, int32_t) { return peer.uid == 0; };
}

LocalPortAllowRule AllowStatusItemPeers(std::function<std::optional<uid_t>()> console_uid) {
  return [console_uid = std::move(console_uid)](const PeerCredentials& peer, int32_t message_id) {
    if (message_id != kStatusItemCreatedMessageId || peer.uid == 0)
      return true;
    if (!console_uid)
      return false;
    std::optional<uid_t> console = console_uid();
    return console.has_value() && *console == peer.uid;
  };
}

void SetLocalPortLogSink(LocalPortLogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

struct LocalPortResponder::State {
  RunLoop* loop = nullptr;
  std::weak_ptr<std::function<void(uint64_t, uint64_t, std::optional<std::string>, bool)>> owner;
  uint64_t connection_id = 0;
  uint64_t request = 0;
  int32_t message_id = 0;
  // Written inside the handler, on the port's thread, before the port
  // reads it.
  int64_t deadline_micros = 0;
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  bool replied = false;
  // The handler is still running: a reply is taken up when it returns.
  bool in_handler = true;
  std::optional<std::optional<std::string>> reply_in_handler;
  // The handler answered by closing the connection.
  bool close_in_handler = false;
};

void LocalPortResponder::Reply(std::optional<std::string> reply) const {
  Answer(std::move(reply), false);
}

void LocalPortResponder::Close() const {
  Answer(std::nullopt, true);
}

void LocalPortResponder::Answer(std::optional<std::string> reply, bool close) const {
  if (!state_)
    return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->replied)
      return;
    state_->replied = true;
    if (state_->in_handler) {
      if (close)
        state_->close_in_handler = true;
      else
        state_->reply_in_handler = std::move(reply);
      return;
    }
  }
  if (state_->abandoned)
    return;
  state_->loop->Post([owner = state_->owner, id = state_->connection_id, request = state_->request,
                      reply = std::move(reply), close]() mutable {
    // The owner is used and destroyed only on this thread, so it cannot go
    // between the lock and the call.
    if (auto deliver = owner.lock())
      (*deliver)(id, request, std::move(reply), close);
  });
}

bool LocalPortResponder::Abandoned() const {
  return !state_ || state_->abandoned;
}

void LocalPortResponder::SetDeadline(int64_t deadline_micros) const {
  if (state_)
    state_->deadline_micros = deadline_micros;
}

int64_t LocalPortResponder::DeadlineMicros() const {
  return state_ ? state_->deadline_micros : 0;
}

struct LocalPortOwner::Connection {
  uint64_t id = 0;
  int fd = -1;
  PeerCredentials peer;
  SourceId source = 0;
  short events = 0;
  TimerId idle_timer = 0;
  std::string in;
  std::string out;
  size_t out_sent = 0;
  // The buffered request's header has passed the allow rule and size limit.
  bool header_checked = false;
  // When the last exchange ended (or the connection came): monotonic
  // microseconds.
  int64_t idle_since_micros = 0;
  // The request whose deferred reply the connection waits for, if any; its
  // later requests wait behind it.
  std::shared_ptr<LocalPortResponder::State> awaiting;
  TimerId reply_deadline_timer = 0;
  uint64_t requests_read = 0;
};

LocalPortOwner::LocalPortOwner(std::string name,
                               LocalPortOptions options,
                               LocalPortDeferredHandler handler)
    : name_(std::move(name)),
      options_(std::move(options)),
      handler_(std::move(handler)),
      loop_(RunLoop::Current()),
      late_replies_(std::make_shared<LateReplySink>(
          [this](uint64_t connection,
                 uint64_t request,
                 std::optional<std::string> reply,
                 bool close) { OnLateReply(connection, request, std::move(reply), close); })) {}

std::unique_ptr<LocalPortOwner> LocalPortOwner::Open(const std::string& name,
                                                     LocalPortOptions options,
                                                     LocalPortHandler handler,
                                                     LocalPortOpenError* error,
                                                     std::string* error_text) {
  LocalPortDeferredHandler at_once;
  if (handler) {
    at_once = [handler = std::move(handler)](const LocalPortRequest& request,
                                             LocalPortResponder responder) {
      responder.Reply(handler(request));
    };
  }
  return OpenDeferred(name, std::move(options), std::move(at_once), error, error_text);
}

std::unique_ptr<LocalPortOwner> LocalPortOwner::OpenDeferred(const std::string& name,
                                                             LocalPortOptions options,
                                                             LocalPortDeferredHandler handler,
                                                             LocalPortOpenError* error,
                                                             std::string* error_text) {
  SetError(error, error_text, LocalPortOpenError::kNone, {});
  if (!IsValidLocalPortName(name)) {
    SetError(error, error_text, LocalPortOpenError::kBadName,
             "Bad local port name \"" + PrintableForLog(name) + "\".");
    return nullptr;
  }
  std::unique_ptr<LocalPortOwner> owner(
      new LocalPortOwner(name, std::move(options), std::move(handler)));
  if (!owner->Start(error, error_text))
    return nullptr;
  return owner;
}

bool LocalPortOwner::Start(LocalPortOpenError* error, std::string* error_text) {
  auto fail = [&](LocalPortOpenError value, const std::string& what) {
    SetError(error, error_text, value, "Could not open the local port " + name_ + ": " + what);
    return false;
  };

  // The folder is made like /run itself: root's, readable by all, so that
  // each socket's own mode decides who may connect.
  const std::string folder = LocalPortFolder();
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0755) == 0)
      chmod(part.c_str(), 0755);  // whatever the umask took away
    else if (errno != EEXIST)
      return fail(LocalPortOpenError::kSystemError,
                  "cannot make " + part + ": " + ErrnoText(errno));
    if (slash == std::string::npos)
      break;
  }

  const std::string lock_path = LocalPortLockPath(name_);
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0)
    return fail(LocalPortOpenError::kSystemError,
                "cannot open " + lock_path + ": " + ErrnoText(errno));
  int rc;
  do {
    rc = flock(lock_fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK)
      return fail(LocalPortOpenError::kNameTaken, "name taken");
    return fail(LocalPortOpenError::kSystemError,
                "cannot lock " + lock_path + ": " + ErrnoText(errno));
  }

  // Holding the lock, whatever socket is left at the path belongs to an owner
  // that is gone. Anything other than a socket is left alone.
  const std::string path = LocalPortSocketPath(name_);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return fail(LocalPortOpenError::kSystemError, path + " is in the way and is not a socket");
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail(LocalPortOpenError::kSystemError,
                  "cannot remove the stale " + path + ": " + ErrnoText(errno));
  }

  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0)
    return fail(LocalPortOpenError::kSystemError, "socket: " + ErrnoText(errno));
  // The socket is bound and set listening under a name of its own, then
  // renamed into place: a client that finds the path connects, where a
  // socket bound but not yet listening would refuse it (a login module
  // looking while the daemon starts would report the service gone). The
  // name is ours while we hold the lock, so whatever is there is stale.
  const std::string bind_path = LocalPortBindPath(name_);
  if (lstat(bind_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    unlink(bind_path.c_str());
  // Linux gives the socket file the socket's own mode (less the umask), so
  // the file is never more open than asked, even for a moment; the chmod
  // afterwards undoes what the umask took away.
  fchmod(listen_fd_, options_.socket_mode);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, bind_path.c_str(), bind_path.size() + 1);
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return fail(LocalPortOpenError::kSystemError, "bind " + bind_path + ": " + ErrnoText(errno));
  const auto unbind = [&](const std::string& what) {
    unlink(bind_path.c_str());
    return fail(LocalPortOpenError::kSystemError, what + ": " + ErrnoText(errno));
  };
  if (chmod(bind_path.c_str(), options_.socket_mode) != 0)
    return unbind("chmod " + bind_path);
  if (listen(listen_fd_, SOMAXCONN) != 0)
    return unbind("listen");
  if (rename(bind_path.c_str(), path.c_str()) != 0)
    return unbind("rename " + bind_path + " to " + path);
  bound_ = true;

  listen_source_ = loop_->AddFd(listen_fd_, POLLIN, [this](short) { OnListenReady(); });
  if (listen_source_ == 0)
    return fail(LocalPortOpenError::kSystemError, "the run loop refused the socket");
  return true;
}

LocalPortOwner::~LocalPortOwner() {
  late_replies_.reset();
  while (!connections_.empty())
    CloseConnection(connections_.begin()->first);
  if (listen_source_)
    loop_->RemoveFd(listen_source_);
  if (resume_timer_)
    loop_->CancelTimer(resume_timer_);
  // Still holding the lock, so the file removed is ours.
  if (bound_)
    unlink(LocalPortSocketPath(name_).c_str());
  if (listen_fd_ >= 0)
    close(listen_fd_);
  if (lock_fd_ >= 0)
    close(lock_fd_);
}

void LocalPortOwner::OnListenReady() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return;
      const int error = errno;
      PortLog(LocalPortLogLevel::kError, "Local port %s could not accept a connection: %s",
              name_.c_str(), ErrnoText(error).c_str());
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        PauseAccepting();
      return;
    }
    ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
      PortLog(LocalPortLogLevel::kError, "Local port %s could not identify a peer: %s",
              name_.c_str(), ErrnoText(errno).c_str());
      close(fd);
      continue;
    }
    if (connections_.size() >= options_.max_connections &&
        !(options_.close_oldest_idle_when_full && CloseOldestIdleConnection())) {
      if (NoteRefusal()) {
        PortLog(LocalPortLogLevel::kWarning,
                "Local port %s has too many connections; closed one from uid %u, pid %d.",
                name_.c_str(), static_cast<unsigned>(credentials.uid),
                static_cast<int>(credentials.pid));
      }
      close(fd);
      continue;
    }
    if (options_.max_connections_per_uid != 0 &&
        ConnectionCountOf(credentials.uid) >= options_.max_connections_per_uid) {
      if (NoteRefusal()) {
        PortLog(LocalPortLogLevel::kWarning,
                "Local port %s has too many connections from uid %u; closed one from pid %d.",
                name_.c_str(), static_cast<unsigned>(credentials.uid),
                static_cast<int>(credentials.pid));
      }
      close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->id = next_connection_id_++;
    connection->fd = fd;
    connection->peer = {credentials.uid, credentials.gid, credentials.pid};
    Connection* raw = connection.get();
    connections_[raw->id] = std::move(connection);
    Watch(raw, POLLIN);
    if (raw->source == 0) {
      CloseConnection(raw->id);
      continue;
    }
    RestartIdleTimer(raw);
  }
}

bool LocalPortOwner::NoteRefusal() {
  const LogLineLimiter::Verdict verdict = refusals_.Next();
  if (verdict.held_back != 0) {
    PortLog(LocalPortLogLevel::kWarning,
            "Local port %s refused %llu more connections or requests since the last such line.",
            name_.c_str(), static_cast<unsigned long long>(verdict.held_back));
  }
  return verdict.log_line;
}

bool LocalPortOwner::CloseOldestIdleConnection() {
  Connection* oldest = nullptr;
  for (const auto& [id, connection] : connections_) {
    const bool idle = connection->in.empty() && connection->out_sent == connection->out.size() &&
                      connection->awaiting == nullptr;
    if (idle && (oldest == nullptr || connection->idle_since_micros < oldest->idle_since_micros))
      oldest = connection.get();
  }
  if (oldest == nullptr)
    return false;
  if (NoteRefusal()) {
    PortLog(LocalPortLogLevel::kWarning,
            "Local port %s is full; closed the idle connection from uid %u, pid %d to make room.",
            name_.c_str(), static_cast<unsigned>(oldest->peer.uid),
            static_cast<int>(oldest->peer.pid));
  }
  CloseConnection(oldest->id);
  return true;
}

size_t LocalPortOwner::ConnectionCountOf(uid_t uid) const {
  size_t count = 0;
  for (const auto& [id, connection] : connections_) {
    if (connection->peer.uid == uid)
      ++count;
  }
  return count;
}

void LocalPortOwner::PauseAccepting() {
  if (listen_source_ == 0)
    return;
  loop_->RemoveFd(listen_source_);
  listen_source_ = 0;
  resume_timer_ = loop_->AddTimer(kAcceptPauseMicros, 0, [this] {
    resume_timer_ = 0;
    listen_source_ = loop_->AddFd(listen_fd_, POLLIN, [this](short) { OnListenReady(); });
  });
}

void LocalPortOwner::Watch(Connection* connection, short events) {
  if (connection->source != 0 && connection->events == events)
    return;
  if (connection->source != 0)
    loop_->RemoveFd(connection->source);
  connection->events = events;
  const uint64_t id = connection->id;
  connection->source = loop_->AddFd(connection->fd, events,
                                    [this, id](short revents) { OnConnectionReady(id, revents); });
}

void LocalPortOwner::RestartIdleTimer(Connection* connection) {
  if (connection->idle_timer)
    loop_->CancelTimer(connection->idle_timer);
  connection->idle_since_micros = GetClock().MonotonicMicros();
  const uint64_t id = connection->id;
  connection->idle_timer =
      loop_->AddTimer(options_.idle_timeout_ms * 1000, 0, [this, id] { OnIdleTimerDue(id); });
}

bool LocalPortOwner::HasWholeRequest(const Connection& connection) {
  if (connection.in.size() < kLocalPortRequestHeaderBytes)
    return false;
  const LocalPortRequestHeader header = DecodeLocalPortRequestHeader(connection.in.data());
  // One over the limit is whole enough to be refused.
  return header.length > kLocalPortMaxMessageBytes ||
         connection.in.size() >= kLocalPortRequestHeaderBytes + header.length;
}

void LocalPortOwner::OnIdleTimerDue(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end())
    return;
  Connection* connection = it->second.get();
  connection->idle_timer = 0;
  // The loop runs due timers before it looks at its descriptors, so after a
  // busy spell a request may be waiting in the socket: it is served, not
  // taken for silence. A client that does not take its reply, or that sent
  // only part of a request, is idle as before.
  if (connection->out_sent == connection->out.size() && connection->awaiting == nullptr) {
    while (!HasWholeRequest(*connection)) {
      const size_t before = connection->in.size();
      if (!ReadSome(connection))
        return;
      if (connection->in.size() == before)
        break;
    }
    if (HasWholeRequest(*connection)) {
      if (!ServeBufferedRequests(connection))
        return;
      // Served and still waiting to send, or refused halfway: it is timed
      // afresh from this exchange.
      if (connection->idle_timer == 0 && connection->awaiting == nullptr)
        RestartIdleTimer(connection);
      return;
    }
  }
  CloseConnection(id);
}

void LocalPortOwner::CloseConnection(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end())
    return;
  Connection* connection = it->second.get();
  if (connection->source)
    loop_->RemoveFd(connection->source);
  if (connection->idle_timer)
    loop_->CancelTimer(connection->idle_timer);
  if (connection->reply_deadline_timer)
    loop_->CancelTimer(connection->reply_deadline_timer);
  if (connection->awaiting)
    connection->awaiting->abandoned = true;
  close(connection->fd);
  connections_.erase(it);
}

void LocalPortOwner::OnConnectionReady(uint64_t id, short revents) {
  auto it = connections_.find(id);
  if (it == connections_.end())
    return;
  Connection* connection = it->second.get();
  if (connection->awaiting) {
    // Only hang-ups and errors are watched while the reply is awaited: the
    // client has gone, and nobody is left to answer.
    if (revents & (POLLHUP | POLLERR))
      CloseConnection(id);
    return;
  }
  if (connection->out_sent < connection->out.size()) {
    // Waiting for the client to take its reply: nothing else until it has.
    // A client that is gone shows as an error here.
    if (!Flush(connection))
      return;
    if (connection->out_sent < connection->out.size())
      return;
    ServeBufferedRequests(connection);
    return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    if (!ReadSome(connection))
      return;
    ServeBufferedRequests(connection);
  }
}

bool LocalPortOwner::ReadSome(Connection* connection) {
  char buffer[kReadChunkBytes];
  ssize_t n;
  do {
    n = recv(connection->fd, buffer, sizeof(buffer), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    connection->in.append(buffer, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return true;
  // The client closed (perhaps mid-request) or the connection broke: there is
  // nobody left to answer.
  CloseConnection(connection->id);
  return false;
}

bool LocalPortOwner::ServeBufferedRequests(Connection* connection) {
  while (connection->awaiting == nullptr && connection->out_sent == connection->out.size() &&
         connection->in.size() >= kLocalPortRequestHeaderBytes) {
    const LocalPortRequestHeader header = DecodeLocalPortRequestHeader(connection->in.data());
    const PeerCredentials peer = connection->peer;
    if (!connection->header_checked) {
      bool allowed = false;
      try {
        allowed = options_.allow && options_.allow(peer, header.message_id);
      } catch (...) {
        // A rule that cannot decide (its console lookup failed) refuses.
      }
      if (!allowed) {
        if (NoteRefusal()) {
          PortLog(LocalPortLogLevel::kWarning,
                  "Local port %s refused message %d from uid %u, gid %u, pid %d.", name_.c_str(),
                  header.message_id, static_cast<unsigned>(peer.uid),
                  static_cast<unsigned>(peer.gid), static_cast<int>(peer.pid));
        }
        CloseConnection(connection->id);
        return false;
      }
      if (header.length > kLocalPortMaxMessageBytes) {
        if (NoteRefusal()) {
          PortLog(LocalPortLogLevel::kWarning,
                  "Local port %s refused a request of %u bytes from uid %u, pid %d (the limit is "
                  "%u).",
                  name_.c_str(), header.length, static_cast<unsigned>(peer.uid),
                  static_cast<int>(peer.pid), kLocalPortMaxMessageBytes);
        }
        CloseConnection(connection->id);
        return false;
      }
      connection->header_checked = true;
    }
    const size_t frame_size = kLocalPortRequestHeaderBytes + header.length;
    if (connection->in.size() < frame_size)
      return true;

    LocalPortRequest request;
    request.message_id = header.message_id;
    request.data.assign(connection->in, kLocalPortRequestHeaderBytes, header.length);
    request.peer = peer;
    connection->in.erase(0, frame_size);
    connection->header_checked = false;

    auto state = std::make_shared<LocalPortResponder::State>();
    state->loop = loop_;
    state->owner = late_replies_;
    state->connection_id = connection->id;
    state->request = ++connection->requests_read;
    state->message_id = request.message_id;
    state->deadline_micros = GetClock().MonotonicMicros() + options_.reply_timeout_ms * 1000;

    // A handler that throws must not take the loop down with it.
    std::optional<std::string> failure;
    try {
      if (handler_)
        handler_(request, LocalPortResponder(state));
      else
        LocalPortResponder(state).Reply(std::nullopt);
    } catch (const std::exception& e) {
      // A handler's exception may carry outside text.
      failure = PrintableForLog(e.what());
    } catch (...) {
      failure = "unknown exception";
    }
    std::optional<std::optional<std::string>> reply;
    bool close = false;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->in_handler = false;
      reply = std::move(state->reply_in_handler);
      close = state->close_in_handler;
      if (failure) {
        // Whatever it handed on answers nobody.
        state->replied = true;
        state->abandoned = true;
      }
    }
    if (failure) {
      PortLog(LocalPortLogLevel::kError, "Local port %s failed to handle message %d: %s",
              name_.c_str(), request.message_id, failure->c_str());
      CloseConnection(connection->id);
      return false;
    }
    if (close) {
      CloseConnection(connection->id);
      return false;
    }
    if (!reply) {
      // Answered later: the connection waits, watched only for a hang-up,
      // and is timed by the reply's deadline rather than as idle.
      connection->awaiting = state;
      if (connection->idle_timer) {
        loop_->CancelTimer(connection->idle_timer);
        connection->idle_timer = 0;
      }
      const uint64_t id = connection->id;
      const int64_t delay =
          std::max<int64_t>(0, state->deadline_micros - GetClock().MonotonicMicros());
      connection->reply_deadline_timer =
          loop_->AddTimer(delay, 0, [this, id] { OnReplyDeadline(id); });
      Watch(connection, 0);
      return true;
    }
    if (!StartReply(connection, request.message_id, *reply))
      return false;
  }
  return true;
}

bool LocalPortOwner::StartReply(Connection* connection,
                                int32_t message_id,
                                const std::optional<std::string>& reply) {
  if (reply && reply->size() > kLocalPortMaxMessageBytes) {
    PortLog(LocalPortLogLevel::kError,
            "Local port %s: the reply to message %d is %zu bytes, over the limit of %u.",
            name_.c_str(), message_id, reply->size(), kLocalPortMaxMessageBytes);
    CloseConnection(connection->id);
    return false;
  }
  connection->out.clear();
  connection->out_sent = 0;
  AppendLocalPortReply(reply, &connection->out);
  return Flush(connection);
}

void LocalPortOwner::OnLateReply(uint64_t connection_id,
                                 uint64_t request,
                                 std::optional<std::string> reply,
                                 bool close) {
  auto it = connections_.find(connection_id);
  if (it == connections_.end())
    return;  // gone, or given up: the reply is dropped
  Connection* connection = it->second.get();
  if (!connection->awaiting || connection->awaiting->request != request)
    return;
  if (close) {
    CloseConnection(connection_id);
    return;
  }
  const int32_t message_id = connection->awaiting->message_id;
  connection->awaiting.reset();
  if (connection->reply_deadline_timer) {
    loop_->CancelTimer(connection->reply_deadline_timer);
    connection->reply_deadline_timer = 0;
  }
  // A client that does not take its reply is closed as idle in time.
  RestartIdleTimer(connection);
  if (!StartReply(connection, message_id, reply))
    return;
  // Requests the client sent while it waited come next, in their order.
  if (connection->out_sent == connection->out.size())
    ServeBufferedRequests(connection);
}

void LocalPortOwner::OnReplyDeadline(uint64_t connection_id) {
  auto it = connections_.find(connection_id);
  if (it == connections_.end())
    return;
  Connection* connection = it->second.get();
  connection->reply_deadline_timer = 0;
  if (!connection->awaiting)
    return;
  PortLog(LocalPortLogLevel::kWarning,
          "Local port %s: message %d from pid %d was not answered in time; its connection is "
          "closed.",
          name_.c_str(), connection->awaiting->message_id, static_cast<int>(connection->peer.pid));
  CloseConnection(connection_id);
}

bool LocalPortOwner::Flush(Connection* connection) {
  while (connection->out_sent < connection->out.size()) {
    ssize_t n = send(connection->fd, connection->out.data() + connection->out_sent,
                     connection->out.size() - connection->out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      connection->out_sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Watch(connection, POLLOUT);
      return true;
    }
    CloseConnection(connection->id);
    return false;
  }
  // The exchange is complete: the connection is idle again.
  connection->out.clear();
  connection->out_sent = 0;
  Watch(connection, POLLIN);
  RestartIdleTimer(connection);
  return true;
}

}  // namespace platform
