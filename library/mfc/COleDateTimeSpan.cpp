#include "library/mfc/COleDateTimeSpan.h"

#include <cmath>
#include <limits>

namespace {

// Half a second as a fraction of a day: the rounding bias of the components.
constexpr double kHalfSecond = 0.5 / 86400.0;

// Spans come from cache files and server fields, so a NaN or an absurd count
// must give some number rather than undefined behaviour in the cast.
int32_t CutToInt32(double value) {
  if (std::isnan(value))
    return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// One component: the fraction of |units| (in the next larger unit) rounded
// by half a second, scaled to |per_unit| and wrapped below |per_unit|.
int32_t Component(double units, double per_unit) {
  double whole;
  double fraction = std::modf(units, &whole);
  int32_t value = CutToInt32((fraction + kHalfSecond) * per_unit);
  if (value > per_unit - 1)
    value -= static_cast<int32_t>(per_unit);
  return value;
}

// A count of |per_day| units in the span, cut toward zero. The count is first
// rounded to a millionth of a unit: a span made from whole seconds is rarely
// exact as a fraction of a day (11 seconds is 10.999999999999998 of them),
// and cutting that would lose a whole unit.
double WholeUnits(double span, double per_day) {
  return std::trunc(std::round(span * per_day * 1e6) / 1e6);
}

}  // namespace

COleDateTimeSpan::COleDateTimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds)
    : mSpan(days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0) {}

double COleDateTimeSpan::GetTotalMinutes() const {
  return WholeUnits(mSpan, 1440.0);
}

double COleDateTimeSpan::GetTotalSeconds() const {
  return WholeUnits(mSpan, 86400.0);
}

int32_t COleDateTimeSpan::GetDays() const {
  return CutToInt32(mSpan);
}

int32_t COleDateTimeSpan::GetHours() const {
  return Component(mSpan, 24.0);
}

int32_t COleDateTimeSpan::GetMinutes() const {
  return Component(mSpan * 24.0, 60.0);
}

int32_t COleDateTimeSpan::GetSeconds() const {
  return Component(mSpan * 1440.0, 60.0);
}
