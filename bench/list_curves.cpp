/*
 * Times how the daemon's stored lists scale with their length and prints each time beside the
 * growth that n log n and n squared would give. It builds reservation files and stored-session
 * lists in the cache folder and times them through the lists' own classes. Time runs an untimed
 * prepare step before each timed run and keeps the median. PrintGrowth scales every row against
 * the first length's row. Each group removes its cache file when done, and the stored-session load
 * reads the file that the add step before it left behind.
 */
#include "bench/list_curves.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "client/Reservations/CScheduledReservationList.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/CTransactionList.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/COleDateTimeSpan.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For an even count this takes the upper of the two middle values: four sorted values give index
  // 2, the third smallest.
  return values[values.size() / 2];
}

// The median time of |repeats| runs of |run| after |prepare|.
double Time(int repeats, const std::function<void()>& prepare, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    // The prepare step runs outside the timed span, so setup such as removing or rebuilding the
    // cache file is not counted.
    prepare();
    const Clock::time_point start = Clock::now();
    run();
    times.push_back(Ms(Clock::now() - start));
  }
  return Median(times);
}

// How the time grows from the shortest length: the measured ratio beside
// what n log n and n squared would give.
void PrintGrowth(const char* what,
                 const std::vector<int>& lengths,
                 const std::vector<double>& times) {
  for (size_t i = 0; i < lengths.size(); ++i) {
    const double n = lengths[i];
    const double n0 = lengths[0];
    // Worked example: from n0 = 10 to n = 1000, n log n grows 1000 × 9.97 / (10 × 3.32) ≈ x300,
    // and n squared grows 1,000,000 / 100 = x10000.
    const double nlogn = (n * std::log2(n)) / (n0 * std::log2(n0));
    const double square = (n * n) / (n0 * n0);
    // The first row always shows x1.0, because its time is divided by itself.
    printf("  %-34s n=%-6d %10.3f ms   x%-9.1f (n log n x%.1f, n^2 x%.0f)\n", what, lengths[i],
           times[i], times[i] / times[0], nlogn, square);
  }
}

CTransaction StoredSession(int i) {
  // The first argument cycles through 30 to 89 as i grows, so consecutive sessions are not
  // identical.
  return CTransaction(30 + i % 60, false, "patron", "", true, 0, 0, 0,
                      COleDateTime::GetCurrentTime());
}

void RemoveCacheFile(const char* name) {
  // The result of unlink is ignored, so removing a file that does not exist yet is harmless.
  unlink(RVCachePath(name).GetPath().c_str());
}

}  // namespace

void WriteReservationFile(int count) {
  RVSerializableOrderedList<CScheduledReservationList::CListItem> list;
  const COleDateTime base(2030, 1, 1, 8, 0, 0);
  for (int i = 0; i < count; ++i) {
    // Reservation i starts i minutes after the base time, since the span's fields are days, hours,
    // minutes and seconds, and its id is i + 1.
    CReservation reservation({.mDuration = 3600,
                              .mFirstName = "Pat",
                              .mLastName = "Ron",
                              .mLogonId = "patron",
                              .mReservationId = i + 1,
                              .mStartTime = base + COleDateTimeSpan(0, 0, i, 0),
                              .mType = CReservation::kScheduledReservation});
    list.Add(std::make_unique<CScheduledReservationList::CListItem>(reservation));
  }
  // The whole list is written in one save to the same cache path the list loads from.
  RVArchive::SaveToFile(RVCachePath(kClientScheduledReservationsFileName), list);
}

void PrintListCurves(int repeats) {
  printf("curves (median of %d):\n", repeats);
  // Wherever the cache files live under this root.
  std::filesystem::create_directories(
      std::filesystem::path(RVCachePath(kClientScheduledReservationsFileName).GetPath().ToUtf8())
          .parent_path());
  {
    const std::vector<int> lengths = {10, 1000, 10000};
    std::vector<double> load;
    for (int n : lengths) {
      WriteReservationFile(n);
      // Constructing the list is the load being timed; the prepare step is empty because the file
      // stays the same between repeats.
      load.push_back(Time(
          repeats, [] {}, [] { CScheduledReservationList list(nullptr); }));
    }
    PrintGrowth("reservations: load the list", lengths, load);
    RemoveCacheFile(kClientScheduledReservationsFileName);
  }
  {
    const std::vector<int> lengths = {10, 100, 1000};
    std::vector<double> add, load, drain;
    for (int n : lengths) {
      // Each repeat first removes the file, so every run adds n sessions to an empty list.
      add.push_back(Time(
          repeats, [] { RemoveCacheFile(CTransactionList::kFileName); },
          [n] {
            CTransactionList list;
            for (int i = 0; i < n; ++i) {
              list.AddTransaction(StoredSession(i));
            }
          }));
      // This loads the file that the last add repeat left, which holds n sessions.
      load.push_back(Time(
          repeats, [] {}, [] { CTransactionList list; }));
      // Taken out newest first, one save each, as the resend does today.
      drain.push_back(Time(
          repeats,
          [n] {
            // The file is rebuilt before every repeat because the timed drain leaves the list
            // empty.
            RemoveCacheFile(CTransactionList::kFileName);
            CTransactionList list;
            for (int i = 0; i < n; ++i) {
              list.AddTransaction(StoredSession(i));
            }
          },
          [] {
            CTransactionList list;
            CTransaction first;
            // The loop ends once GetFirstTransaction reports no transaction left, so the timed
            // span covers n removals.
            while (list.GetFirstTransaction(first)) {
              list.RemoveTransaction(first);
            }
          }));
    }
    PrintGrowth("stored sessions: add one by one", lengths, add);
    PrintGrowth("stored sessions: load", lengths, load);
    PrintGrowth("stored sessions: take out one by one", lengths, drain);
    RemoveCacheFile(CTransactionList::kFileName);
  }
}

}  // namespace bench
