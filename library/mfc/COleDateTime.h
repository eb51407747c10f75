// COleDateTime: a point in time read in the system time zone.
//
// Every schedule, session, reservation and log time of the daemon is one of
// these. The object holds nothing but the instant; each calendar reading asks
// for the system time zone at the moment of the call, so a change of zone
// (or of its daylight-saving rules) shows at once. The OLE date conversions
// (days since 1899-12-30 00:00 local time, the fraction being the time of
// day) are how dates travel through the cache files. The time of day is the
// time elapsed since local midnight, but never more than the clock shows: on
// the day the clock goes forward it is the elapsed time, on the day it goes
// back, from the repeated hour on, the clock's own time, so that the 25th
// hour stays on its day (both passes of the repeated hour read as the
// first). Every other day both readings agree.
//
// Calendar fields that are out of range (month 13, day 0) are normalised the
// way mktime does it; nothing here fails on content.
//
// A plain value without a lock: an object shared between threads is guarded
// by its owner. Any thread may call.

#ifndef RAVELO_LIBRARY_MFC_COLEDATETIME_H_
#define RAVELO_LIBRARY_MFC_COLEDATETIME_H_

#include <cstdint>

#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CString.h"

class COleDateTime {
 public:
  // The base date 1899-12-30 00:00:00 local time (OLE date 0).
  COleDateTime();
  COleDateTime(const COleDateTime& other) = default;
  // The local Gregorian date with these fields; the second is whole.
  COleDateTime(int32_t year,
               int32_t month,
               int32_t day,
               int32_t hour,
               int32_t minute,
               int32_t second);
  // An OLE date. Explicit so that arithmetic on doubles never turns into
  // arithmetic on dates by accident.
  explicit COleDateTime(double oleDate);
  ~COleDateTime() = default;

  // Now, as the installed clock tells it.
  static COleDateTime GetCurrentTime();

  // Replaces the held date by the local date with these fields; always 0.
  int SetDateTime(int32_t year,
                  int32_t month,
                  int32_t day,
                  int32_t hour,
                  int32_t minute,
                  int32_t second);

  COleDateTime& operator=(const COleDateTime& other) = default;
  COleDateTime& operator=(double oleDate);
  operator double() const;

  int32_t GetYear() const;
  int32_t GetMonth() const;      // 1-12
  int32_t GetDay() const;        // 1-31
  int32_t GetHour() const;       // 0-23
  int32_t GetMinute() const;     // 0-59
  int32_t GetSecond() const;     // 0-59, the fraction cut off
  int32_t GetDayOfWeek() const;  // 1 = Sunday ... 7 = Saturday
  int32_t GetDayOfYear() const;  // 1 for 1 January

  // The local calendar fields as the getters above give them, all from one
  // reading of the zone: a writer that needs them all (a packet's date
  // field) pays for one conversion, not six, and never mixes the fields of
  // two zones when the zone changes between them.
  struct LocalFields {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
  };
  LocalFields GetLocalFields() const;

  bool operator==(const COleDateTime& other) const { return mDate == other.mDate; }
  bool operator<(const COleDateTime& other) const { return mDate < other.mDate; }
  bool operator>(const COleDateTime& other) const { return mDate > other.mDate; }
  bool operator<=(const COleDateTime& other) const { return mDate <= other.mDate; }
  bool operator>=(const COleDateTime& other) const { return mDate >= other.mDate; }

  // Elapsed time between the two instants: across a change of daylight-saving
  // time two calendar days are 47 or 49 hours.
  COleDateTimeSpan operator-(const COleDateTime& other) const;
  // Calendar addition of the span rounded to whole seconds, whatever its
  // sign: its whole days move the date and keep the wall-clock time, then
  // the rest passes as elapsed time. Not the mirror of operator- across a
  // DST change.
  COleDateTime operator+(const COleDateTimeSpan& span) const;
  COleDateTime& operator+=(const COleDateTimeSpan& span);

  // strftime of the local fields; "%#" reads as "%". An empty result, or one
  // longer than 1023 bytes, gives "Invalid Time".
  CString Format(const char* format) const;

 private:
  struct FromInstant {};
  COleDateTime(FromInstant, double seconds) : mDate(seconds) {}

  // Seconds since 1970-01-01 00:00:00 UTC.
  double mDate;
};

// How many times the time zone has been read from the system so far. Tests
// only: the zone is read again when TZ changes and at most once a second.
int64_t COleDateTimeZoneReadsForTesting();
// How many times the zone has been brought up to date (read again or found
// current) so far: once per reading or change of a date. Tests only.
int64_t COleDateTimeZoneRefreshesForTesting();
// Whether reading a stored date may use the day's remembered midnight (on by
// default); off, every stored date is converted step by step. Tests only:
// the two must always agree.
void COleDateTimeRememberDaysForTesting(bool remember);

#endif  // RAVELO_LIBRARY_MFC_COLEDATETIME_H_
