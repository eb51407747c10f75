// LocalWallMicros: the wall-clock reading (microseconds since 1970 UTC) of a
// calendar time in the test process's zone, for setting a manual clock to
// "Monday at 18:00" as the code under test will read it back.
//
// Any thread (mktime reads the zone, which tests set before they start
// threads).

#ifndef RAVELO_TESTS_SUPPORT_LOCAL_TIME_H_
#define RAVELO_TESTS_SUPPORT_LOCAL_TIME_H_

#include <cstdint>
#include <ctime>

namespace ravelo_test {

inline int64_t LocalWallMicros(int year, int month, int day, int hour, int minute, int second) {
  tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;  // the zone decides whether summer time applies
  return static_cast<int64_t>(mktime(&fields)) * 1000000;
}

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_LOCAL_TIME_H_
