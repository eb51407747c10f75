#include "library/hx/Blob.h"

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

uint8_t* AllocateStorage(uint32_t capacity) {
  return new uint8_t[static_cast<size_t>(capacity) + kGuardBytes];
}

}  // namespace

// --- HXBlobData -------------------------------------------------------------

HXBlobData::HXBlobData() : mRefCount(1), mData(AllocateStorage(0)), mSize(0), mCapacity(0) {
  memset(mData, 0, kGuardBytes);
}

HXBlobData::HXBlobData(uint32_t capacity, bool clear)
    : mRefCount(1), mData(AllocateStorage(capacity)), mSize(0), mCapacity(capacity) {
  // Zeroed, so bytes a writer skips over never carry old heap contents into a
  // packet or a file.
  if (clear) {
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
  mData = AllocateStorage(mCapacity);
  memcpy(mData, data, length);
  memset(mData + length, 0, static_cast<size_t>(mCapacity - length) + kGuardBytes);
}

HXBlobData::~HXBlobData() {
  delete[] mData;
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

const uint8_t* HXBlob::GetData() const {
  return mBlobData->mData;
}

uint32_t HXBlob::GetSize() const {
  return mBlobData->mSize;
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
