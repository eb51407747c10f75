// CAccessPeriod: one opening period of the computer on one day of the week,
// as the Ravelo server gives it: a start and an end in minutes after local
// midnight. An end of 1440 runs to midnight and so may continue into a period
// of the next day that starts at minute 0. CClientAccessPeriods keeps one
// ordered list of these per day (ascending by start; equal starts keep their
// order of arrival) and reaches it as CClientAccessPeriods::CAccessPeriod.
//
// A plain value without a lock: the access-period record that holds it
// guards it, and hands out copies.

#ifndef RAVELO_CLIENT_CONFIGURATION_CACCESSPERIOD_H_
#define RAVELO_CLIENT_CONFIGURATION_CACCESSPERIOD_H_

#include <cstdint>

#include "client/Utilities/RVSerializableIndexedObject.h"

class COleDateTime;
class RVMemoryFile;

class CAccessPeriod : public RVSerializableIndexedObject {
 public:
  // The end minute of a period that runs to the end of its day.
  static constexpr int32_t kMinutesPerDay = 1440;

  // Sunday, from minute 0 to minute 0: contains nothing.
  CAccessPeriod();
  CAccessPeriod(int32_t dayOfWeek, int32_t startMinute, int32_t endMinute);
  CAccessPeriod(const CAccessPeriod& other) = default;
  CAccessPeriod& operator=(const CAccessPeriod& other) = default;
  ~CAccessPeriod() override;

  // Three Int32 items: day of week, start minute, end minute.
  void Serialize(RVMemoryFile& archive, bool storing) override;
  // Ordered by start minute alone. |other| is a CAccessPeriod.
  bool IsGreaterThan(const RVSerializableIndexedObject& other) const override;
  bool IsEqualTo(const RVSerializableIndexedObject& other) const override;

  // Whether the hour and minute of |time| (seconds ignored) fall inside the
  // period. The day is not looked at: the caller picked the day's list. The
  // end minute itself is inside only when |endMinuteCounts|.
  bool Contains(const COleDateTime& time, bool endMinuteCounts) const;

  // 1 = Sunday to 7 = Saturday, as COleDateTime::GetDayOfWeek counts.
  int32_t GetDayOfWeek() const { return mDayOfWeek; }
  int32_t GetStartMinute() const { return mStartMinute; }
  int32_t GetEndMinute() const { return mEndMinute; }

 private:
  int32_t mDayOfWeek;
  int32_t mStartMinute;
  int32_t mEndMinute;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CACCESSPERIOD_H_
