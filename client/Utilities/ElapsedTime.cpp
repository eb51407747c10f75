/*
 * Measures time as the difference between two readings of the monotonic clock, plus a head start
 * held in seconds. Stop only clears mStarted, so any reading raises an error until the next start.
 * Readings add the offset and the clock in 64 bits, and narrow to 32 bits only for seconds.
 */
#include "client/Utilities/ElapsedTime.h"

#include <cstdint>
#include <limits>

#include "client/Utilities/ThrowLocatedException.h"
#include "platform/time/clock.h"

namespace {

uint64_t NowMicros() {
  return static_cast<uint64_t>(platform::GetClock().MonotonicMicros());
}

template <class T>
T Clamp(int64_t value) {
  // Saturates at T's limits instead of wrapping.
  if (value > std::numeric_limits<T>::max()) {
    return std::numeric_limits<T>::max();
  }
  if (value < std::numeric_limits<T>::min()) {
    return std::numeric_limits<T>::min();
  }
  return static_cast<T>(value);
}

}  // namespace

CElapsedTime::CElapsedTime() : mStarted(false), mOffset(0), mStart(0) {}

void CElapsedTime::Start() {
  mOffset = 0;
  mStart = NowMicros();
  mStarted = true;
}

void CElapsedTime::StartWithOffset(int32_t minutes, int32_t seconds) {
  mStart = NowMicros();
  mStarted = true;
  // The product is formed in 64 bits so that it cannot overflow. The clamp then keeps, say,
  // INT32_MAX minutes at INT32_MAX seconds.
  mOffset = Clamp<int32_t>(static_cast<int64_t>(minutes) * 60 + seconds);
}

void CElapsedTime::Stop() {
  mStarted = false;
}

int64_t CElapsedTime::GetTotalMilliSeconds() const {
  if (!mStarted) {
    ThrowLocatedException("client/Utilities/ElapsedTime", __LINE__,
                          "CElapsedTime::GetTotalMilliSeconds", "Start time not set.");
  }
  // Signed difference: a clock swapped under a running stopwatch in a test
  // reads as negative time rather than as centuries.
  int64_t elapsed_micros = static_cast<int64_t>(NowMicros() - mStart);
  // For example, an offset of 90 s and 2 500 999 µs elapsed give 92 500 ms; the partial
  // millisecond is dropped.
  return static_cast<int64_t>(mOffset) * 1000 + elapsed_micros / 1000;
}

int32_t CElapsedTime::GetTotalSeconds() const {
  return Clamp<int32_t>(GetTotalMilliSeconds() / 1000);
}
