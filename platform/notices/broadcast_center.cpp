#include "platform/notices/broadcast_center.h"

#include <atomic>
#include <utility>
#include <vector>

namespace platform {

struct BroadcastCenter::Observation {
  RunLoop* loop;
  Observer observer;
  // Cleared by RemoveObserver; read on the loop when a queued call runs.
  std::atomic<bool> active{true};
};

BroadcastCenter& BroadcastCenter::Instance() {
  // Never destroyed: observers on other threads may still be posting while
  // the process exits.
  static BroadcastCenter* center = new BroadcastCenter;
  return *center;
}

int BroadcastCenter::AddObserver(const std::string& name, RunLoop* loop, Observer observer) {
  if (!loop || !observer || loop->IsRetired())
    return 0;
  auto observation = std::make_shared<Observation>();
  observation->loop = loop;
  observation->observer = std::move(observer);
  std::lock_guard<std::mutex> lock(mutex_);
  int id = next_id_++;
  observations_.emplace(name, std::make_pair(id, std::move(observation)));
  return id;
}

void BroadcastCenter::RemoveObserver(int id) {
  std::shared_ptr<Observation> doomed;  // Freed after the lock is released.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = observations_.begin(); it != observations_.end(); ++it) {
    if (it->second.first == id) {
      doomed = std::move(it->second.second);
      doomed->active = false;
      observations_.erase(it);
      return;
    }
  }
}

void BroadcastCenter::Post(const std::string& name) {
  std::vector<std::pair<int, std::shared_ptr<Observation>>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto range = observations_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
      targets.push_back(it->second);
  }
  // Queued outside the lock: an observer may add or remove observations, or
  // post, from the thread this wakes.
  std::vector<int> gone;
  for (const auto& target : targets) {
    std::shared_ptr<Observation> observation = target.second;
    bool queued = observation->loop->Post([observation, name] {
      if (observation->active)
        observation->observer(name);
    });
    if (!queued)
      gone.push_back(target.first);
  }
  for (int id : gone)
    RemoveObserver(id);
}

}  // namespace platform
