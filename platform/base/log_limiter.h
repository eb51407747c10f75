// LogLineLimiter: keeps a flood of like events (connections refused on a
// port, one per connection anyone can open) from flooding the log. The first
// few events of each window (a minute by default, on the injectable clock)
// get their own line; the rest are only counted, and the count is handed back
// with the first event of a later window, for one line that says how many
// went unlogged.
//
// Owned by whoever logs the events (a port's owner, the push listener). Any
// thread may call Next: a lock makes each call whole.

#ifndef RAVELO_PLATFORM_BASE_LOG_LIMITER_H_
#define RAVELO_PLATFORM_BASE_LOG_LIMITER_H_

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform {

class LogLineLimiter {
 public:
  static constexpr size_t kDefaultLinesPerWindow = 5;
  static constexpr int64_t kDefaultWindowMicros = 60 * 1000 * 1000;

  struct Verdict {
    // Log this event's own line.
    bool log_line = false;
    // Events of earlier windows that got no line: when not 0, log a line
    // saying so before this event's own.
    uint64_t held_back = 0;
  };

  explicit LogLineLimiter(size_t lines_per_window = kDefaultLinesPerWindow,
                          int64_t window_micros = kDefaultWindowMicros);

  // One more event, now.
  Verdict Next();

 private:
  const size_t lines_per_window_;
  const int64_t window_micros_;
  std::mutex mutex_;
  bool started_ = false;
  int64_t window_start_micros_ = 0;
  size_t logged_in_window_ = 0;
  uint64_t held_back_ = 0;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_BASE_LOG_LIMITER_H_
