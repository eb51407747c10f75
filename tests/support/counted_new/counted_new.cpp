// The global operator new and delete of a test binary that counts its
// allocations (counted_new.h). Linked only into the binaries that ask for it,
// as an object of its own: in a library, the linker would not be bound to
// take it.

#include "tests/support/counted_new.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> g_news{0};
std::atomic<int64_t> g_deletes{0};
// What the heap gave (malloc_usable_size: the request and its rounding),
// so a test sees what its objects cost, not only what they asked for.
std::atomic<int64_t> g_bytes{0};
std::atomic<int64_t> g_freed_bytes{0};

void* CountedNewOrNull(size_t size) noexcept {
  g_news.fetch_add(1, std::memory_order_relaxed);
  void* p = malloc(size == 0 ? 1 : size);
  if (p)
    g_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void* CountedNew(size_t size) {
  if (void* p = CountedNewOrNull(size))
    return p;
  throw std::bad_alloc();
}

void CountedDelete(void* p) {
  if (p) {
    g_deletes.fetch_add(1, std::memory_order_relaxed);
    g_freed_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    free(p);
  }
}

}  // namespace

namespace ravelo_test {

int64_t AllocationsSoFar() {
  return g_news.load(std::memory_order_relaxed);
}

int64_t FreesSoFar() {
  return g_deletes.load(std::memory_order_relaxed);
}

int64_t BytesSoFar() {
  return g_bytes.load(std::memory_order_relaxed);
}

int64_t FreedBytesSoFar() {
  return g_freed_bytes.load(std::memory_order_relaxed);
}

}  // namespace ravelo_test

void* operator new(size_t size) {
  return CountedNew(size);
}
void* operator new[](size_t size) {
  return CountedNew(size);
}
// The nothrow forms too (the standard library's temporary buffers use them):
// a sanitizer's runtime gives its own, which would not pair with the frees
// below.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return CountedNewOrNull(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return CountedNewOrNull(size);
}
void operator delete(void* p) noexcept {
  CountedDelete(p);
}
void operator delete[](void* p) noexcept {
  CountedDelete(p);
}
void operator delete(void* p, size_t) noexcept {
  CountedDelete(p);
}
void operator delete[](void* p, size_t) noexcept {
  CountedDelete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  CountedDelete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  CountedDelete(p);
}
