/*
 * Times a project half and a reference half in alternating batches on the calling thread. Each
 * batch records wall time, thread CPU time and thread minor faults. GrowBatch warms both halves
 * and enlarges the batch until each lasts kMinimumBatchMillis. RunPaired then records
 * per-operation values and per-pair ratios and summarises them with nearest-rank quantiles from
 * At, and PrintPaired formats the result. CPU time and faults are read per thread, so the work
 * must run on the caller's thread, with SetFiguresAllocator called before any figure.
 */
#include "bench/paired.h"

#include <malloc.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Beyond any heap a figure grows.
constexpr int kTrimThreshold = 1 << 30;

// Whole batches' totals of one half.
struct Batch {
  // The fields hold totals for the whole batch; RunPaired divides them by the batch size.
  double wall_ns = 0;
  double cpu_ns = 0;
  double faults = 0;
};

double ThreadCpuNs() {
  timespec now = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double ThreadMinorFaults() {
  rusage usage = {};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt);
}

Batch RunBatch(const std::function<void(int)>& work, int batch) {
  // The readings nest: faults outermost, then CPU time, then wall time, taken in reverse order
  // afterwards, so the wall span contains only the work.
  const double faults = ThreadMinorFaults();
  const double cpu = ThreadCpuNs();
  const Clock::time_point start = Clock::now();
  work(batch);
  Batch totals;
  totals.wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  totals.cpu_ns = ThreadCpuNs() - cpu;
  totals.faults = ThreadMinorFaults() - faults;
  return totals;
}

// The value at |share| (0..1) of |values|, the nearest rank.
double At(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  // Worked example: five values at share 0.25 give 0.25 × 4 + 0.5 = 1.5, so index 1; at share 0.5
  // they give index 2. The min only matters for shares above 1.
  const size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The number of operations that makes both halves' batches last the
// shortest batch, from a first try of |batch|, once both are warm.
int GrowBatch(int batch,
              const std::function<void(int)>& project,
              const std::function<void(int)>& reference) {
  constexpr double kMinimumNs = kMinimumBatchMillis * 1e6;
  // Warmed first, so that a slow first operation (cold caches, a first
  // connection, the heap growing) does not pass for a long batch.
  RunBatch(project, batch);
  RunBatch(reference, batch);
  // Growth stops after at most 30 rounds, and the last batch is returned even if it is still
  // short.
  for (int round = 0; round < 30; ++round) {
    const double shorter =
        std::min(RunBatch(project, batch).wall_ns, RunBatch(reference, batch).wall_ns);
    if (shorter >= kMinimumNs)
      return batch;
    // A margin over the proportion, as a batch's time varies.
    const double scale = shorter > 0 ? 1.2 * kMinimumNs / shorter : 16.0;
    batch = static_cast<int>(std::ceil(batch * std::clamp(scale, 1.1, 16.0)));
  }
  return batch;
}

}  // namespace

bool SetFiguresAllocator() {
  // mallopt returns 1 on success, and the trim threshold is not set if the first call fails.
  return mallopt(M_MMAP_MAX, 0) == 1 && mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
}

PairedFigure RunPaired(int pairs,
                       int batch,
                       const std::function<void(int)>& project,
                       const std::function<void(int)>& reference) {
  // At least one pair guarantees that At never receives an empty vector.
  pairs = std::max(pairs, 1);
  batch = GrowBatch(std::max(batch, 1), project, reference);
  std::vector<double> ratios, cpu_ratios;
  std::vector<double> ours_wall, ours_cpu, ours_faults, bare_wall, bare_cpu, bare_faults;
  for (int pair = 0; pair < pairs; ++pair) {
    Batch ours, bare;
    // The order alternates: even pairs run the project first and odd pairs run the reference
    // first.
    if (pair % 2 == 0) {
      ours = RunBatch(project, batch);
      bare = RunBatch(reference, batch);
    } else {
      bare = RunBatch(reference, batch);
      ours = RunBatch(project, batch);
    }
    ours_wall.push_back(ours.wall_ns / batch);
    ours_cpu.push_back(ours.cpu_ns / batch);
    ours_faults.push_back(ours.faults / batch);
    bare_wall.push_back(bare.wall_ns / batch);
    bare_cpu.push_back(bare.cpu_ns / batch);
    bare_faults.push_back(bare.faults / batch);
    // Each ratio comes from its own pair's two batches, and the batch size cancels out.
    ratios.push_back(ours.wall_ns / bare.wall_ns);
    // A pair whose reference used no measurable CPU time records a CPU ratio of 0.
    cpu_ratios.push_back(bare.cpu_ns > 0 ? ours.cpu_ns / bare.cpu_ns : 0);
  }
  PairedFigure figure;
  figure.pairs = pairs;
  figure.batch = batch;
  figure.project = {At(ours_wall, 0.5), At(ours_cpu, 0.5), At(ours_faults, 0.5)};
  figure.reference = {At(bare_wall, 0.5), At(bare_cpu, 0.5), At(bare_faults, 0.5)};
  figure.ratio_median = At(ratios, 0.5);
  // Shares 0 and 1 give the lowest and the highest pair.
  figure.ratio_low = At(ratios, 0);
  figure.ratio_q1 = At(ratios, 0.25);
  figure.ratio_q3 = At(ratios, 0.75);
  figure.ratio_high = At(ratios, 1);
  figure.cpu_ratio_median = At(cpu_ratios, 0.5);
  figure.cpu_ratio_q1 = At(cpu_ratios, 0.25);
  figure.cpu_ratio_q3 = At(cpu_ratios, 0.75);
  // A few pages either way are the noise of a warm heap; beyond that, a
  // quarter more in one half than in the other.
  const double more = std::max(figure.project.faults, figure.reference.faults);
  const double fewer = std::min(figure.project.faults, figure.reference.faults);
  // Worked example: 20 against 15 faults differ by 5 and 20 exceeds 18.75, so the pair is flagged;
  // 20 against 17 is not flagged, since 20 does not exceed 21.25.
  figure.faults_differ = more - fewer > 4 && more > 1.25 * fewer;
  return figure;
}

void PrintPaired(const char* what, const PairedFigure& figure, double target) {
  auto time = [](double ns, char* text, size_t size) {
    // Worked example: 2,500,000 ns prints as "2.50 ms", 25,000 ns as "25.0 us", and 9,000 ns as
    // "9000 ns".
    if (ns >= 1e6)
      snprintf(text, size, "%.2f ms", ns / 1e6);
    else if (ns >= 1e4)
      snprintf(text, size, "%.1f us", ns / 1e3);
    else
      snprintf(text, size, "%.0f ns", ns);
  };
  char ours[32], bare[32], ours_cpu[32], bare_cpu[32];
  time(figure.project.wall_ns, ours, sizeof(ours));
  time(figure.reference.wall_ns, bare, sizeof(bare));
  time(figure.project.cpu_ns, ours_cpu, sizeof(ours_cpu));
  time(figure.reference.cpu_ns, bare_cpu, sizeof(bare_cpu));
  printf(
      "  %-44s %10s / %10s = %.2fx (quartiles %.2f-%.2f, all %.2f-%.2f, %d pairs) "
      "(target <= %.2fx)%s\n",
      what, ours, bare, figure.ratio_median, figure.ratio_q1, figure.ratio_q3, figure.ratio_low,
      figure.ratio_high, figure.pairs, target,
      figure.faults_differ ? "  NOT COMPARABLE: the halves fault differently" : "");
  // An empty label keeps this second line aligned under the first line's columns.
  printf(
      "  %-44s thread CPU %10s / %10s = %.2fx (quartiles %.2f-%.2f); "
      "minor faults per op %.1f / %.1f; %d ops per batch\n",
      "", ours_cpu, bare_cpu, figure.cpu_ratio_median, figure.cpu_ratio_q1, figure.cpu_ratio_q3,
      figure.project.faults, figure.reference.faults, figure.batch);
  // Flushing shows each figure as soon as it finishes, even when stdout is buffered to a pipe or
  // file.
  fflush(stdout);
}

}  // namespace bench
