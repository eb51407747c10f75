// SaturateToInt32: the engine's times are whole seconds (and minutes) in
// signed 32-bit integers, with 2147483647 standing for "no limit". Spans,
// sums and products are computed in 64 bits (or as a double, for the
// difference of two dates) and stored through these, so that an overflow
// stops at the limit instead of wrapping to a time in the past.
//
// Pure functions; any thread.

#ifndef RAVELO_CLIENT_UTILITIES_SATURATE_H_
#define RAVELO_CLIENT_UTILITIES_SATURATE_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "library/mfc/COleDateTimeSpan.h"

inline int32_t SaturateToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Cut toward zero, then held within the 32-bit range; NaN gives 0.
inline int32_t SaturateToInt32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  const double whole = std::trunc(value);
  return static_cast<int32_t>(std::clamp(whole,
                                         static_cast<double>(std::numeric_limits<int32_t>::min()),
                                         static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// The whole seconds of a span between two dates, cut toward zero and held
// within the 32-bit range. A span is a count of days in a double, so 90
// seconds may come back as 89.99999999; the count is first rounded to the
// microsecond (finer than the clock that made the dates), then cut.
inline int32_t WholeSeconds(const COleDateTimeSpan& span) {
  const double micros = std::round(span.GetSpan() * 86400.0 * 1e6);
  return SaturateToInt32(micros / 1e6);
}

#endif  // RAVELO_CLIENT_UTILITIES_SATURATE_H_
