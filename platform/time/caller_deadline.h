// The moment by which whoever waits on the current piece of work has given
// up on it: a plug-in port's caller at the login module's limit, the Ravelo
// server at its exchange time-out for a push. Work started on a caller's
// behalf carries that moment down through the layers that do not know the
// caller (a verb handler, the session's event queue), so that what cannot
// start in time is refused rather than done behind the caller's back.
//
// Deadlines are monotonic microseconds on platform::GetClock(), so tests in
// virtual time move them with their clock. kNoDeadline means nobody waits
// with a limit.
//
// A ScopedCallerDeadline sets the deadline of the calling thread for its
// lifetime; scopes nest, and an inner scope can only bring the deadline
// nearer (a callee never outlives its caller's patience). Any thread; each
// thread has its own.

#ifndef RAVELO_PLATFORM_TIME_CALLER_DEADLINE_H_
#define RAVELO_PLATFORM_TIME_CALLER_DEADLINE_H_

#include <cstdint>
#include <limits>

namespace platform {

inline constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

class ScopedCallerDeadline {
 public:
  // |deadline_micros|: monotonic microseconds; kNoDeadline changes nothing.
  explicit ScopedCallerDeadline(int64_t deadline_micros);
  ~ScopedCallerDeadline();

  ScopedCallerDeadline(const ScopedCallerDeadline&) = delete;
  ScopedCallerDeadline& operator=(const ScopedCallerDeadline&) = delete;

  // The deadline |micros| from now on the installed clock.
  static int64_t FromNow(int64_t micros);

 private:
  const int64_t outer_;
};

// The calling thread's deadline, or kNoDeadline outside every scope.
int64_t CurrentCallerDeadline();

// Microseconds left until the calling thread's deadline (never below 0), or
// kNoDeadline when it has none.
int64_t CallerMicrosLeft();

}  // namespace platform

#endif  // RAVELO_PLATFORM_TIME_CALLER_DEADLINE_H_
