// HXBlob: the byte buffer of the whole system (packets, key parts, session
// keys, digests, cipher text, cache-file contents).
//
// An HXBlob is a small handle on a reference-counted HXBlobData. Copying,
// assigning and passing by value share the buffer and cost one atomic
// increment; the bytes are copied only when a holder asks to write while
// others still share them (GetBuffer, SetData, SetSize). Every empty blob
// shares one process-wide empty buffer, so empty blobs never allocate.
//
// Threads: handles sharing a buffer may be copied and released on different
// threads at once. One handle must not be used by two threads at once.
//
// Every buffer keeps two zero bytes after its last byte in use (its storage is
// four bytes longer than its capacity), so the bytes can always be read as a
// NUL-terminated text and a reader looking one byte past the end finds 0.
//
// A buffer of 128 KiB or more is mapped from the system on its own, not
// taken from the heap, so that it is given back whole when its last holder
// lets go (a cache file's buffers are megabytes long and live only while
// the file is read or written).

#ifndef RAVELO_LIBRARY_HX_BLOB_H_
#define RAVELO_LIBRARY_HX_BLOB_H_

#include <atomic>
#include <cstdint>

#include "library/mfc/CString.h"

// The shared storage behind HXBlob handles; made and released only by HXBlob.
class HXBlobData {
 private:
  friend class HXBlob;

  // The shared empty buffer: capacity 0, four zero bytes of storage.
  HXBlobData();
  // A private buffer of |capacity| bytes, size 0; its bytes are cleared
  // unless |clear| is false.
  HXBlobData(uint32_t capacity, bool clear);
  // A copy of |length| bytes in a buffer of max(length, capacity) bytes.
  HXBlobData(const void* data, uint32_t length, uint32_t capacity);
  ~HXBlobData();
  HXBlobData(const HXBlobData&) = delete;
  HXBlobData& operator=(const HXBlobData&) = delete;

  void SetSize(uint32_t size);

  // The count is an atomic rather than a lock around an int: the only thing it
  // guards is itself, and acquire/release ordering on the last decrement gives
  // the same guarantee (every holder's use happens before the free) at the
  // cost of one uncontended atomic instruction.
  std::atomic<int32_t> mRefCount;
  uint8_t* mData;
  uint32_t mSize;
  uint32_t mCapacity;
};

class HXBlob {
 public:
  // An empty blob.
  HXBlob();
  // A private copy of |length| bytes; null or a length of 0 gives an empty blob.
  HXBlob(const void* data, uint32_t length);
  // A private buffer of |capacity| bytes and size 0; 0 gives an empty blob.
  explicit HXBlob(uint32_t capacity);
  // The same, but its bytes are left as the allocator gave them (only the
  // zeros after the end are written): for a writer that fills every byte
  // before it counts it in the size, such as a packet's wire form, where
  // clearing 100 KiB that is then wholly overwritten costs as much as
  // encrypting them. A copy made for another holder takes only the bytes in
  // use.
  static HXBlob ForOverwrite(uint32_t capacity);
  HXBlob(const HXBlob& other);
  HXBlob& operator=(const HXBlob& other);
  // Takes |other|'s bytes without touching their count; |other| is left
  // empty. A received packet passed on this way stays the only holder of its
  // bytes, so it can be written in place without a copy.
  HXBlob(HXBlob&& other) noexcept;
  HXBlob& operator=(HXBlob&& other) noexcept;
  ~HXBlob();

  // The first byte, followed at the end by two zero bytes. Valid until this
  // handle is changed or released. Read only: write through GetBuffer or
  // SetData, which take the bytes away from other holders first.
  const uint8_t* GetData() const { return mBlobData->mData; }
  uint32_t GetSize() const { return mBlobData->mSize; }
  uint32_t GetCapacity() const;
  // Byte number |index|; |index| must be below the size.
  const uint8_t* GetAt(uint32_t index) const;

  // +1 when this blob is longer than |length|, -1 when shorter, else -1, 0 or
  // +1 as an unsigned byte-wise comparison. |data| must not be null.
  int Compare(const void* data, uint32_t length) const;
  bool operator==(const HXBlob& other) const;

  // The bytes as an ISO Latin-1 text, up to the first zero byte.
  CString ToCString() const;
  // Two upper-case hex digits per byte, no separators; null or 0 gives "".
  static CString ToHexString(const void* data, uint32_t length);

  // Makes the buffer this handle's own with room for at least |n| bytes and
  // returns its writable start; the size is unchanged. Fill a blob with
  // GetBuffer(n), write the bytes, SetSize(n).
  uint8_t* GetBuffer(uint32_t n);
  // |n| must not exceed the capacity. Writes the two zero bytes after the new
  // end.
  void SetSize(uint32_t n);
  // Copies |length| bytes to |offset| (growing as needed) and makes the size
  // offset + length, also when that is smaller than before. |data| must not
  // be null; it may point into this blob.
  void SetData(const void* data, uint32_t length, uint32_t offset = 0);
  // With |keepBuffer| and no other holder: size 0, storage kept. Otherwise
  // the blob drops its buffer for the shared empty one.
  void Empty(bool keepBuffer = false);

  // How many handles share this blob's buffer (the process holds one more on
  // the shared empty buffer). For tests and diagnostics only.
  int32_t GetRefCountForTesting() const;

 private:
  static HXBlobData* SharedEmpty();
  static void AddRef(HXBlobData* data);
  static void Release(HXBlobData* data);

  // Gives this handle a private buffer of capacity >= |n|. Returns the old
  // buffer still referenced when one was replaced (the caller releases it once
  // it no longer reads from it), or null when nothing changed.
  HXBlobData* MakeUniqueKeepingOld(uint32_t n);
  void MakeUnique(uint32_t n);

  HXBlobData* mBlobData;  // Never null.
};

#endif  // RAVELO_LIBRARY_HX_BLOB_H_
