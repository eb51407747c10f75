#include "bench/paired.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double NsPerOperation(const std::function<void(int)>& work, int batch) {
  const Clock::time_point start = Clock::now();
  work(batch);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / batch;
}

// The value at |share| (0..1) of sorted |values|, the nearest rank.
double At(const std::vector<double>& values, double share) {
  const size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

PairedFigure RunPaired(int pairs,
                       int batch,
                       const std::function<void(int)>& project,
                       const std::function<void(int)>& reference) {
  pairs = std::max(pairs, 1);
  batch = std::max(batch, 1);
  project(batch);
  reference(batch);
  std::vector<double> ratios, project_ns, reference_ns;
  for (int pair = 0; pair < pairs; ++pair) {
    double ours = 0, bare = 0;
    if (pair % 2 == 0) {
      ours = NsPerOperation(project, batch);
      bare = NsPerOperation(reference, batch);
    } else {
      bare = NsPerOperation(reference, batch);
      ours = NsPerOperation(project, batch);
    }
    project_ns.push_back(ours);
    reference_ns.push_back(bare);
    ratios.push_back(ours / bare);
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(project_ns.begin(), project_ns.end());
  std::sort(reference_ns.begin(), reference_ns.end());
  PairedFigure figure;
  figure.pairs = pairs;
  figure.project_ns = At(project_ns, 0.5);
  figure.reference_ns = At(reference_ns, 0.5);
  figure.ratio_median = At(ratios, 0.5);
  figure.ratio_low = ratios.front();
  figure.ratio_q1 = At(ratios, 0.25);
  figure.ratio_q3 = At(ratios, 0.75);
  figure.ratio_high = ratios.back();
  return figure;
}

void PrintPaired(const char* what, const PairedFigure& figure, double target) {
  auto time = [](double ns, char* text, size_t size) {
    if (ns >= 1e6)
      snprintf(text, size, "%.2f ms", ns / 1e6);
    else
      snprintf(text, size, "%.0f ns", ns);
  };
  char ours[32], bare[32];
  time(figure.project_ns, ours, sizeof(ours));
  time(figure.reference_ns, bare, sizeof(bare));
  printf(
      "  %-44s %10s / %10s = %.2fx (quartiles %.2f-%.2f, all %.2f-%.2f, %d pairs) "
      "(target <= %.2fx)\n",
      what, ours, bare, figure.ratio_median, figure.ratio_q1, figure.ratio_q3, figure.ratio_low,
      figure.ratio_high, figure.pairs, target);
  fflush(stdout);
}

}  // namespace bench
