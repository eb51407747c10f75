/*
 * Implements LocalPortClient's blocking request-and-reply exchange over a Unix-domain stream
 * socket, using non-blocking sends and receives that wait in poll() against real-time deadlines.
 * Send checks the name and the request size, and drops a kept connection the owner has already
 * closed. It then connects if needed, writes one request frame, reads a reply header and, for a
 * data reply, exactly that many bytes. Every failure goes through Fail, which closes the
 * descriptor, so the next Send starts on a fresh connection. fd_ is the only state carried from
 * one call to the next.
 */
#include "platform/ports/local_port_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/ports/local_port_wire.h"

namespace platform {
namespace {

// kClosed means the owner ended or reset the stream; kSystemError covers any other errno, which
// the I/O helpers hand back through their |error| out-parameter for the message.
enum class IoResult { kOk, kTimedOut, kClosed, kSystemError };

// Real monotonic milliseconds; see the header for why not the injectable
// clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The deadline |timeout_ms| from now, on NowMs()'s scale, rounded up: a
// wait never ends before its whole time-out has passed.
int64_t DeadlineAfterMs(int64_t timeout_ms) {
  const int64_t now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  // The current time is taken in microseconds and rounded up to whole milliseconds: at 1000.4 ms
  // with a 5 ms time-out, (1000400 + 999) / 1000 + 5 gives 1006, and since NowMs() truncates to
  // 1000, RemainingMs sees 6 ms, never less than the full 5.
  return (now_us + 999) / 1000 + timeout_ms;
}

int RemainingMs(int64_t deadline_ms) {
  int64_t left = deadline_ms - NowMs();
  // Clamped to 0 once the deadline has passed, which callers read as timed out, and to INT32_MAX
  // so it fits poll()'s int time-out.
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

std::string ErrnoText(int error) {
  return std::system_category().message(error);
}

// Waits until |fd| is ready for |events| or the deadline passes.
IoResult WaitFor(int fd, short events, int64_t deadline_ms) {
  // After EINTR the loop polls again with only the time still left, so a signal neither ends the
  // wait early nor stretches it past the deadline.
  for (;;) {
    int left = RemainingMs(deadline_ms);
    if (left == 0)
      return IoResult::kTimedOut;
    pollfd pfd = {fd, events, 0};
    int n = poll(&pfd, 1, left);
    if (n > 0)
      return IoResult::kOk;  // errors and hang-ups show in the next call
    if (n == 0)
      return IoResult::kTimedOut;
    if (errno != EINTR)
      return IoResult::kSystemError;
  }
}

IoResult WriteAll(int fd, const std::string& bytes, int64_t deadline_ms, int* error) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE, and MSG_DONTWAIT makes a
    // full socket buffer return EAGAIN, so waiting happens in WaitFor under the deadline rather
    // than inside send.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR)
      continue;
    // A full buffer waits for room until the send deadline; a short write just loops to send the
    // rest from |done|.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      IoResult waited = WaitFor(fd, POLLOUT, deadline_ms);
      if (waited != IoResult::kOk) {
        *error = errno;
        return waited;
      }
      continue;
    }
    *error = errno;
    // EPIPE, ECONNRESET and ENOTCONN all mean the owner has left this connection, so they are
    // reported as kClosed rather than as a system error.
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
      return IoResult::kClosed;
    return IoResult::kSystemError;
  }
  return IoResult::kOk;
}

// Send passes the same receive deadline for the header and then the body, so the whole reply must
// arrive within one time-out.
IoResult ReadExactly(int fd, char* buffer, size_t size, int64_t deadline_ms, int* error) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = recv(fd, buffer + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // recv returning 0 is the end of the stream: the owner closed before |size| bytes came, which
    // is how it answers a refused, oversized or abandoned request.
    if (n == 0)
      return IoResult::kClosed;
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      IoResult waited = WaitFor(fd, POLLIN, deadline_ms);
      if (waited != IoResult::kOk) {
        *error = errno;
        return waited;
      }
      continue;
    }
    *error = errno;
    if (errno == ECONNRESET || errno == ENOTCONN)
      return IoResult::kClosed;
    return IoResult::kSystemError;
  }
  return IoResult::kOk;
}

// The owner never speaks unasked, so an idle connection that polls readable
// has been closed by the owner (its idle time-out, or a restart).
bool IdleConnectionIsClosed(int fd) {
  // A zero time-out only checks, never waits; n > 0 (readable or hung up) and n < 0 (poll failed)
  // both count as closed, so either way Send reconnects.
  pollfd pfd = {fd, POLLIN, 0};
  int n;
  do {
    n = poll(&pfd, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

}  // namespace

LocalPortClient::LocalPortClient(std::string port_name) : port_name_(std::move(port_name)) {}

LocalPortClient::LocalPortClient(std::string port_name, std::string socket_path)
    : port_name_(std::move(port_name)), socket_path_(std::move(socket_path)) {}

LocalPortClient::~LocalPortClient() {
  Disconnect();
}

void LocalPortClient::Disconnect() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

LocalPortResult LocalPortClient::Fail(LocalPortError error, std::string text) {
  // Whatever went wrong, the stream may be out of step: start afresh next time.
  Disconnect();
  LocalPortResult result;
  result.status = LocalPortStatus::kFailed;
  result.error = error;
  result.error_text = std::move(text);
  return result;
}

bool LocalPortClient::Connect(int64_t deadline_ms, LocalPortResult* failure) {
  // An explicit socket_path_ is used as given; otherwise the path is derived from the port name.
  const std::string path = socket_path_.empty() ? LocalPortSocketPath(port_name_) : socket_path_;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *failure = Fail(LocalPortError::kSystemError, "Could not make a socket: " + ErrnoText(errno));
    return false;
  }
  // fd_ is set before any later step can fail, so Fail's Disconnect closes this new socket on each
  // error path below.
  fd_ = fd;

  // A Unix-domain connect waits only when the owner's backlog is full, and
  // then for as long as the send time-out allows.
  int left = std::max(RemainingMs(deadline_ms), 1);
  // |left| is at least 1 ms so SO_SNDTIMEO never gets zero, which the socket would take as no
  // time-out; 2500 ms becomes 2 s and 500000 µs.
  timeval tv = {left / 1000, static_cast<suseconds_t>((left % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The copy includes the terminating NUL; Send has already checked that the path fits sun_path.
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc < 0 && errno == EINTR);
  // EISCONN after a retried, interrupted connect means the connection was made meanwhile, so it
  // counts as success.
  if (rc < 0 && errno != EISCONN) {
    int error = errno;
    std::string text = "Could not connect to the port " + port_name_ + ": " + ErrnoText(error);
    // ENOENT and ENOTDIR mean no socket file; ECONNREFUSED means a file with nobody listening;
    // EACCES and EPERM are permission refusals; EAGAIN and ETIMEDOUT mean the wait for a full
    // backlog ran out.
    switch (error) {
      case ENOENT:
      case ENOTDIR:
        *failure = Fail(LocalPortError::kNotFound, text);
        break;
      case ECONNREFUSED:
      case EACCES:
      case EPERM:
        *failure = Fail(LocalPortError::kRefused, text);
        break;
      case EAGAIN:
      case ETIMEDOUT:
        *failure =
            Fail(LocalPortError::kTimedOut, "Timed out connecting to the port " + port_name_ + ".");
        break;
      default:
        *failure = Fail(LocalPortError::kSystemError, text);
        break;
    }
    return false;
  }
  // Non-blocking is set only after connecting, so connect itself may wait under SO_SNDTIMEO; from
  // here on each send and recv returns at once and waits go through poll.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    *failure =
        Fail(LocalPortError::kSystemError, "Could not set up the connection: " + ErrnoText(errno));
    return false;
  }
  return true;
}

LocalPortResult LocalPortClient::Send(int32_t message_id,
                                      std::string_view data,
                                      int64_t send_timeout_ms,
                                      int64_t receive_timeout_ms) {
  // A socket path given outright is checked as it stands: resolving the
  // name would read the process's root.
  const bool valid = socket_path_.empty() ? IsValidLocalPortName(port_name_)
                                          : socket_path_.size() < sizeof(sockaddr_un::sun_path) &&
                                                socket_path_.find('\0') == std::string::npos;
  if (!valid)
    return Fail(LocalPortError::kBadName, "Bad port name.");
  if (data.size() > kLocalPortMaxMessageBytes)
    return Fail(LocalPortError::kTooLarge,
                "The request is too large for the port " + port_name_ + ".");
  // A zero or negative time-out still allows one attempt with a deadline at least a millisecond
  // away.
  send_timeout_ms = std::max<int64_t>(send_timeout_ms, 1);
  receive_timeout_ms = std::max<int64_t>(receive_timeout_ms, 1);

  // Taken before connecting, so connecting and writing the request share one send time-out.
  const int64_t send_deadline = DeadlineAfterMs(send_timeout_ms);
  // A kept connection that polls readable before anything is sent was closed by the owner;
  // dropping it here lets this request connect afresh instead of failing with kClosed.
  if (fd_ >= 0 && IdleConnectionIsClosed(fd_))
    Disconnect();
  if (fd_ < 0) {
    LocalPortResult failure;
    if (!Connect(send_deadline, &failure))
      return failure;
  }

  std::string frame;
  frame.reserve(kLocalPortRequestHeaderBytes + data.size());
  AppendLocalPortRequest(message_id, data, &frame);
  int error = 0;
  switch (WriteAll(fd_, frame, send_deadline, &error)) {
    case IoResult::kOk:
      break;
    case IoResult::kTimedOut:
      return Fail(LocalPortError::kTimedOut,
                  "Timed out sending a request to the port " + port_name_ + ".");
    case IoResult::kClosed:
      return Fail(LocalPortError::kClosed, "The port " + port_name_ + " closed the connection.");
    case IoResult::kSystemError:
      return Fail(LocalPortError::kSystemError,
                  "Could not send to the port " + port_name_ + ": " + ErrnoText(error));
  }

  // The receive time-out starts only once the whole request is written, so a slow write does not
  // eat into it.
  const int64_t receive_deadline = DeadlineAfterMs(receive_timeout_ms);
  auto read_failure = [&](IoResult io) {
    switch (io) {
      case IoResult::kTimedOut:
        return Fail(LocalPortError::kTimedOut,
                    "Timed out waiting for a reply from the port " + port_name_ + ".");
      case IoResult::kClosed:
        return Fail(LocalPortError::kClosed, "The port " + port_name_ + " closed the connection.");
      default:
        return Fail(LocalPortError::kSystemError,
                    "Could not read from the port " + port_name_ + ": " + ErrnoText(error));
    }
  };
  char header_bytes[kLocalPortReplyHeaderBytes];
  IoResult io = ReadExactly(fd_, header_bytes, sizeof(header_bytes), receive_deadline, &error);
  if (io != IoResult::kOk)
    return read_failure(io);
  LocalPortReplyHeader header = DecodeLocalPortReplyHeader(header_bytes);
  // A data reply may carry up to kLocalPortMaxMessageBytes, and a no-reply frame must have length
  // zero; any other kind byte or length is kBadReply, and Fail drops the connection since the
  // stream may be out of step.
  bool well_formed =
      (header.kind == kLocalPortReplyData && header.length <= kLocalPortMaxMessageBytes) ||
      (header.kind == kLocalPortReplyNone && header.length == 0);
  if (!well_formed)
    return Fail(LocalPortError::kBadReply, "Bad reply from the port " + port_name_ + ".");

  LocalPortResult result;
  if (header.kind == kLocalPortReplyNone) {
    result.status = LocalPortStatus::kNoReply;
    return result;
  }
  result.status = LocalPortStatus::kReply;
  // The body is read straight into the result; a data reply of length 0 reads nothing and still
  // returns kReply with empty bytes.
  result.data.resize(header.length);
  io = ReadExactly(fd_, result.data.data(), result.data.size(), receive_deadline, &error);
  if (io != IoResult::kOk)
    return read_failure(io);
  return result;
}

}  // namespace platform
