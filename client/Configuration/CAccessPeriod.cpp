/*
 * Holds one day's opening window as three integers. The ordered lists sort these windows by start
 * minute, and the access-period record asks each one whether a clock time falls inside it.
 */
#include "client/Configuration/CAccessPeriod.h"

#include "client/Utilities/RVMemoryFile.h"
#include "library/mfc/COleDateTime.h"

// Delegates to the three-value constructor with day 1 and both minutes 0.
CAccessPeriod::CAccessPeriod() : CAccessPeriod(1, 0, 0) {}

CAccessPeriod::CAccessPeriod(int32_t dayOfWeek, int32_t startMinute, int32_t endMinute)
    : mDayOfWeek(dayOfWeek), mStartMinute(startMinute), mEndMinute(endMinute) {}

CAccessPeriod::~CAccessPeriod() = default;

void CAccessPeriod::Serialize(RVMemoryFile& archive, bool storing) {
  if (storing) {
    archive.WriteInt32(mDayOfWeek);
    archive.WriteInt32(mStartMinute);
    archive.WriteInt32(mEndMinute);
  } else {
    // Reads in the same order the store branch writes: day, start, end.
    archive.ReadInt32(mDayOfWeek);
    archive.ReadInt32(mStartMinute);
    archive.ReadInt32(mEndMinute);
  }
}

bool CAccessPeriod::IsGreaterThan(const RVSerializableIndexedObject& other) const {
  return mStartMinute > static_cast<const CAccessPeriod&>(other).mStartMinute;
}

bool CAccessPeriod::IsEqualTo(const RVSerializableIndexedObject& other) const {
  return mStartMinute == static_cast<const CAccessPeriod&>(other).mStartMinute;
}

bool CAccessPeriod::Contains(const COleDateTime& time, bool endMinuteCounts) const {
  // Turns the time into a minute of the day with seconds dropped. For 17:00:45 this is 17*60+0 =
  // 1020.
  const int32_t minute = time.GetHour() * 60 + time.GetMinute();
  if (minute < mStartMinute) {
    return false;
  }
  // For a period 540–1020, 17:00 (minute 1020) is inside only when endMinuteCounts is true. 16:59
  // is inside either way.
  return endMinuteCounts ? minute <= mEndMinute : minute < mEndMinute;
}
