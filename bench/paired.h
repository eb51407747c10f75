// A paired measurement: the project's work and a bare reference doing the
// same job alternate batch by batch in one loop, and the ratio is taken pair
// by pair. A host that changes speed (another build starting, a core's
// frequency moving) moves both halves of a pair alike, so the ratios stay
// meaningful where two benchmarks run one after the other would not.
//
// Call from one thread; the work runs on the caller's thread.

#ifndef RAVELO_BENCH_PAIRED_H_
#define RAVELO_BENCH_PAIRED_H_

#include <functional>

namespace bench {

// One figure: per-operation times and the ratio project / reference over the
// pairs, each pair's ratio taken from its own two batches.
struct PairedFigure {
  int pairs = 0;
  double project_ns = 0;    // median per operation
  double reference_ns = 0;  // median per operation
  double ratio_median = 0;
  double ratio_low = 0;   // the lowest pair
  double ratio_q1 = 0;    // the first quartile
  double ratio_q3 = 0;    // the third quartile
  double ratio_high = 0;  // the highest pair
};

// Runs |pairs| pairs of |batch| operations each (after one unmeasured pair
// to warm caches and connections). Each batch calls its work once with the
// number of operations to do. The half that goes first alternates from pair
// to pair, so neither half always follows the other.
PairedFigure RunPaired(int pairs,
                       int batch,
                       const std::function<void(int)>& project,
                       const std::function<void(int)>& reference);

// One line: what, the two times, the median ratio with its quartiles and
// extremes, and the target ("codec / bare AES, 1 KiB ... <= 1.8x").
void PrintPaired(const char* what, const PairedFigure& figure, double target);

}  // namespace bench

#endif  // RAVELO_BENCH_PAIRED_H_
