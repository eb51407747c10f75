/*
 * Answers opening-hour questions from an in-memory week of ordered period lists, and keeps that
 * week in step with the server and a cache file. FindPeriod picks the period of a time's weekday
 * that contains it. GetClosingTime follows a period ending at 1440 into the next days through
 * GetNextDayFirstPeriod, MakeClosingTime turns the result into a date, and GetTimeUntilClose turns
 * that into seconds. LoadFromServer builds a new week outside the lock, puts it in place under the
 * lock, then saves it through Serialize, which the constructor uses to read the file back.
 */
#include "client/Configuration/CClientAccessPeriods.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <vector>

#include "client/Comms/RVServerLink.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CSingleLock.h"

namespace {

// Separator lines that frame each Dump in the log.
constexpr char kDoubleRule[] = "===========================================================";
constexpr char kSingleRule[] = "-----------------------------------------------------------";

CString StatusText(int32_t status) {
  // The text loaded for the status number, escaped so it can go into a log line.
  return EscapeForLog(LoadString(static_cast<uint32_t>(status)).c_str());
}

}  // namespace

CClientAccessPeriods::CClientAccessPeriods(RVServerLink* serverClient)
    : mChecksum(0), mLoaded(false), mServerClient(serverClient) {
  // Until this read succeeds, the checksum stays 0 and every day's list stays empty.
  RVArchive::LoadFromFile(RVCachePath(kClientAccessPeriodsFileName), *this);
}

CClientAccessPeriods::~CClientAccessPeriods() = default;

bool CClientAccessPeriods::IsLoaded() const {
  CSingleLock lock(&mLock, true);
  return mLoaded;
}

uint32_t CClientAccessPeriods::GetChecksum() const {
  CSingleLock lock(&mLock, true);
  return mChecksum;
}

bool CClientAccessPeriods::FindPeriod(CAccessPeriod* period,
                                      const COleDateTime& time,
                                      bool endMinuteCounts) const {
  CSingleLock lock(&mLock, true);
  // Day 1 is Sunday and 7 is Saturday. The check below keeps the index inside mPeriods.
  const int32_t day = time.GetDayOfWeek();
  if (day < 1 || day > kDaysInWeek) {
    return false;
  }
  // The list is ordered by start minute, so the last match is the period with the latest start
  // that still contains the time.
  const RVSerializableOrderedListImpl* list = mPeriods[day].GetImpl();
  bool found = false;
  // The last match wins: overlapping periods are closed by the later one.
  for (int i = 0; i < static_cast<int>(list->GetCount()); ++i) {
    const auto* candidate = static_cast<const CAccessPeriod*>(list->GetAt(i));
    if (candidate->Contains(time, endMinuteCounts)) {
      *period = *candidate;
      found = true;
    }
  }
  return found;
}

bool CClientAccessPeriods::IsOpen(bool endMinuteCounts) const {
  // Only whether a period matched is used; the copied period is thrown away.
  CAccessPeriod period;
  return FindPeriod(&period, COleDateTime::GetCurrentTime(), endMinuteCounts);
}

bool CClientAccessPeriods::GetNextDayFirstPeriod(int32_t* day, CAccessPeriod* period) const {
  CSingleLock lock(&mLock, true);
  *day = *day % kDaysInWeek + 1;
  const RVSerializableOrderedListImpl* list = mPeriods[*day].GetImpl();
  if (list->GetCount() == 0) {
    return false;
  }
  const auto* first = static_cast<const CAccessPeriod*>(list->GetHead());
  // Only a period starting at midnight continues the previous day's period. A gap such as a first
  // period at 0:30 ends the chain.
  if (first->GetStartMinute() != 0) {
    return false;
  }
  *period = *first;
  return true;
}

COleDateTime CClientAccessPeriods::MakeClosingTime(const CAccessPeriod& period,
                                                   const COleDateTime& time,
                                                   int32_t chainedDays) {
  const int32_t end = period.GetEndMinute();
  // Splits the end into whole days and a minute of the day. An end of 1440 gives 1 day and minute
  // 0, which is the next midnight.
  int32_t days = end / CAccessPeriod::kMinutesPerDay;
  int32_t minuteOfDay = end % CAccessPeriod::kMinutesPerDay;
  // C++ division truncates toward zero, so an end of -30 gives 0 days and minute -30. This step
  // turns that into 1410 and -1 day, which is 23:30 of the previous day.
  if (minuteOfDay < 0) {
    minuteOfDay += CAccessPeriod::kMinutesPerDay;
    --days;
  }
  // The day moves by calendar days, so a day stays a day across a change of
  // daylight-saving time; the end is then set as the wall-clock minute the
  // server gave, the same minute IsOpen compares with. (Adding the minutes as
  // elapsed time would close an hour off on the morning of a change.)
  const COleDateTime midnight(time.GetYear(), time.GetMonth(), time.GetDay(), 0, 0, 0);
  // With chainedDays 1 and an end of 120, the close is the day after time's date at 02:00.
  const COleDateTime closingDay = midnight + COleDateTimeSpan(chainedDays + days, 0, 0, 0);
  return COleDateTime(closingDay.GetYear(), closingDay.GetMonth(), closingDay.GetDay(),
                      minuteOfDay / 60, minuteOfDay % 60, 0);
}

bool CClientAccessPeriods::GetClosingTime(COleDateTime* closingTime,
                                          const COleDateTime& time,
                                          bool* alwaysOpen) const {
  CSingleLock lock(&mLock, true);
  *alwaysOpen = false;
  CAccessPeriod period;
  // The end minute counts, so at exactly the close time the computer still has a closing time.
  // GetTimeUntilClose then reports 0 seconds.
  if (!FindPeriod(&period, time, true)) {
    return false;
  }
  int32_t chained = 0;
  // Only a period that runs to midnight can continue into the next day. Any other end is the close
  // itself.
  if (period.GetEndMinute() == CAccessPeriod::kMinutesPerDay) {
    int32_t day = time.GetDayOfWeek();
    // Example: Monday 20:00–24:00 followed by Tuesday 0:00–2:00. The first pass moves to Tuesday,
    // sets period to 0–120 and chained to 1, then stops because 120 is not 1440. The close is
    // Tuesday 02:00.
    for (int32_t i = 0;; ++i) {
      CAccessPeriod next;
      if (!GetNextDayFirstPeriod(&day, &next)) {
        // No continuation: period keeps its end of 1440 and chained keeps the count of days
        // already followed, so the close is the midnight after the last day.
        chained = i;
        break;
      }
      period = next;
      chained = i + 1;
      // Eight days in a row from midnight to midnight: the week never closes.
      if (i >= kDaysInWeek) {
        *alwaysOpen = true;
        break;
      }
      if (period.GetEndMinute() != CAccessPeriod::kMinutesPerDay) {
        break;
      }
    }
  }
  // When alwaysOpen is set, closingTime is left as it was.
  if (!*alwaysOpen) {
    *closingTime = MakeClosingTime(period, time, chained);
  }
  return true;
}

DurationLimit CClientAccessPeriods::GetTimeUntilClose(const COleDateTime& time) const {
  // The lock is recursive, so GetClosingTime can lock again under it.
  CSingleLock lock(&mLock, true);
  COleDateTime closingTime;
  bool alwaysOpen = false;
  if (!GetClosingTime(&closingTime, time, &alwaysOpen)) {
    // No period contains the time, so the computer counts as closed now, with no time left.
    return {kLimitedByAccessPeriod, 0};
  }
  if (alwaysOpen) {
    return {kNotLimited, kNeverCloses};
  }
  // Within the end minute itself (17:00:30 for a close at 17:00) the close
  // has just passed: no time is left, rather than a negative time. An end
  // minute far beyond a day could reach past the 32-bit range.
  const double seconds = std::trunc((closingTime - time).GetTotalSeconds());
  const double clamped = std::clamp(seconds, 0.0, 2147483647.0);
  return {kLimitedByAccessPeriod, static_cast<int32_t>(clamped)};
}

void CClientAccessPeriods::FormatClosingTime(CString* text,
                                             const COleDateTime& referenceTime,
                                             const COleDateTime& closingTime) const {
  // Only the day of the month is compared, not the month or the year.
  if (closingTime.GetDay() == referenceTime.GetDay()) {
    *text = closingTime.Format("%#I:%M %p");
  } else {
    *text = closingTime.Format("\n%A, %B %#d  %#I:%M %p");
  }
}

bool CClientAccessPeriods::GetTodaysClosingTime(COleDateTime* closingTime) const {
  CSingleLock lock(&mLock, true);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  // Today's weekday picks the list; only the last period of the day decides the result.
  const int32_t day = now.GetDayOfWeek();
  const RVSerializableOrderedListImpl* list = mPeriods[day].GetImpl();
  if (list->GetCount() == 0) {
    *closingTime = COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), 0, 0, 0);
    return true;
  }
  const int32_t end = static_cast<const CAccessPeriod*>(list->GetTail())->GetEndMinute();
  // The last period runs to midnight or beyond, so the day has no close that can be given as a
  // time of day.
  if (end >= CAccessPeriod::kMinutesPerDay) {
    return false;
  }
  *closingTime = COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), end / 60, end % 60, 0);
  return true;
}

void CClientAccessPeriods::LoadFromServer(uint32_t expectedChecksum) {
  HXTraceScope trace("CClientAccessPeriods::LoadFromServer", 0, kCategoryApplication);
  try {
    // The stored checksum is read under its own short lock, so the server request below runs
    // without the record's lock.
    if (expectedChecksum == GetChecksum()) {
      ReportInfo("Client Access Periods - LoadFromServer not required (CRCs match)");
      return;
    }
    RVServerLink::ReplyPacket reply = mServerClient->GetClientAccessPeriods();
    int32_t status = 0;
    if (reply->DecodeInteger32(&status)) {
      // A null status is no answer at all: keep what we have.
      ReportError("CClientAccessPeriods::LoadFromServer - Error: '%s'",
                  "The reply carries no status.");
      return;
    }
    // Any status other than 0 and "not in server" leaves the week, the checksum and the file
    // untouched.
    if (status != 0 && status != kAccessTimeNotInServerStatus) {
      ReportError("CClientAccessPeriods::LoadFromServer - Error: '%s'", StatusText(status).c_str());
      return;
    }

    // The whole table is read before anything changes, so a malformed reply
    // leaves the week (and the checksum, and the file) as they were.
    std::array<std::vector<CAccessPeriod>, kDaysInWeek + 1> week;
    // With "not in server" no table is read, so the week below stays empty and every day is
    // cleared.
    if (status == 0) {
      std::unique_ptr<HXComTable> table = reply->DecodeTable();
      while (table->GetRow()) {
        const int32_t day = table->ColumnByName("day_of_week")->AsInteger32();
        const int32_t start = table->ColumnByName("start_min")->AsInteger32();
        const int32_t end = table->ColumnByName("end_min")->AsInteger32();
        // Rows whose day is outside 1 to 7 are dropped, because they have no list to go in.
        if (day < 1 || day > kDaysInWeek) {
          continue;
        }
        week[day].emplace_back(day, start, end);
      }
    }

    // From here on the change is made under the lock, so no question asked at the same time sees a
    // half-replaced week.
    CSingleLock lock(&mLock, true);
    RemoveAllPeriods();
    for (int32_t day = 1; day <= kDaysInWeek; ++day) {
      for (const CAccessPeriod& period : week[day]) {
        // Each list gets its own heap copy of the period.
        mPeriods[day].GetImpl()->Add(new CAccessPeriod(period));
      }
    }
    if (status == 0) {
      Dump("Loaded from RVServer");
    }
    // The checksum is stored even when the server holds no periods, so an unchanged checksum will
    // not fetch again until the server's checksum moves.
    mChecksum = expectedChecksum;
    SaveToFile();
    if (status == kAccessTimeNotInServerStatus) {
      // Logged after the empty week has been saved. The cleared state is kept; the log line only
      // records why.
      ReportError("CClientAccessPeriods::LoadFromServer - Error: '%s'", StatusText(status).c_str());
    }
  } catch (const HXException& e) {
    ReportError("CClientAccessPeriods::LoadFromServer - HXException: %s",
                EscapeForLog(e.GetMessageText()).c_str());
  } catch (...) {
    ReportError("CClientAccessPeriods::LoadFromServer - General exception");
  }
}

void CClientAccessPeriods::RemoveAllPeriods() {
  // Clears days 1 to 7; index 0 is never filled. Only called with the lock already held.
  for (int32_t day = 1; day <= kDaysInWeek; ++day) {
    mPeriods[day].GetImpl()->RemoveAll();
  }
}

bool CClientAccessPeriods::SaveToFile() {
  CSingleLock lock(&mLock, true);
  // Serialize locks again; the recursive lock allows this.
  return RVArchive::SaveToFile(RVCachePath(kClientAccessPeriodsFileName), *this);
}

void CClientAccessPeriods::Serialize(RVMemoryFile& archive, bool storing) {
  HXTraceScope trace("CClientAccessPeriods::Serialize", 0, kCategoryApplication);
  CSingleLock lock(&mLock, true);
  if (storing) {
    archive.WriteUInt32(mChecksum);
    // Writes the days in order 1 to 7; reading expects the same order.
    for (int32_t day = 1; day <= kDaysInWeek; ++day) {
      mPeriods[day].Serialize(archive, true);
    }
  } else {
    // Whole or not at all, checksum included: a short or older archive that
    // left its checksum behind would make the next server load find the
    // checksums equal and never fetch the days it lacks.
    uint32_t checksum = 0;
    PeriodList week[kDaysInWeek + 1];
    archive.ReadUInt32(checksum);
    for (int32_t day = 1; day <= kDaysInWeek; ++day) {
      week[day].Serialize(archive, false);
    }
    mChecksum = checksum;
    for (int32_t day = 1; day <= kDaysInWeek; ++day) {
      mPeriods[day].Swap(week[day]);
    }
    Dump("Loaded from file");
  }
  // Set after a write as well as after a read.
  mLoaded = true;
}

void CClientAccessPeriods::Dump(const char* label) const {
  CSingleLock lock(&mLock, true);
  ReportInfo("%s", kDoubleRule);
  ReportInfo("Client Access Periods - %s", label);
  ReportInfo("%s", kSingleRule);
  // One log line per period, day by day in list order.
  for (int32_t day = 1; day <= kDaysInWeek; ++day) {
    const RVSerializableOrderedListImpl* list = mPeriods[day].GetImpl();
    for (int i = 0; i < static_cast<int>(list->GetCount()); ++i) {
      const auto* period = static_cast<const CAccessPeriod*>(list->GetAt(i));
      ReportInfo("Day: %d   Commencement: %4d   Close: %4d", day, period->GetStartMinute(),
                 period->GetEndMinute());
    }
  }
  ReportInfo("%s", kDoubleRule);
}
