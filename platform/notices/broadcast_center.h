// Named broadcasts inside the process: notifications without payload, posted
// by name and delivered to each observer on the run loop it chose.
//
// One centre per process, made on first use and never destroyed. Every call
// may come from any thread. A post never runs an observer on the poster's
// stack: it queues one call per matching observation on that observation's
// loop and returns at once.

#ifndef RAVELO_PLATFORM_NOTICES_BROADCAST_CENTER_H_
#define RAVELO_PLATFORM_NOTICES_BROADCAST_CENTER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/time/run_loop.h"

namespace platform {

class BroadcastCenter {
 public:
  using Observer = std::function<void(const std::string& name)>;

  static BroadcastCenter& Instance();

  BroadcastCenter(const BroadcastCenter&) = delete;
  BroadcastCenter& operator=(const BroadcastCenter&) = delete;

  // Calls |observer| on |loop| for every later post of |name|. Each
  // observation is separate: observing a name twice delivers it twice.
  // Returns an id for RemoveObserver (never 0), or 0 when |loop| is null,
  // its thread has ended, or |observer| is empty.
  int AddObserver(const std::string& name, RunLoop* loop, Observer observer);

  // Ends an observation. Deliveries already queued for it are dropped, so
  // after this returns on the observation's own thread the observer is never
  // called again.
  void RemoveObserver(int id);

  // Queues a call to every observer of |name|. Names nobody observes are
  // ignored. Observations whose thread has ended are forgotten here.
  void Post(const std::string& name);

 private:
  struct Observation;

  BroadcastCenter() = default;
  ~BroadcastCenter() = delete;

  std::mutex mutex_;
  int next_id_ = 1;
  std::multimap<std::string, std::pair<int, std::shared_ptr<Observation>>> observations_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_NOTICES_BROADCAST_CENTER_H_
