// Costs of the text type on the daemon's hot paths: every log line is a
// Format, and every protocol field a construction from a C string.

#include "library/mfc/CString.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_FormatLogLine(benchmark::State& state) {
  CString s;
  for (auto _ : state) {
    s.Format("%s: session %d for %s ended after %ld s (%08d, %.2f%%)", "RaveloDaemon", 42,
             "patron-caf\xE9", 3600L, 17, 99.5);
    benchmark::DoNotOptimize(s.c_str());
  }
}
BENCHMARK(BM_FormatLogLine);

void BM_FormatLong(benchmark::State& state) {
  const std::string arg(static_cast<size_t>(state.range(0)), 'x');
  CString s;
  for (auto _ : state) {
    s.Format("[%s] %d", arg.c_str(), 7);
    benchmark::DoNotOptimize(s.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FormatLong)->Arg(200)->Arg(4096);

void BM_ConstructFromCString(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    CString s(text.c_str());
    benchmark::DoNotOptimize(s.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ConstructFromCString)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace
