#include "library/hx/Blob.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/base/check.h"

namespace {

// The storage is four bytes longer than the capacity: computed in size_t so
// that a capacity near 4 GiB cannot wrap.
constexpr size_t kGuardBytes = 4;

// Storage from this size on is mapped on its own rather than taken from the
// heap. A cache file is read, deciphered and parsed through buffers of its
// whole size (megabytes for a long reservation list) while the records it
// holds are allocated: from the heap, such a buffer ends up below them and
// stays with the process after it is freed (glibc raises its own mapping
// threshold past the size of the first large block freed). Mapped, it goes
// back to the system the moment its last holder lets go. Its pages come
// zeroed, so such storage is never zero-filled by hand either.
constexpr size_t kMappedStorage = 128 * 1024;
// From this size on, storage is mapped in whole huge pages, aligned to them,
// and the system asked to back it with them: a fresh buffer of megabytes
// then takes a fault per 2 MiB rather than one per 4 KiB page, each a trip
// into the kernel (on a virtual machine, into the host too).
constexpr size_t kHugePage = 2 * 1024 * 1024;

bool IsMapped(uint32_t capacity) {
  return static_cast<size_t>(capacity) + kGuardBytes >= kMappedStorage;
}

size_t RoundUp(size_t length, size_t unit) {
  return (length + unit - 1) / unit * unit;
}

size_t MappedLength(uint32_t capacity) {
  const size_t length = static_cast<size_t>(capacity) + kGuardBytes;
  if (length >= kHugePage) {
    return RoundUp(length, kHugePage);
  }
  return RoundUp(length, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

uint8_t* MapStorage(size_t length) {
  if (length % kHugePage != 0) {
    // Small enough that its pages are best made in the call that maps them.
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
  }
  // One huge page more than needed, then the unaligned ends given back.
  void* pages =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    return nullptr;
  }
  uint8_t* const start = static_cast<uint8_t*>(pages);
  uint8_t* const aligned =
      reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
  if (aligned > start) {
    munmap(start, static_cast<size_t>(aligned - start));
  }
  uint8_t* const end = start + length + kHugePage;
  if (end > aligned + length) {
    munmap(aligned + length, static_cast<size_t>(end - (aligned + length)));
  }
  // Only advice: where the system has no huge pages to give, the buffer is
  // made of small ones as before.
  madvise(aligned, length, MADV_HUGEPAGE);
  return aligned;
}

// The storage of |capacity| bytes and the guard; *zeroed tells whether it
// already reads as zero throughout. Raises std::bad_alloc when none is left.
uint8_t* AllocateStorage(uint32_t capacity, bool* zeroed) {
  if (IsMapped(capacity)) {
    uint8_t* storage = MapStorage(MappedLength(capacity));
    if (storage == nullptr) {
      throw std::bad_alloc();
    }
    *zeroed = true;
    return storage;
  }
  *zeroed = false;
  return new uint8_t[static_cast<size_t>(capacity) + kGuardBytes];
}

void FreeStorage(uint8_t* storage, uint32_t capacity) {
  if (IsMapped(capacity)) {
    munmap(storage, MappedLength(capacity));
  } else {
    delete[] storage;
  }
}

}  // namespace

// --- HXBlobData -------------------------------------------------------------

HXBlobData::HXBlobData() : mRefCount(1), mData(nullptr), mSize(0), mCapacity(0) {
  bool zeroed = false;
  mData = AllocateStorage(0, &zeroed);
  memset(mData, 0, kGuardBytes);
}

HXBlobData::HXBlobData(uint32_t capacity, bool clear)
    : mRefCount(1), mData(nullptr), mSize(0), mCapacity(capacity) {
  bool zeroed = false;
  mData = AllocateStorage(capacity, &zeroed);
  if (zeroed) {
    // Fresh pages: zero already.
  } else if (clear) {
    // Zeroed, so bytes a writer skips over never carry old heap contents
    // into a packet or a file.
    memset(mData, 0, static_cast<size_t>(capacity) + kGuardBytes);
  } else {
    // The zeros after the end at size 0, and the storage's tail.
    mData[0] = 0;
    mData[1] = 0;
    memset(mData + capacity, 0, kGuardBytes);
  }
}

HXBlobData::HXBlobData(const void* data, uint32_t length, uint32_t capacity)
    : mRefCount(1),
      mData(nullptr),
      mSize(length),
      mCapacity(length > capacity ? length : capacity) {
  RAVELO_CHECK(data != nullptr);
  bool zeroed = false;
  mData = AllocateStorage(mCapacity, &zeroed);
  memcpy(mData, data, length);
  if (!zeroed) {
    memset(mData + length, 0, static_cast<size_t>(mCapacity - length) + kGuardBytes);
  }
}

HXBlobData::~HXBlobData() {
  FreeStorage(mData, mCapacity);
}

void HXBlobData::SetSize(uint32_t size) {
  RAVELO_CHECK(size <= mCapacity);
  mSize = size;
  mData[size] = 0;
  mData[size + 1] = 0;
}

// --- HXBlob -----------------------------------------------------------------

HXBlobData* HXBlob::SharedEmpty() {
  // Never destroyed: threads still running while the process exits may hold
  // or take it. The count of 1 it starts with belongs to the process, so no
  // holder's release can free it.
  static HXBlobData* const empty = new HXBlobData();
  return empty;
}

void HXBlob::AddRef(HXBlobData* data) {
  // A new reference is always made from an existing one, which keeps the
  // buffer alive; no ordering is needed to take it.
  data->mRefCount.fetch_add(1, std::memory_order_relaxed);
}

void HXBlob::Release(HXBlobData* data) {
  // Release publishes this holder's reads of the bytes; the acquire half on
  // the last release makes all of them happen before the free.
  if (data->mRefCount.fetch_sub(1, std::memory_order_acq_rel) < 2) {
    delete data;
  }
}

HXBlob::HXBlob() : mBlobData(SharedEmpty()) {
  AddRef(mBlobData);
}

HXBlob::HXBlob(const void* data, uint32_t length) {
  if (data == nullptr || length == 0) {
    mBlobData = SharedEmpty();
    AddRef(mBlobData);
  } else {
    mBlobData = new HXBlobData(data, length, length);
  }
}

HXBlob::HXBlob(uint32_t capacity) {
  if (capacity == 0) {
    mBlobData = SharedEmpty();
    AddRef(mBlobData);
  } else {
    mBlobData = new HXBlobData(capacity, true);
  }
}

HXBlob HXBlob::ForOverwrite(uint32_t capacity) {
  HXBlob blob;
  if (capacity > 0) {
    Release(blob.mBlobData);
    blob.mBlobData = new HXBlobData(capacity, false);
  }
  return blob;
}

HXBlob::HXBlob(const HXBlob& other) : mBlobData(other.mBlobData) {
  AddRef(mBlobData);
}

HXBlob& HXBlob::operator=(const HXBlob& other) {
  // New reference first, so that assigning a blob to itself keeps it alive.
  HXBlobData* old = mBlobData;
  AddRef(other.mBlobData);
  mBlobData = other.mBlobData;
  Release(old);
  return *this;
}

HXBlob::HXBlob(HXBlob&& other) noexcept : mBlobData(other.mBlobData) {
  other.mBlobData = SharedEmpty();
  AddRef(other.mBlobData);
}

HXBlob& HXBlob::operator=(HXBlob&& other) noexcept {
  if (this != &other) {
    HXBlobData* old = mBlobData;
    mBlobData = other.mBlobData;
    other.mBlobData = SharedEmpty();
    AddRef(other.mBlobData);
    Release(old);
  }
  return *this;
}

HXBlob::~HXBlob() {
  Release(mBlobData);
}

uint32_t HXBlob::GetCapacity() const {
  return mBlobData->mCapacity;
}

const uint8_t* HXBlob::GetAt(uint32_t index) const {
  RAVELO_CHECK(index < mBlobData->mSize);
  return mBlobData->mData + index;
}

int HXBlob::Compare(const void* data, uint32_t length) const {
  RAVELO_CHECK(data != nullptr);
  uint32_t size = mBlobData->mSize;
  if (size != length) {
    return size > length ? 1 : -1;
  }
  int result = memcmp(mBlobData->mData, data, size);
  return result > 0 ? 1 : (result < 0 ? -1 : 0);
}

bool HXBlob::operator==(const HXBlob& other) const {
  return Compare(other.GetData(), other.GetSize()) == 0;
}

CString HXBlob::ToCString() const {
  // The zero bytes after the end bound the text even when the blob holds none.
  return CString(reinterpret_cast<const char*>(mBlobData->mData));
}

CString HXBlob::ToHexString(const void* data, uint32_t length) {
  if (data == nullptr || length == 0) {
    return CString();
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  std::string text(static_cast<size_t>(length) * 2, '\0');
  for (uint32_t i = 0; i < length; ++i) {
    text[2 * static_cast<size_t>(i)] = kDigits[bytes[i] >> 4];
    text[2 * static_cast<size_t>(i) + 1] = kDigits[bytes[i] & 0x0F];
  }
  return CString(text.c_str());
}

HXBlobData* HXBlob::MakeUniqueKeepingOld(uint32_t n) {
  HXBlobData* current = mBlobData;
  // Acquire pairs with the other holders' releases: once they are gone, their
  // reads of the bytes happen before this holder's writes.
  if (current->mCapacity >= n && current->mRefCount.load(std::memory_order_acquire) < 2) {
    return nullptr;
  }
  uint32_t capacity = current->mSize > n ? current->mSize : n;
  mBlobData = new HXBlobData(current->mData, current->mSize, capacity);
  return current;
}

void HXBlob::MakeUnique(uint32_t n) {
  if (HXBlobData* old = MakeUniqueKeepingOld(n)) {
    Release(old);
  }
}

uint8_t* HXBlob::GetBuffer(uint32_t n) {
  MakeUnique(n);
  return mBlobData->mData;
}

void HXBlob::SetSize(uint32_t n) {
  RAVELO_CHECK(n <= mBlobData->mCapacity);
  if (n == mBlobData->mSize) {
    // The zero bytes after the end are already there; writing them again
    // would touch a buffer others may be reading.
    return;
  }
  // A shared buffer is never changed under its other holders: a caller that
  // skipped GetBuffer gets its own copy here rather than resizing theirs.
  MakeUnique(n);
  mBlobData->SetSize(n);
}

void HXBlob::SetData(const void* data, uint32_t length, uint32_t offset) {
  RAVELO_CHECK(data != nullptr);
  uint64_t end = static_cast<uint64_t>(offset) + length;
  if (end > UINT32_MAX) {
    throw std::length_error("HXBlob::SetData: a blob holds at most 4 GiB");
  }
  // |data| may point into the old buffer: keep it alive until it is copied.
  HXBlobData* old = MakeUniqueKeepingOld(static_cast<uint32_t>(end));
  memmove(mBlobData->mData + offset, data, length);
  mBlobData->SetSize(static_cast<uint32_t>(end));
  if (old) {
    Release(old);
  }
}

void HXBlob::Empty(bool keepBuffer) {
  if (keepBuffer && mBlobData->mRefCount.load(std::memory_order_acquire) < 2) {
    mBlobData->SetSize(0);
    return;
  }
  if (mBlobData->mCapacity == 0) {
    return;
  }
  HXBlobData* old = mBlobData;
  mBlobData = SharedEmpty();
  AddRef(mBlobData);
  Release(old);
}

int32_t HXBlob::GetRefCountForTesting() const {
  return mBlobData->mRefCount.load(std::memory_order_relaxed);
}
