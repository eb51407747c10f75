/*
 * Keeps one deadline per thread. Each scope saves the outer value, installs the nearer of the two
 * and restores the saved value on destruction, so scopes must end in reverse order.
 */
#include "platform/time/caller_deadline.h"

#include <algorithm>

#include "platform/time/clock.h"

namespace platform {

namespace {

thread_local int64_t current_deadline = kNoDeadline;

}  // namespace

ScopedCallerDeadline::ScopedCallerDeadline(int64_t deadline_micros) : outer_(current_deadline) {
  current_deadline = std::min(outer_, deadline_micros);
}

ScopedCallerDeadline::~ScopedCallerDeadline() {
  current_deadline = outer_;
}

int64_t ScopedCallerDeadline::FromNow(int64_t micros) {
  const int64_t now = GetClock().MonotonicMicros();
  // A limit too large to add is no limit at all.
  return micros >= kNoDeadline - now ? kNoDeadline : now + micros;
}

int64_t CurrentCallerDeadline() {
  return current_deadline;
}

int64_t CallerMicrosLeft() {
  if (current_deadline == kNoDeadline)
    return kNoDeadline;
  // A deadline already passed gives 0, never a negative count.
  return std::max<int64_t>(0, current_deadline - GetClock().MonotonicMicros());
}

}  // namespace platform
