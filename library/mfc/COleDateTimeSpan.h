// COleDateTimeSpan: a length of time, counted in days.
//
// Every duration the daemon deals in (session lengths, warnings, reservation
// windows) is one of these. The count is a double so that a span can carry
// fractions of a day; the whole components are read through the getters,
// which round to the nearest second the way the MFC class did, so a span of
// 59.9999 seconds reads as one minute and never as 60 seconds.
//
// A plain value without a lock: an object shared between threads is guarded
// by its owner.

#ifndef RAVELO_LIBRARY_MFC_COLEDATETIMESPAN_H_
#define RAVELO_LIBRARY_MFC_COLEDATETIMESPAN_H_

#include <cstdint>

class COleDateTimeSpan {
 public:
  COleDateTimeSpan() = default;
  // Explicit so that "date + 1.0" cannot silently pick a meaning.
  explicit COleDateTimeSpan(double days) : mSpan(days) {}
  COleDateTimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds);
  COleDateTimeSpan(const COleDateTimeSpan& other) = default;
  COleDateTimeSpan& operator=(const COleDateTimeSpan& other) = default;

  // The day count itself.
  double GetSpan() const { return mSpan; }

  // Whole minutes and seconds in the span, cut toward zero.
  double GetTotalMinutes() const;
  double GetTotalSeconds() const;

  // Whole days, cut toward zero.
  int32_t GetDays() const;
  // The hour, minute and second components, each rounded by half a second
  // (added whatever the sign of the span) and wrapped so that 24 hours,
  // 60 minutes and 60 seconds never show.
  int32_t GetHours() const;
  int32_t GetMinutes() const;
  int32_t GetSeconds() const;

  bool operator<(const COleDateTimeSpan& other) const { return mSpan < other.mSpan; }
  bool operator<=(const COleDateTimeSpan& other) const { return mSpan <= other.mSpan; }

 private:
  double mSpan = 0.0;  // Days; negative allowed.
};

#endif  // RAVELO_LIBRARY_MFC_COLEDATETIMESPAN_H_
