/*
 * Counts events per window on the monotonic clock: the first lines_per_window_ of each window are
 * logged, and the rest are counted until a later window starts.
 */
#include "platform/base/log_limiter.h"

#include "platform/time/clock.h"

namespace platform {

LogLineLimiter::LogLineLimiter(size_t lines_per_window, int64_t window_micros)
    : lines_per_window_(lines_per_window), window_micros_(window_micros) {}

LogLineLimiter::Verdict LogLineLimiter::Next() {
  const int64_t now = GetClock().MonotonicMicros();
  std::lock_guard<std::mutex> lock(mutex_);
  Verdict verdict;
  // A window starts at the first event after the last one expired, not on a fixed grid; with 5 per
  // minute, the sixth event inside that minute gets no line.
  if (!started_ || now - window_start_micros_ >= window_micros_) {
    started_ = true;
    window_start_micros_ = now;
    logged_in_window_ = 0;
    verdict.held_back = held_back_;
    held_back_ = 0;
  }
  if (logged_in_window_ < lines_per_window_) {
    ++logged_in_window_;
    verdict.log_line = true;
  } else {
    ++held_back_;
  }
  return verdict;
}

}  // namespace platform
