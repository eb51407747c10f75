// Copying a blob against the first write after a copy: a copy must stay one
// atomic increment with no allocation, while the write pays for the bytes.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "library/hx/Blob.h"

namespace {

// Builds a blob of |size| bytes, each 0x5A; the size is narrowed to uint32_t, so the arguments
// below stay far under 4 GiB.
HXBlob MakeBlob(size_t size) {
  std::vector<uint8_t> bytes(size, 0x5A);
  return HXBlob(bytes.data(), static_cast<uint32_t>(size));
}

void BM_CopyBlob(benchmark::State& state) {
  HXBlob source = MakeBlob(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    HXBlob copy(source);
    benchmark::DoNotOptimize(copy.GetData());
  }
}
BENCHMARK(BM_CopyBlob)->Arg(16)->Arg(1500)->Arg(64 * 1024);

void BM_CopyBlobContended(benchmark::State& state) {
  // One blob shared by all threads: thread 0 makes it before the timed loop and deletes it after,
  // relying on the library starting and ending the loop for every thread together.
  static HXBlob* source = nullptr;
  if (state.thread_index() == 0) {
    source = new HXBlob(MakeBlob(1500));
  }
  for (auto _ : state) {
    HXBlob copy(*source);
    benchmark::DoNotOptimize(copy.GetData());
  }
  if (state.thread_index() == 0) {
    delete source;
  }
}
BENCHMARK(BM_CopyBlobContended)->Threads(1)->Threads(4);

void BM_EmptyBlob(benchmark::State& state) {
  for (auto _ : state) {
    // Times only making and destroying a default blob.
    HXBlob empty;
    benchmark::DoNotOptimize(empty.GetData());
  }
}
BENCHMARK(BM_EmptyBlob);

void BM_FirstWriteAfterCopy(benchmark::State& state) {
  HXBlob source = MakeBlob(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    HXBlob copy(source);
    // Each pass makes a new copy, so every GetBuffer call here is the first write after a copy.
    uint8_t* bytes = copy.GetBuffer(copy.GetSize());
    bytes[0] = 1;
    benchmark::DoNotOptimize(bytes);
  }
  // Counts the whole blob per pass: at 1500, 1500 bytes times the iterations.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FirstWriteAfterCopy)->Arg(16)->Arg(1500)->Arg(64 * 1024);

void BM_WritePrivateBlob(benchmark::State& state) {
  HXBlob blob = MakeBlob(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // The same blob is written each pass with no copy of it alive, as the baseline for the first
    // write after a copy.
    uint8_t* bytes = blob.GetBuffer(blob.GetSize());
    bytes[0] = 1;
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_WritePrivateBlob)->Arg(1500);

}  // namespace
