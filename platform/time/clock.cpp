/*
 * Picks the clock all code reads: an installed test clock if one is set, otherwise a process-wide
 * system clock that reads clock_gettime. A global observer list is told whenever the installed
 * clock changes or a ManualClock moves, and each ManualClock also has observers of its own.
 * ScopedManualClock installs its clock for its lifetime and uninstalls it afterwards.
 */
#include "platform/time/clock.h"

#include <time.h>

namespace platform {
namespace {

int64_t ReadClock(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  // Seconds become microseconds and nanoseconds are truncated: 2 s and 1,999 ns give 2,000,001.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

SystemClock& TheSystemClock() {
  // Never destroyed: threads may read the time while the process exits.
  static SystemClock* clock = new SystemClock;
  return *clock;
}

std::atomic<Clock*> g_installed{nullptr};

struct ChangeObservers {
  std::mutex mutex;
  int next_id = 1;
  std::map<int, std::function<void()>> observers;
};

ChangeObservers& TheChangeObservers() {
  // Never destroyed, like the loops that observe it.
  static ChangeObservers* observers = new ChangeObservers;
  return *observers;
}

void NotifyClockChange() {
  ChangeObservers& all = TheChangeObservers();
  std::lock_guard<std::mutex> lock(all.mutex);
  // Observers run under the list's mutex, so an observer must not add or remove observers from
  // inside its call.
  for (auto& [id, observer] : all.observers)
    observer();
}

}  // namespace

int AddClockChangeObserver(std::function<void()> observer) {
  ChangeObservers& all = TheChangeObservers();
  std::lock_guard<std::mutex> lock(all.mutex);
  int id = all.next_id++;
  all.observers[id] = std::move(observer);
  return id;
}

void RemoveClockChangeObserver(int id) {
  ChangeObservers& all = TheChangeObservers();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.observers.erase(id);
}

Clock& GetClock() {
  Clock* clock = g_installed.load(std::memory_order_acquire);
  // With no test clock installed, every caller shares the system clock.
  return clock ? *clock : TheSystemClock();
}

void SetClockForTesting(Clock* clock) {
  g_installed.store(clock, std::memory_order_release);
  // Global observers are told after the store, so they see the new clock.
  NotifyClockChange();
}

int64_t SystemClock::WallMicros() const {
  return ReadClock(CLOCK_REALTIME);
}

int64_t SystemClock::MonotonicMicros() const {
  return ReadClock(CLOCK_MONOTONIC);
}

int64_t SystemClock::CoarseMonotonicMicros() const {
  return ReadClock(CLOCK_MONOTONIC_COARSE);
}

int SystemClock::AddObserver(std::function<void()>) {
  // The system clock registers nothing and returns id 0.
  return 0;
}

void SystemClock::RemoveObserver(int) {}

ManualClock::ManualClock(int64_t wall_micros) : wall_micros_(wall_micros) {}

int64_t ManualClock::WallMicros() const {
  return wall_micros_.load();
}

int64_t ManualClock::MonotonicMicros() const {
  return monotonic_micros_.load();
}

int ManualClock::AddObserver(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(observers_mutex_);
  int id = next_observer_id_++;
  observers_[id] = std::move(observer);
  return id;
}

void ManualClock::RemoveObserver(int id) {
  std::lock_guard<std::mutex> lock(observers_mutex_);
  observers_.erase(id);
}

void ManualClock::Advance(int64_t micros) {
  // A zero or negative step moves neither time but still notifies observers.
  if (micros > 0) {
    wall_micros_ += micros;
    monotonic_micros_ += micros;
  }
  Notify();
}

// Only wall time moves; monotonic time is left as it was.
void ManualClock::SetWallMicros(int64_t wall_micros) {
  wall_micros_ = wall_micros;
  Notify();
}

void ManualClock::Notify() {
  // Observers only wake their loops; calling them under the lock keeps a
  // removal from racing with a call in flight.
  {
    std::lock_guard<std::mutex> lock(observers_mutex_);
    for (auto& [id, observer] : observers_)
      observer();
  }
  // Global observers are called after the clock's own, outside its lock.
  NotifyClockChange();
}

ScopedManualClock::ScopedManualClock(int64_t wall_micros) : clock_(wall_micros) {
  SetClockForTesting(&clock_);
}

ScopedManualClock::~ScopedManualClock() {
  SetClockForTesting(nullptr);
}

}  // namespace platform
