// The status item's real StatusPort: the exchanges with the daemon's
// status-item port run on a worker thread of their own, so a daemon that is
// slow or silent (each exchange may wait up to 5 seconds to send and 5 to
// receive) never freezes the item's window.
//
// Requests go out one at a time, in order, over a platform::LocalPortClient,
// which connects on first use and again after any failure: when the daemon
// restarts, the next request finds the new port.
//
// The owner's thread makes, calls and destroys the client; answers reach it
// through |post_to_owner|, which must queue a closure on that thread from any
// thread (a run loop's Post, a queued call into the toolkit's event loop).
// The destructor waits for an exchange in progress to end.

#ifndef RAVELO_CLIENT_STATUSITEM_STATUSPOLLCLIENT_H_
#define RAVELO_CLIENT_STATUSITEM_STATUSPOLLCLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "client/StatusItem/StatusPort.h"
#include "platform/ports/local_port.h"
#include "platform/ports/local_port_client.h"
#include "platform/time/run_loop.h"

namespace statusitem {

struct StatusPollOptions {
  std::string port_name = platform::kStatusItemPortName;
  int64_t send_timeout_ms = 5000;
  int64_t receive_timeout_ms = 5000;
};

class StatusPollClient final : public StatusPort {
 public:
  using PostToOwner = std::function<void(std::function<void()> closure)>;

  StatusPollClient(StatusPollOptions options, PostToOwner post_to_owner);
  ~StatusPollClient() override;
  StatusPollClient(const StatusPollClient&) = delete;
  StatusPollClient& operator=(const StatusPollClient&) = delete;

  bool RequestStatus(StatusCallback done) override;
  void SendItemCreated() override;
  void Close() override;

  bool request_in_flight() const { return in_flight_; }

 private:
  // Lives while the client is open; answers posted to the owner hold a weak
  // reference and are dropped once it is gone. Touched on the owner's thread
  // only.
  struct OpenToken {};

  const StatusPollOptions options_;
  const PostToOwner post_to_owner_;
  std::shared_ptr<OpenToken> open_;
  bool in_flight_ = false;

  // Used on the worker thread only.
  platform::LocalPortClient port_client_;
  platform::RunLoop* worker_loop_ = nullptr;
  std::thread worker_;
};

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_STATUSPOLLCLIENT_H_
