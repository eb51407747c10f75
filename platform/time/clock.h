// The one source of time for the whole system.
//
// Every "now" (dates, log time stamps, stopwatches, run-loop timers, I/O
// deadlines) is read from the installed Clock, never from the system clock
// directly, so tests can install a ManualClock and move time forward without
// waiting. The system clock is installed by default.
//
// Thread-safe: GetClock may be called from any thread; a test installs its
// clock before it starts threads and removes it after they have stopped.

#ifndef RAVELO_PLATFORM_TIME_CLOCK_H_
#define RAVELO_PLATFORM_TIME_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock time: microseconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t WallMicros() const = 0;
  // Monotonic time: microseconds from an arbitrary origin, never going back.
  virtual int64_t MonotonicMicros() const = 0;
  // Monotonic time as cheaply as the system gives it, a few milliseconds
  // coarse: for "at most once a second" checks on hot paths.
  virtual int64_t CoarseMonotonicMicros() const { return MonotonicMicros(); }

  // Observers are told after every jump of a manual clock, so that a run loop
  // sleeping until a deadline can look again. The system clock never calls
  // them. Returns an id for RemoveObserver.
  virtual int AddObserver(std::function<void()> observer) = 0;
  virtual void RemoveObserver(int id) = 0;
};

// The installed clock. Never null.
Clock& GetClock();

// Installs |clock| (not owned) for the whole process; nullptr puts the system
// clock back. Tests only.
void SetClockForTesting(Clock* clock);

// Process-wide observers, told after any manual clock jumps and after every
// SetClockForTesting. A run loop sleeping until a deadline on one clock must
// look again when a test installs another clock under it, which observers of
// a single clock cannot see. Thread-safe; returns an id for
// RemoveClockChangeObserver.
int AddClockChangeObserver(std::function<void()> observer);
void RemoveClockChangeObserver(int id);

// Time as the operating system tells it.
class SystemClock final : public Clock {
 public:
  int64_t WallMicros() const override;
  int64_t MonotonicMicros() const override;
  int64_t CoarseMonotonicMicros() const override;
  int AddObserver(std::function<void()> observer) override;
  void RemoveObserver(int id) override;
};

// Time that moves only when a test says so. Both readings start where the
// constructor puts them; Advance moves both, SetWallMicros moves the wall
// clock alone (as setting the computer's clock would).
class ManualClock final : public Clock {
 public:
  // 2026-01-05 09:00:00 UTC, a Monday: a working morning for schedule tests.
  static constexpr int64_t kDefaultWallMicros = 1767603600LL * 1000000;

  explicit ManualClock(int64_t wall_micros = kDefaultWallMicros);

  int64_t WallMicros() const override;
  int64_t MonotonicMicros() const override;
  int AddObserver(std::function<void()> observer) override;
  void RemoveObserver(int id) override;

  void Advance(int64_t micros);
  void AdvanceSeconds(double seconds) { Advance(static_cast<int64_t>(seconds * 1e6)); }
  void SetWallMicros(int64_t wall_micros);

 private:
  void Notify();

  std::atomic<int64_t> wall_micros_;
  std::atomic<int64_t> monotonic_micros_{1000000};
  std::mutex observers_mutex_;
  int next_observer_id_ = 1;
  std::map<int, std::function<void()>> observers_;
};

// Installs a ManualClock for the life of the object. Tests only.
class ScopedManualClock {
 public:
  explicit ScopedManualClock(int64_t wall_micros = ManualClock::kDefaultWallMicros);
  ~ScopedManualClock();
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;

  ManualClock& clock() { return clock_; }
  ManualClock* operator->() { return &clock_; }

 private:
  ManualClock clock_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_TIME_CLOCK_H_
