// What a report costs: one the filter drops (it should cost the filter test
// and nothing more), one formatted with no sink, and one written to a file
// sink in a temporary folder (lines per second).

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "library/hx/Log.h"

namespace {

void BM_FilterTestOnly(benchmark::State& state) {
  SetReportFilter(kDefaultReportFilter);
  uint32_t level = 3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(IsReportFiltered(kCategoryApplication, kTypeDebug, level));
  }
}
BENCHMARK(BM_FilterTestOnly);

void BM_DroppedReport(benchmark::State& state) {
  SetReportFilter(kDefaultReportFilter);
  int i = 0;
  for (auto _ : state) {
    ReportDebug(3, "value %d of %s at %f", ++i, "some text", 1.5);
  }
}
BENCHMARK(BM_DroppedReport);

void BM_FormattedLineWithoutSink(benchmark::State& state) {
  SetReportFilter({0, 0, 0, 5});
  SetReportFormat(kFormatTime | kFormatThread | kFormatCategory | kFormatType);
  int i = 0;
  for (auto _ : state) {
    ReportDebug(3, "value %d of %s at %f", ++i, "some text", 1.5);
  }
  SetReportFilter(kDefaultReportFilter);
}
BENCHMARK(BM_FormattedLineWithoutSink);

void BM_WrittenLineToFile(benchmark::State& state) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/logbench.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string path = dir + "/Ravelo.log";
  SetReportFilter({0, 0, 0, 5});
  SetReportFormat(kFormatTime | kFormatThread | kFormatCategory | kFormatType);
  {
    HXFileLog log(path.c_str(), true);
    int i = 0;
    for (auto _ : state) {
      ReportInfo("value %d of %s at %f", ++i, "some text", 1.5);
    }
  }
  state.SetItemsProcessed(state.iterations());
  SetReportFilter(kDefaultReportFilter);
  unlink(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_WrittenLineToFile);

}  // namespace
