// Local time for tests:
// - LocalWallMicros: the wall-clock reading (microseconds since 1970 UTC) of
//   a calendar time in the test process's zone, for setting a manual clock
//   to "Monday at 18:00" as the code under test will read it back;
// - ScopedZone: the process's zone (TZ) for the life of the object.
//
// LocalWallMicros: any thread (mktime reads the zone, which tests set before
// they start threads). ScopedZone: the test's own thread, before any other
// starts and after every other has ended.

#ifndef RAVELO_TESTS_SUPPORT_LOCAL_TIME_H_
#define RAVELO_TESTS_SUPPORT_LOCAL_TIME_H_

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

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

// Central European time by default, whose clocks go from 02:00 to 03:00 on
// 29 March 2026 and back on 25 October.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone = "Europe/Berlin") {
    if (const char* old = getenv("TZ")) {
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_LOCAL_TIME_H_
