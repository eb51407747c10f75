// The curves of the daemon's stored lists: how the time to load or change a
// list grows with its length, for daemon-figures. Each list is made in the
// cache folder of the current root (RAVELO_ROOT, a temporary one), so the
// figures include the cache file's encryption, digest and fsync.
//
// Call from one thread, with the root's cache folder made and no daemon
// running on the root.

#ifndef RAVELO_BENCH_LIST_CURVES_H_
#define RAVELO_BENCH_LIST_CURVES_H_

namespace bench {

// Prints, one line per length: the scheduled reservation list loaded from a
// file of 10, 1,000 and 10,000 reservations; and 10, 100 and 1,000 stored
// sessions added one by one (each saves the file), loaded, and taken out
// again one by one as a resend does. Each time is the median of |repeats|.
void PrintListCurves(int repeats);

// Writes the scheduled reservation list's file under the current root: |count|
// reservations a minute apart (357 bytes each in the archive), as the list
// saves them.
void WriteReservationFile(int count);

}  // namespace bench

#endif  // RAVELO_BENCH_LIST_CURVES_H_
