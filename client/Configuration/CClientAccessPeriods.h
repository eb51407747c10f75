// CClientAccessPeriods: the computer's weekly opening hours as the Ravelo
// server defines them: per day of the week, a list of periods in minutes after
// local midnight. The session engine, the plug-in's port and the end-of-day
// shutdown ask it whether the computer is open, how long it stays open and
// when it closes. A period that runs to midnight continues into a period of
// the next day that starts at minute 0.
//
// The record is refreshed from "getaccesstime" only when the server's
// checksum changed, and kept in the cache file "RVClientAccessPeriods.bin".
//
// Owned by CConfiguration, built once and never destroyed while the daemon
// runs. Any thread may call any method: one recursive lock guards every
// operation, and a refresh replaces the whole week at once under it, so a
// question never sees a half-filled week. The server request runs outside
// the lock.

#ifndef RAVELO_CLIENT_CONFIGURATION_CCLIENTACCESSPERIODS_H_
#define RAVELO_CLIENT_CONFIGURATION_CCLIENTACCESSPERIODS_H_

#include <cstdint>

#include "client/Configuration/CAccessPeriod.h"
#include "client/Utilities/DurationLimit.h"
#include "client/Utilities/RVSerializableObject.h"
#include "client/Utilities/RVSerializableOrderedList.h"
#include "library/mfc/CCriticalSection.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class RVServerLink;
class RVMemoryFile;

class CClientAccessPeriods : public RVSerializableObject {
 public:
  using CAccessPeriod = ::CAccessPeriod;

  // "seAccessTimeNotInServer": the server holds no periods for this computer.
  static constexpr int32_t kAccessTimeNotInServerStatus = 538;
  // The seconds of GetTimeUntilClose for a computer that never closes.
  static constexpr int32_t kNeverCloses = DurationLimit::kUnlimitedSeconds;
  // The reasons of GetTimeUntilClose.
  static constexpr int32_t kNotLimited = DurationLimit::kNoLimit;
  static constexpr int32_t kLimitedByAccessPeriod = DurationLimit::kAccessPeriod;

  // Sets the defaults, then reads the cache file. |serverClient| is not owned
  // and outlives the record.
  explicit CClientAccessPeriods(RVServerLink* serverClient);
  CClientAccessPeriods(const CClientAccessPeriods&) = delete;
  CClientAccessPeriods& operator=(const CClientAccessPeriods&) = delete;
  ~CClientAccessPeriods() override;

  // Fetches the periods when |expectedChecksum| differs from the stored one.
  // Replaces the week only when the whole reply was read; the checksum and
  // the file change only with it. Failures are logged, never raised.
  void LoadFromServer(uint32_t expectedChecksum);

  // True once the record has been read from its file or saved.
  bool IsLoaded() const;
  uint32_t GetChecksum() const;

  // Whether the current time lies inside one of today's periods; the end
  // minute itself counts as open only when |endMinuteCounts|.
  bool IsOpen(bool endMinuteCounts) const;

  // {kLimitedByAccessPeriod, seconds until the close} when a period contains
  // |time| (end minute counting), {kLimitedByAccessPeriod, 0} when none does,
  // {kNotLimited, kNeverCloses} when the computer never closes.
  DurationLimit GetTimeUntilClose(const COleDateTime& time) const;

  // True when a period contains |time| (end minute counting). Then either
  // |alwaysOpen| is set, or |closingTime| holds the close, following periods
  // that run to midnight into the next days.
  bool GetClosingTime(COleDateTime* closingTime, const COleDateTime& time, bool* alwaysOpen) const;

  // The closing time as the user reads it: the time alone when it falls on
  // the reference's day of the month, else a line break, the weekday, the
  // month, the day and the time.
  void FormatClosingTime(CString* text,
                         const COleDateTime& referenceTime,
                         const COleDateTime& closingTime) const;

  // When today's last period ends: today at 00:00:00 for a day without
  // periods. False (and |closingTime| untouched) when the last period runs to
  // midnight.
  bool GetTodaysClosingTime(COleDateTime* closingTime) const;

  // The checksum (UInt32), then the lists of days 1 to 7. Reading replaces
  // what the record held.
  void Serialize(RVMemoryFile& archive, bool storing) override;

  // Writes "RVClientAccessPeriods.bin"; false when it could not be written.
  bool SaveToFile();

 private:
  using PeriodList = RVSerializableOrderedList<CAccessPeriod>;
  static constexpr int32_t kDaysInWeek = 7;

  // The last period of |time|'s day that contains it.
  bool FindPeriod(CAccessPeriod* period, const COleDateTime& time, bool endMinuteCounts) const;
  // Moves |day| to the next day of the week; true when that day's first
  // period starts at minute 0, which is then copied into |period|.
  bool GetNextDayFirstPeriod(int32_t* day, CAccessPeriod* period) const;
  // |time|'s date moved by |chainedDays| and the end of |period|.
  static COleDateTime MakeClosingTime(const CAccessPeriod& period,
                                      const COleDateTime& time,
                                      int32_t chainedDays);
  void RemoveAllPeriods();
  void Dump(const char* label) const;

  uint32_t mChecksum;
  mutable CCriticalSection mLock;
  bool mLoaded;
  RVServerLink* mServerClient;
  // Indexed by day of week 1 to 7; index 0 is never used.
  PeriodList mPeriods[kDaysInWeek + 1];
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CCLIENTACCESSPERIODS_H_
