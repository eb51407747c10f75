// A stand-in for the daemon's status-item port: serves scripted status
// replies on "com.halvex.ravelo.daemon.statusitem" under the path root, for
// the status item's tests and for screenshots and demonstrations without a
// daemon (README.md).
//
// A script is a list of replies; each status request (message 0, or any id
// but 1) takes the next one, and the last one is served again for every
// request after it. Message 1 (the item is up) is counted and gets no reply,
// as from the daemon.
//
// Open, serve and destroy on one thread: the one whose run loop serves the
// port.

#ifndef RAVELO_TOOLS_TESTING_STATUS_PORT_SCRIPTED_STATUS_PORT_H_
#define RAVELO_TOOLS_TESTING_STATUS_PORT_SCRIPTED_STATUS_PORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ports/local_port.h"

namespace status_port {

struct ScriptedReply {
  enum class Kind {
    kBytes,      // |bytes| as they stand (five fields, "", anything at all)
    kNone,       // a "no reply" frame
    kClose,      // the connection is closed without a reply
    kCountdown,  // a live session: |seconds_left| counts down from the port's opening
  };
  Kind kind = Kind::kBytes;
  std::string bytes;
  int64_t seconds_left = 0;
  int64_t total_seconds = 1;
  int64_t critical_seconds = 300;
};

// The daemon's reply of |fields|: each field followed by U+000C.
std::string MakeStatusReply(const std::vector<std::string>& fields);

// One reply from its text (README.md):
//   fields F0 F1 ...                 the fields, each followed by U+000C
//   empty                            the empty reply: no session
//   bytes HEX                        exactly these bytes
//   none                             a "no reply" frame
//   close                            no reply; the connection is closed
//   countdown LEFT TOTAL [CRITICAL]  a live session, in seconds
// False, with |error| set when it is not null, when the text cannot be read.
bool ParseReply(const std::string& text, ScriptedReply* reply, std::string* error);

class ScriptedStatusPort {
 public:
  // Told of every request served: its message id.
  using RequestObserver = std::function<void(int32_t message_id)>;

  // Opens the port on the calling thread's run loop; null with |error| set
  // when it cannot (another owner holds the name, for one). |script| must
  // not be empty.
  static std::unique_ptr<ScriptedStatusPort> Open(std::vector<ScriptedReply> script,
                                                  RequestObserver observer,
                                                  std::string* error);

  ~ScriptedStatusPort();
  ScriptedStatusPort(const ScriptedStatusPort&) = delete;
  ScriptedStatusPort& operator=(const ScriptedStatusPort&) = delete;

  int status_requests() const { return status_requests_; }
  int item_created_messages() const { return item_created_messages_; }

 private:
  ScriptedStatusPort(std::vector<ScriptedReply> script, RequestObserver observer);

  std::optional<std::string> Serve(const platform::LocalPortRequest& request);
  std::string Countdown(const ScriptedReply& reply) const;

  const std::vector<ScriptedReply> script_;
  const RequestObserver observer_;
  const int64_t opened_micros_;
  int status_requests_ = 0;
  int item_created_messages_ = 0;
  std::unique_ptr<platform::LocalPortOwner> owner_;
};

}  // namespace status_port

#endif  // RAVELO_TOOLS_TESTING_STATUS_PORT_SCRIPTED_STATUS_PORT_H_
