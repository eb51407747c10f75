// The sending end of a local message port: what the status item (or a test
// peer) uses to ask the daemon something.
//
// Send connects on first use and keeps the connection for the requests that
// follow. Every failure (no socket, nobody listening, the daemon closed or
// reset the connection, a time-out, a reply that is not a reply frame) closes
// the connection and comes back as a failed result; the next Send connects
// afresh, so a caller that polls simply tries again on its next tick. A failed
// request is never resent. Nothing here raises SIGPIPE or throws.
//
// Time-outs are real time: each exchange waits in poll() against the
// operating system's monotonic clock, not the injectable clock, because a
// thread blocked on a socket cannot be woken by a manual clock advancing.
// They are carried in milliseconds so tests can use tens of them.
//
// Owned by its caller; one thread at a time.

#ifndef RAVELO_PLATFORM_PORTS_LOCAL_PORT_CLIENT_H_
#define RAVELO_PLATFORM_PORTS_LOCAL_PORT_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class LocalPortStatus {
  kReply,    // the owner replied; the bytes may be empty
  kNoReply,  // the owner's handler gave no reply
  kFailed,   // see LocalPortError
};

enum class LocalPortError {
  kNone,
  kBadName,      // the port name cannot be a file name
  kTooLarge,     // the request is over kLocalPortMaxMessageBytes; not sent
  kNotFound,     // no socket: the owner is not running
  kRefused,      // a socket file but nobody listening, or no permission
  kTimedOut,     // the send or the receive time-out passed
  kClosed,       // the owner closed or reset the connection
  kBadReply,     // the owner sent something that is not a reply frame
  kSystemError,  // anything else the system refused
};

struct LocalPortResult {
  LocalPortStatus status = LocalPortStatus::kFailed;
  std::string data;  // the reply's bytes when status is kReply
  LocalPortError error = LocalPortError::kNone;
  std::string error_text;  // says what failed, for the caller's log line

  bool failed() const { return status == LocalPortStatus::kFailed; }
  bool has_reply() const { return status == LocalPortStatus::kReply; }
};

class LocalPortClient {
 public:
  explicit LocalPortClient(std::string port_name);
  // The port |port_name| at the socket |socket_path|, for a caller that
  // resolves the path under a root of its own (LocalPortSocketPathUnder).
  LocalPortClient(std::string port_name, std::string socket_path);
  ~LocalPortClient();
  LocalPortClient(const LocalPortClient&) = delete;
  LocalPortClient& operator=(const LocalPortClient&) = delete;

  // Sends one request and waits for its reply. |send_timeout_ms| bounds
  // connecting and writing the request; |receive_timeout_ms| then bounds the
  // wait for the whole reply. Time-outs below 1 ms count as 1 ms.
  LocalPortResult Send(int32_t message_id,
                       std::string_view data,
                       int64_t send_timeout_ms,
                       int64_t receive_timeout_ms);

  // Closes the connection, if any; the next Send connects again.
  void Disconnect();

  bool IsConnected() const { return fd_ >= 0; }
  const std::string& port_name() const { return port_name_; }

 private:
  // Returns false with |failure| filled in when the owner cannot be reached.
  bool Connect(int64_t deadline_ms, LocalPortResult* failure);
  LocalPortResult Fail(LocalPortError error, std::string text);

  std::string port_name_;
  // Empty: LocalPortSocketPath(port_name_).
  std::string socket_path_;
  int fd_ = -1;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_PORTS_LOCAL_PORT_CLIENT_H_
