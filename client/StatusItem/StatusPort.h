// The status item's end of the daemon's status-item port, as RVStatusItem
// uses it: one status request at a time, answered later on the caller's
// thread, and the one-off "item created" message.
//
// StatusPollClient is the real one (StatusPollClient.h); tests script a fake.
// Called on one thread, the owner's, which also receives every answer.

#ifndef RAVELO_CLIENT_STATUSITEM_STATUSPORT_H_
#define RAVELO_CLIENT_STATUSITEM_STATUSPORT_H_

#include <cstdint>
#include <functional>

#include "platform/ports/local_port_client.h"

namespace statusitem {

// Message ids of the status-item port.
inline constexpr int32_t kStatusRequestMessage = 0;
inline constexpr int32_t kItemCreatedMessage = 1;

class StatusPort {
 public:
  using StatusCallback = std::function<void(const platform::LocalPortResult& result)>;

  virtual ~StatusPort() = default;

  // Starts a status request. |done| runs later on the owner's thread with the
  // result, unless the port is closed first. Returns false, and drops |done|,
  // while an earlier request is still in flight or once the port is closed.
  virtual bool RequestStatus(StatusCallback done) = 0;

  // Tells the daemon the item is up; no answer is awaited.
  virtual void SendItemCreated() = 0;

  // Stops asking: answers still on their way are dropped, later requests
  // refused.
  virtual void Close() = 0;
};

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_STATUSPORT_H_
