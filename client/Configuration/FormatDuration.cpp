/*
 * Turns seconds into whole minutes, then picks one of three wordings from the hour and minute
 * parts.
 */
#include "client/Configuration/FormatDuration.h"

namespace {

const char* Unit(int64_t count, const char* one, const char* many) {
  return count == 1 ? one : many;
}

}  // namespace

CString FormatDuration(int32_t seconds) {
  // 64 bits: adding the half minute to the "no limit" value must not wrap.
  int64_t minutes = (static_cast<int64_t>(seconds) + 30) / 60;
  // Under 30 seconds, zero and negative counts give 0 or less here and become 1 minute: e.g. -100
  // gives -70 / 60 = -1.
  if (minutes < 1) {
    minutes = 1;
  }
  const long hours = static_cast<long>(minutes / 60);
  const long rest = static_cast<long>(minutes % 60);

  CString text;
  if (minutes < 60) {
    text.Format("%ld %s", rest, Unit(rest, "minute", "minutes"));
  } else if (rest == 0) {
    text.Format("%ld %s", hours, Unit(hours, "hour", "hours"));
  } else {
    text.Format("%ld %s and %ld %s", hours, Unit(hours, "hour", "hours"), rest,
                Unit(rest, "minute", "minutes"));
  }
  return text;
}
