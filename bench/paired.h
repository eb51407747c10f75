// A paired measurement: the project's work and a bare reference doing the
// same job alternate batch by batch in one loop, and the ratio is taken pair
// by pair. A host that changes speed (another build starting, a core's
// frequency moving) moves both halves of a pair alike, so the ratios stay
// meaningful where two benchmarks run one after the other would not.
//
// Three things keep a figure from passing by accident:
// - each batch lasts at least kMinimumBatchMillis of wall time, so that a
//   core shared with another busy thread cannot cut a batch short and pull
//   the ratio toward 1 (the scheduler's slices are a few milliseconds);
// - the calling thread's CPU time is taken beside the wall time, and its
//   ratio printed beside the wall ratio: where the two disagree, the host
//   took time from one half;
// - the calling thread's minor page faults are counted per operation for
//   each half, and a pair whose halves fault very differently is marked as
//   not comparable: a half that maps fresh pages on every operation pays the
//   kernel, not its own code. SetFiguresAllocator fixes the allocator's
//   thresholds for both halves alike before any figure is taken.
//
// Call from one thread; the work runs on the caller's thread.

#ifndef RAVELO_BENCH_PAIRED_H_
#define RAVELO_BENCH_PAIRED_H_

#include <functional>

namespace bench {

// The shortest batch, in milliseconds of wall time.
constexpr double kMinimumBatchMillis = 50;

// One half's medians per operation over the pairs.
struct HalfFigure {
  double wall_ns = 0;
  double cpu_ns = 0;  // the calling thread's CPU time
  double faults = 0;  // the calling thread's minor page faults
};

// One figure: per-operation times and the ratio project / reference over the
// pairs, each pair's ratio taken from its own two batches.
struct PairedFigure {
  int pairs = 0;
  int batch = 0;  // operations per batch, as grown to the shortest batch
  HalfFigure project;
  HalfFigure reference;
  // By wall time.
  double ratio_median = 0;
  double ratio_low = 0;   // the lowest pair
  double ratio_q1 = 0;    // the first quartile
  double ratio_q3 = 0;    // the third quartile
  double ratio_high = 0;  // the highest pair
  // By the thread's CPU time.
  double cpu_ratio_median = 0;
  double cpu_ratio_q1 = 0;
  double cpu_ratio_q3 = 0;
  // The halves' faults per operation differ by more than a few pages and by
  // more than a quarter: the pair measures the allocator, not the work.
  bool faults_differ = false;
};

// Keeps both halves' heap warm: glibc neither maps a block of its own
// (M_MMAP_MAX 0) nor gives free memory back at the top of the heap
// (M_TRIM_THRESHOLD out of reach), and neither is left to adjust itself at
// run time. Left as they are, the thresholds follow whichever half freed a
// large block first, and the other half's blocks are mapped and faulted in
// afresh on every operation: the pair then measures the kernel. A buffer a
// half gives back on purpose (mapped by itself) still costs it its faults,
// which the figure shows. Returns false when glibc refused.
bool SetFiguresAllocator();

// Runs |pairs| pairs of batches, after unmeasured ones that warm caches and
// connections and then grow the batch from |batch| operations until each
// half's batch lasts kMinimumBatchMillis. Each batch calls its work once
// with the number of operations to do. The half that goes first alternates
// from pair to pair, so neither half always follows the other.
PairedFigure RunPaired(int pairs,
                       int batch,
                       const std::function<void(int)>& project,
                       const std::function<void(int)>& reference);

// Two lines: what, the two wall times, the median wall ratio with its
// quartiles and extremes, and the target; then the CPU ratio, the faults
// per operation and the batch ("NOT COMPARABLE" when the faults differ).
void PrintPaired(const char* what, const PairedFigure& figure, double target);

}  // namespace bench

#endif  // RAVELO_BENCH_PAIRED_H_
