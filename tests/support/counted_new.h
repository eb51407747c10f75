// Counting a test binary's allocations, so that a test can tell how many
// buffers an operation takes: none for a shared copy, one for a
// copy-on-write, a handful, not one per element, for a growing list.
//
// Only a test binary linked with ravelo_test_counted_new counts: that object
// replaces the global operator new and delete for the whole binary (every
// thread, the test framework included), so a test reads differences over
// the span it watches, never totals. Any thread may read the counts.

#ifndef RAVELO_TESTS_SUPPORT_COUNTED_NEW_H_
#define RAVELO_TESTS_SUPPORT_COUNTED_NEW_H_

#include <cstdint>

namespace ravelo_test {

// Allocations through operator new and frees of a non-null pointer through
// operator delete since the binary started: the plain, array, sized and
// nothrow forms, not the over-aligned ones.
int64_t AllocationsSoFar();
int64_t FreesSoFar();
// The heap bytes those allocations were given (each block's usable size, the
// allocator's rounding included) and those frees gave back.
int64_t BytesSoFar();
int64_t FreedBytesSoFar();

// The allocations and frees made between its construction and the call.
class AllocationWatch {
 public:
  AllocationWatch()
      : mNews(AllocationsSoFar()),
        mDeletes(FreesSoFar()),
        mBytes(BytesSoFar()),
        mFreedBytes(FreedBytesSoFar()) {}
  int64_t News() const { return AllocationsSoFar() - mNews; }
  int64_t Deletes() const { return FreesSoFar() - mDeletes; }
  // Heap bytes taken and not given back since the construction: what the
  // objects made since then still hold.
  int64_t HeldBytes() const { return (BytesSoFar() - mBytes) - (FreedBytesSoFar() - mFreedBytes); }

 private:
  int64_t mNews;
  int64_t mDeletes;
  int64_t mBytes;
  int64_t mFreedBytes;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_COUNTED_NEW_H_
