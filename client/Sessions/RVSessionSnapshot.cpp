#include "client/Sessions/RVSessionSnapshot.h"

#include <algorithm>
#include <utility>

#include "client/Utilities/Saturate.h"
#include "platform/time/clock.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

}  // namespace

int64_t RVSessionSnapshot::RemainingSecondsAt(int64_t monotonicMicros) const {
  if (!remainingRunning) {
    return remainingSeconds;
  }
  // A clock read before the snapshot was taken (another thread's reading)
  // counts as no time passed.
  const int64_t passed = std::max<int64_t>(0, monotonicMicros - takenAtMicros) / kMicrosPerSecond;
  return std::max<int64_t>(0, remainingSeconds - passed);
}

int64_t RVSessionSnapshot::RemainingSeconds() const {
  return RemainingSecondsAt(platform::GetClock().MonotonicMicros());
}

COleDateTimeSpan RVSessionSnapshot::RemainingSpan() const {
  return COleDateTimeSpan(0, 0, 0, SaturateToInt32(RemainingSeconds()));
}

RVSessionSnapshotSlot::RVSessionSnapshotSlot()
    : mSnapshot(std::make_shared<const RVSessionSnapshot>()) {}

std::shared_ptr<const RVSessionSnapshot> RVSessionSnapshotSlot::Get() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSnapshot;
}

void RVSessionSnapshotSlot::Publish(std::shared_ptr<const RVSessionSnapshot> snapshot) {
  std::shared_ptr<const RVSessionSnapshot> previous;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (snapshot == nullptr || snapshot->sequence < mSnapshot->sequence) {
      return;
    }
    previous = std::exchange(mSnapshot, std::move(snapshot));
  }
  // The last reference to the old one, if it is, goes outside the mutex.
}
