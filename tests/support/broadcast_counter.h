// BroadcastCounter: counts the deliveries of one broadcast to the test
// thread's run loop, so a test sees whether (and how often) the code under
// test posted it. Count() first runs the loop until it is idle, since
// broadcasts are delivered later, never on the poster's stack.
//
// Made, read and destroyed on the test's own thread.

#ifndef RAVELO_TESTS_SUPPORT_BROADCAST_COUNTER_H_
#define RAVELO_TESTS_SUPPORT_BROADCAST_COUNTER_H_

#include <string>

#include "platform/notices/broadcast_center.h"
#include "platform/time/run_loop.h"

namespace ravelo_test {

class BroadcastCounter {
 public:
  explicit BroadcastCounter(const char* name) {
    id_ = platform::BroadcastCenter::Instance().AddObserver(
        name, platform::RunLoop::Current(), [this](const std::string&) { ++count_; });
  }
  ~BroadcastCounter() { platform::BroadcastCenter::Instance().RemoveObserver(id_); }
  BroadcastCounter(const BroadcastCounter&) = delete;
  BroadcastCounter& operator=(const BroadcastCounter&) = delete;

  int Count() {
    platform::RunLoop::Current()->RunUntilIdle();
    return count_;
  }

 private:
  int id_ = 0;
  int count_ = 0;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_BROADCAST_COUNTER_H_
