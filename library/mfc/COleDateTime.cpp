#include "library/mfc/COleDateTime.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/time/clock.h"

namespace {

// glibc's tzset frees and rebuilds its zone state under an internal lock that
// thread checkers cannot see; one lock of ours around every zone reading makes
// the sharing plain. Never destroyed: any thread may read a date at exit.
std::mutex& ZoneMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// With TZ unset, every tzset stats the system's zone file: microseconds that
// every log line's time stamp would pay. The zone is read again at once when
// TZ changes, and otherwise at most once a second, so a change of the system
// zone still shows within a second. The coarse clock costs a few nanoseconds.
constexpr int64_t kZoneRereadMicros = 1000000;

struct ZoneReading {
  bool done = false;
  bool tz_set = false;
  std::string tz;
  int64_t at_micros = 0;
  int64_t count = 0;
  // Every look at the zone, read again or not.
  int64_t refreshes = 0;
};

// Guarded by ZoneMutex. Never destroyed, like the mutex.
ZoneReading& TheZoneReading() {
  static ZoneReading* reading = new ZoneReading;
  return *reading;
}

// Brings the C library's zone up to date when it may be stale. Call with
// ZoneMutex held.
void RefreshZoneLocked() {
  ZoneReading& last = TheZoneReading();
  ++last.refreshes;
  const char* tz = getenv("TZ");
  int64_t now = platform::GetClock().CoarseMonotonicMicros();
  bool same_tz = last.done && (tz != nullptr) == last.tz_set && (tz == nullptr || last.tz == tz);
  // A clock that went back (a test installing a fresh one) counts as stale.
  if (same_tz && now >= last.at_micros && now - last.at_micros < kZoneRereadMicros) {
    // With TZ set, tzset touches no file: glibc compares TZ with the zone it
    // holds, and loads it again only when another caller (a tzset or mktime
    // while TZ was different) made it load another. Not counted as a reading.
    if (tz != nullptr)
      tzset();
    return;
  }
  tzset();
  last.done = true;
  last.tz_set = tz != nullptr;
  last.tz.assign(tz != nullptr ? tz : "");
  last.at_micros = now;
  ++last.count;
}

// The zone held and brought up to date once, for one reading or change of a
// date however many conversions it takes: the functions below that take one
// are called with it alive. A stored date read from a file makes one.
class ZoneLock {
 public:
  ZoneLock() : mLock(ZoneMutex()) { RefreshZoneLocked(); }
  ZoneLock(const ZoneLock&) = delete;
  ZoneLock& operator=(const ZoneLock&) = delete;

 private:
  std::lock_guard<std::mutex> mLock;
};

// Dates come from server fields and cache files without any check. Keeping
// every instant within some 2.7 million years of 1970 keeps each calendar
// year inside the range of struct tm, so the C library never fails and no
// conversion overflows.
constexpr int64_t kMaxDays = 1000000000;
constexpr double kMaxSeconds = static_cast<double>(kMaxDays) * 86400.0;

constexpr int64_t kBaseYear = 1899;
constexpr int64_t kBaseMonth = 12;
constexpr int64_t kBaseDay = 30;

double ClampInstant(double seconds) {
  if (std::isnan(seconds))
    return 0.0;
  if (seconds > kMaxSeconds)
    return kMaxSeconds;
  if (seconds < -kMaxSeconds)
    return -kMaxSeconds;
  return seconds;
}

int64_t ClampDays(int64_t days) {
  if (days > kMaxDays)
    return kMaxDays;
  if (days < -kMaxDays)
    return -kMaxDays;
  return days;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date; |month| is 1-12.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = FloorDiv(year, 400);
  int64_t year_of_era = year - era * 400;
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  int64_t era = FloorDiv(days, 146097);
  int64_t day_of_era = days - era * 146097;
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t mp = (5 * day_of_year + 2) / 153;
  *day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t DayNumber(const tm& fields) {
  return DaysFromCivil(fields.tm_year + int64_t{1900}, fields.tm_mon + 1, fields.tm_mday);
}

// The local fields of an instant, the fraction of the second cut off. The zone
// is refreshed first: glibc's localtime_r does not look at TZ by itself.
tm BreakDown(const ZoneLock&, double instant) {
  time_t seconds = static_cast<time_t>(std::floor(ClampInstant(instant)));
  tm fields;
  tm* broken_down = localtime_r(&seconds, &fields);
  if (broken_down == nullptr) {
    // Cannot happen within the clamped range; fall back to the Unix epoch.
    std::memset(&fields, 0, sizeof(fields));
    fields.tm_year = 70;
    fields.tm_mday = 1;
    fields.tm_wday = 4;
  }
  return fields;
}

// glibc's mktime stats the system's zone file on every call (when TZ is
// unset), which made reading a long list of dates cost a system call or more
// each; a list of dates asks for the same few midnights over and over. So
// mktime's answers are remembered, and one is given again only while the C
// library's zone, as it stands, still reads it back as the wall time asked
// for (localtime_r does not look at the zone file). The answers of a zone
// read before are thus never used across a change of zone, whoever made the
// C library read it. A wall time in a daylight-saving gap never reads back as
// itself and always goes to mktime; one in an overlap keeps the instant
// mktime chose the first time.
struct RememberedMktime {
  bool used = false;
  int64_t day_number = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  time_t result = 0;
};

constexpr size_t kRememberedMktimes = 64;

// Guarded by ZoneMutex. Never destroyed, like the mutex.
RememberedMktime* TheRememberedMktimes() {
  static RememberedMktime* remembered = new RememberedMktime[kRememberedMktimes];
  return remembered;
}

// Whether the zone reads |instant| as the wall time |hour|:|minute|:|second|
// (normalised the way mktime does) of day |day_number|.
bool ReadsAs(time_t instant, int64_t day_number, int hour, int minute, int second) {
  const int64_t seconds = int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  const int64_t day = day_number + FloorDiv(seconds, 86400);
  const int64_t time_of_day = seconds - FloorDiv(seconds, 86400) * 86400;
  tm fields;
  return localtime_r(&instant, &fields) != nullptr && DayNumber(fields) == day &&
         fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec == time_of_day;
}

// mktime of |fields|, which hold the wall time |hour|:|minute|:|second| of day
// |day_number|, or the answer it gave for them before when the zone still
// reads that answer as them; false when mktime failed.
bool MktimeRemembered(const ZoneLock&,
                      int64_t day_number,
                      int hour,
                      int minute,
                      int second,
                      tm* fields,
                      time_t* result) {
  const uint64_t key = static_cast<uint64_t>(day_number) * 0x9E3779B97F4A7C15ULL ^
                       (static_cast<uint64_t>(static_cast<uint32_t>(hour)) << 40) ^
                       (static_cast<uint64_t>(static_cast<uint32_t>(minute)) << 20) ^
                       static_cast<uint32_t>(second);
  RememberedMktime& slot = TheRememberedMktimes()[(key ^ (key >> 29)) % kRememberedMktimes];
  if (slot.used && slot.day_number == day_number && slot.hour == hour && slot.minute == minute &&
      slot.second == second && ReadsAs(slot.result, day_number, hour, minute, second)) {
    *result = slot.result;
    return true;
  }
  *result = mktime(fields);
  // mktime's -1 is also a valid instant; an untouched weekday tells failure.
  if (fields->tm_wday == -1)
    return false;
  slot = RememberedMktime{true, day_number, hour, minute, second, *result};
  return true;
}

// The instant of a local wall time on day |day_number| (days since
// 1970-01-01). Hours, minutes and seconds out of range are normalised by
// mktime; a wall time inside a daylight-saving gap or overlap gets mktime's
// own answer.
double LocalToInstant(const ZoneLock& zone, int64_t day_number, int hour, int minute, int second) {
  day_number = ClampDays(day_number);
  int64_t year;
  int month, day;
  CivilFromDays(day_number, &year, &month, &day);
  tm fields;
  std::memset(&fields, 0, sizeof(fields));
  fields.tm_year = static_cast<int>(year - 1900);
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  fields.tm_wday = -1;
  time_t result;
  const bool converted = MktimeRemembered(zone, day_number, hour, minute, second, &fields, &result);
  if (!converted) {
    return ClampInstant(static_cast<double>(day_number) * 86400.0 + hour * 3600.0 + minute * 60.0 +
                        second);
  }
  return ClampInstant(static_cast<double>(result));
}

// Gregorian unit addition: |days| move the calendar date and keep the local
// wall-clock time, then the rest passes as elapsed seconds.
double AddGregorianUnits(const ZoneLock& zone,
                         double instant,
                         int64_t days,
                         double hours,
                         double minutes,
                         double seconds) {
  instant = ClampInstant(instant);
  double moved = instant;
  // Without whole days the wall time is not looked up again: in the hour a
  // clock goes back, mktime might choose the other of the two instants.
  if (days != 0) {
    tm fields = BreakDown(zone, instant);
    int64_t target = DayNumber(fields) + ClampDays(days);
    // Past the end of the range the date stays at the end it moved toward, so
    // adding a negative span never moves a date forward.
    if (target > kMaxDays)
      return kMaxSeconds;
    if (target < -kMaxDays)
      return -kMaxSeconds;
    double fraction = instant - std::floor(instant);
    moved = LocalToInstant(zone, target, fields.tm_hour, fields.tm_min, fields.tm_sec) + fraction;
  }
  return ClampInstant(moved + hours * 3600.0 + minutes * 60.0 + seconds);
}

// Seconds of the wall-clock time of day of |instant|, whose local fields are
// |fields|, the fraction of the second included.
double WallSecondsOfDay(double instant, const tm& fields) {
  return fields.tm_hour * 3600.0 + fields.tm_min * 60.0 + fields.tm_sec +
         (instant - std::floor(instant));
}

int64_t BaseDayNumber() {
  return DaysFromCivil(kBaseYear, kBaseMonth, kBaseDay);
}

// Midnight |days| calendar days after the base date, local time; computed
// afresh so that a change of zone shows.
double BaseDatePlusDays(const ZoneLock& zone, int64_t days) {
  return LocalToInstant(zone, BaseDayNumber() + days, 0, 0, 0);
}

// The conversion itself, one step at a time through the C library.
double InstantFromOleDateLocked(const ZoneLock& zone, double ole_date) {
  if (!std::isfinite(ole_date))
    ole_date = 0.0;
  if (ole_date > static_cast<double>(kMaxDays))
    ole_date = static_cast<double>(kMaxDays);
  if (ole_date < -static_cast<double>(kMaxDays))
    ole_date = -static_cast<double>(kMaxDays);
  // floor, not truncation: a negative date counts its time of day forward
  // from the earlier day, so -1.25 is 1899-12-28 18:00.
  double days = std::floor(ole_date);
  double hours_with_fraction = (ole_date - days) * 24.0;
  double hours = std::floor(hours_with_fraction);
  double minutes_with_fraction = (hours_with_fraction - hours) * 60.0;
  double minutes = std::floor(minutes_with_fraction);
  // A double holds a time of day only to some tenths of a microsecond, and the
  // floors above pass that error on: a whole second would often come back as
  // 59.9999995 and read one second early. Nothing the system stores is finer
  // than a millisecond, so the seconds are rounded to one.
  double seconds = std::round((minutes_with_fraction - minutes) * 60000.0) / 1000.0;
  double instant = AddGregorianUnits(zone, BaseDatePlusDays(zone, 0), static_cast<int64_t>(days),
                                     hours, minutes, seconds);
  // The time of day counts as elapsed since midnight, but never beyond what
  // the clock shows (see OleDateFromInstant): on a day whose clock went back,
  // a time of day the elapsed reading overshoots is the one the clock shows.
  double wanted = hours * 3600.0 + minutes * 60.0 + seconds;
  tm fields = BreakDown(zone, instant);
  int64_t day_number = BaseDayNumber() + static_cast<int64_t>(days);
  if (DayNumber(fields) != day_number)
    return instant;
  // A clock change is minutes long; the rest is rounding.
  double behind = wanted - WallSecondsOfDay(instant, fields);
  if (behind < 1.0)
    return instant;
  double later = ClampInstant(instant + behind);
  tm later_fields = BreakDown(zone, later);
  if (DayNumber(later_fields) != day_number ||
      std::fabs(WallSecondsOfDay(later, later_fields) - wanted) > 0.0005)
    return instant;
  return later;
}

// A stored list of thousands of dates asks for the same few days over and
// over, and the conversion above costs several calls into the C library per
// date. So, per day, the instant of its midnight is remembered when the
// zone's offset is the same all that day: there every date of the day is its
// midnight plus its time of day, exactly the sum the conversion above ends
// with, and its correction for a clock that went back never applies. A day
// whose offset changes (or whose midnight does not exist) is remembered as
// such and always converted step by step. What is remembered belongs to one
// reading of the zone: it is forgotten whenever the zone is read again (at
// once when TZ changes, otherwise at most a second later), as the
// conversion above sees a change of the system zone within a second too.
struct RememberedDay {
  bool used = false;
  bool uniform = false;
  int64_t day_number = 0;
  double midnight = 0;
};

constexpr size_t kRememberedDays = 64;

struct RememberedDays {
  // The zone reading (ZoneReading::count) the days belong to.
  int64_t reading = -1;
  bool enabled = true;
  RememberedDay days[kRememberedDays];
};

// Guarded by ZoneMutex. Never destroyed, like the mutex.
RememberedDays& TheRememberedDays() {
  static RememberedDays* days = new RememberedDays;
  return *days;
}

// The offsets are compared every half hour through the day, and at both
// midnights: no zone changes its offset and back within half an hour.
constexpr int kUniformDaySamples = 48;

// Whether the zone reads |midnight| as 00:00:00 of day |day_number| and
// keeps one offset from it to the next midnight.
bool IsUniformDay(const ZoneLock& zone, int64_t day_number, double midnight) {
  if (midnight != std::floor(midnight) || std::fabs(midnight) > kMaxSeconds - 2 * 86400.0)
    return false;
  const tm start = BreakDown(zone, midnight);
  if (DayNumber(start) != day_number || start.tm_hour != 0 || start.tm_min != 0 ||
      start.tm_sec != 0)
    return false;
  for (int sample = 1; sample <= kUniformDaySamples; ++sample) {
    const tm fields = BreakDown(zone, midnight + sample * (86400.0 / kUniformDaySamples));
    if (fields.tm_gmtoff != start.tm_gmtoff)
      return false;
  }
  return true;
}

double InstantFromOleDate(double ole_date) {
  const ZoneLock zone;
  RememberedDays& remembered = TheRememberedDays();
  if (!remembered.enabled || !std::isfinite(ole_date) ||
      std::fabs(ole_date) > static_cast<double>(kMaxDays))
    return InstantFromOleDateLocked(zone, ole_date);
  const int64_t reading = TheZoneReading().count;
  if (remembered.reading != reading) {
    for (RememberedDay& day : remembered.days)
      day.used = false;
    remembered.reading = reading;
  }
  // The same steps as the conversion above, up to its sum.
  const double days = std::floor(ole_date);
  const int64_t day_number = BaseDayNumber() + static_cast<int64_t>(days);
  RememberedDay& day = remembered.days[static_cast<uint64_t>(day_number) % kRememberedDays];
  if (!day.used || day.day_number != day_number) {
    const double midnight = InstantFromOleDateLocked(zone, days);
    day = RememberedDay{true, IsUniformDay(zone, day_number, midnight), day_number, midnight};
  }
  if (!day.uniform)
    return InstantFromOleDateLocked(zone, ole_date);
  const double hours_with_fraction = (ole_date - days) * 24.0;
  const double hours = std::floor(hours_with_fraction);
  const double minutes_with_fraction = (hours_with_fraction - hours) * 60.0;
  const double minutes = std::floor(minutes_with_fraction);
  const double seconds = std::round((minutes_with_fraction - minutes) * 60000.0) / 1000.0;
  return ClampInstant(day.midnight + hours * 3600.0 + minutes * 60.0 + seconds);
}

double OleDateFromInstant(double instant) {
  const ZoneLock zone;
  instant = ClampInstant(instant);
  double base = BaseDatePlusDays(zone, 0);
  // The calendar difference of the local dates is the first guess for the
  // whole days; a day that starts late or early (a daylight-saving change at
  // midnight) may move it by one. The loops are bounded in case the zone
  // data is odd.
  tm fields = BreakDown(zone, instant);
  int64_t days = DayNumber(fields) - BaseDayNumber();
  double start = BaseDatePlusDays(zone, days);
  if (instant >= base) {
    // Whole days counted up from the base: the last midnight at or before.
    for (int i = 0; i < 4 && days > 0 && start > instant; ++i)
      start = BaseDatePlusDays(zone, --days);
    for (int i = 0; i < 4; ++i) {
      double next = BaseDatePlusDays(zone, days + 1);
      if (next > instant)
        break;
      start = next;
      ++days;
    }
  } else {
    // Whole days counted down from the base: the first midnight at or after.
    for (int i = 0; i < 4 && days < 0 && start < instant; ++i)
      start = BaseDatePlusDays(zone, ++days);
    for (int i = 0; i < 4; ++i) {
      double previous = BaseDatePlusDays(zone, days - 1);
      if (previous < instant)
        break;
      start = previous;
      --days;
    }
  }
  double rest = instant - start;
  // The time of day is the time elapsed since midnight, but never more than
  // the clock shows. On the day the clock goes back the day has 25 hours,
  // and from the repeated hour on the elapsed time would pass 24 hours and
  // read as the next day: there the clock's own time counts, and the two
  // passes of the repeated hour read alike. On the day the clock goes
  // forward the elapsed time stays below the clock's and counts as before.
  double wall = WallSecondsOfDay(instant, fields);
  if (DayNumber(fields) == BaseDayNumber() + days && wall < rest - 1.0)
    rest = wall;
  double hours = std::trunc(rest / 3600.0);
  rest -= hours * 3600.0;
  double minutes = std::trunc(rest / 60.0);
  double seconds = rest - minutes * 60.0;
  return static_cast<double>(days) + (hours + minutes / 60.0 + seconds / 3600.0) / 24.0;
}

double InstantFromFields(int32_t year,
                         int32_t month,
                         int32_t day,
                         int32_t hour,
                         int32_t minute,
                         int32_t second) {
  // Months and days are normalised here in 64 bits, so that no field can
  // overflow struct tm; the result is the one mktime gives for the raw fields.
  int64_t months = int64_t{month} - 1;
  int64_t whole_years = FloorDiv(months, 12);
  int64_t month_of_year = months - whole_years * 12 + 1;
  int64_t first_of_month = DaysFromCivil(ClampDays(int64_t{year} + whole_years), month_of_year, 1);
  return LocalToInstant(ZoneLock(), first_of_month + int64_t{day} - 1, hour, minute, second);
}

}  // namespace

COleDateTime::COleDateTime() : mDate(BaseDatePlusDays(ZoneLock(), 0)) {}

COleDateTime::COleDateTime(int32_t year,
                           int32_t month,
                           int32_t day,
                           int32_t hour,
                           int32_t minute,
                           int32_t second)
    : mDate(InstantFromFields(year, month, day, hour, minute, second)) {}

COleDateTime::COleDateTime(double oleDate) : mDate(InstantFromOleDate(oleDate)) {}

COleDateTime COleDateTime::GetCurrentTime() {
  int64_t micros = platform::GetClock().WallMicros();
  return COleDateTime(FromInstant(),
                      static_cast<double>(micros / 1000000) + (micros % 1000000) / 1e6);
}

int COleDateTime::SetDateTime(int32_t year,
                              int32_t month,
                              int32_t day,
                              int32_t hour,
                              int32_t minute,
                              int32_t second) {
  mDate = InstantFromFields(year, month, day, hour, minute, second);
  return 0;
}

COleDateTime& COleDateTime::operator=(double oleDate) {
  mDate = InstantFromOleDate(oleDate);
  return *this;
}

COleDateTime::operator double() const {
  return OleDateFromInstant(mDate);
}

int32_t COleDateTime::GetYear() const {
  return BreakDown(ZoneLock(), mDate).tm_year + 1900;
}

int32_t COleDateTime::GetMonth() const {
  return BreakDown(ZoneLock(), mDate).tm_mon + 1;
}

int32_t COleDateTime::GetDay() const {
  return BreakDown(ZoneLock(), mDate).tm_mday;
}

int32_t COleDateTime::GetHour() const {
  return BreakDown(ZoneLock(), mDate).tm_hour;
}

int32_t COleDateTime::GetMinute() const {
  return BreakDown(ZoneLock(), mDate).tm_min;
}

int32_t COleDateTime::GetSecond() const {
  return BreakDown(ZoneLock(), mDate).tm_sec;
}

COleDateTime::LocalFields COleDateTime::GetLocalFields() const {
  const tm fields = BreakDown(ZoneLock(), mDate);
  return LocalFields{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                     fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

int32_t COleDateTime::GetDayOfWeek() const {
  return BreakDown(ZoneLock(), mDate).tm_wday + 1;
}

int32_t COleDateTime::GetDayOfYear() const {
  return BreakDown(ZoneLock(), mDate).tm_yday + 1;
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
  return COleDateTimeSpan((mDate - other.mDate) / 86400.0);
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
  // The span as signed whole seconds, rounded to the nearest: the component
  // getters each round by half a second and cut toward zero, which moves a
  // negative span by the wrong amount (-90 s read as -1 min 29 s) and drops
  // a carry (a span a hair under a day as nothing). Whole days then step the
  // calendar and the rest passes as elapsed time, as for a positive span.
  double seconds = std::round(span.GetSpan() * 86400.0);
  if (std::isnan(seconds))
    return *this;
  // Twice the whole range of dates moves any date to the end it moves
  // toward, and keeps the day count within an integer.
  constexpr double kLimit = 2.0 * kMaxSeconds;
  seconds = std::clamp(seconds, -kLimit, kLimit);
  const double days = std::trunc(seconds / 86400.0);
  return COleDateTime(FromInstant(),
                      AddGregorianUnits(ZoneLock(), mDate, static_cast<int64_t>(days), 0.0, 0.0,
                                        seconds - days * 86400.0));
}

COleDateTime& COleDateTime::operator+=(const COleDateTimeSpan& span) {
  *this = *this + span;
  return *this;
}

CString COleDateTime::Format(const char* format) const {
  // strftime reads the zone's names for %Z: the zone stays held throughout.
  const ZoneLock zone;
  tm fields = BreakDown(zone, mDate);
  fields.tm_isdst = fields.tm_isdst > 0 ? 1 : 0;

  // "%#" (the Windows "no leading zero" flag) is read as a plain "%".
  std::string pattern;
  for (const char* p = format ? format : ""; *p != '\0'; ++p) {
    pattern += *p;
    if (p[0] == '%' && p[1] == '#')
      ++p;
  }

  char buffer[1024];
  // The pattern is the caller's by design. strftime reads no arguments, so an
  // unexpected conversion cannot reach memory it should not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const size_t length = strftime(buffer, sizeof(buffer), pattern.c_str(), &fields);
#pragma GCC diagnostic pop
  if (length == 0)
    return CString("Invalid Time");
  return CString(buffer);
}

int64_t COleDateTimeZoneReadsForTesting() {
  std::lock_guard<std::mutex> lock(ZoneMutex());
  return TheZoneReading().count;
}

void COleDateTimeRememberDaysForTesting(bool remember) {
  std::lock_guard<std::mutex> lock(ZoneMutex());
  TheRememberedDays().enabled = remember;
}

int64_t COleDateTimeZoneRefreshesForTesting() {
  std::lock_guard<std::mutex> lock(ZoneMutex());
  return TheZoneReading().refreshes;
}
