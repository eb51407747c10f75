// RVMemoryFile: the archive a record is turned into before it goes to a cache
// file, and read back from after.
//
// An archive is a run of items, each a type word, a length word and the value,
// all little-endian, with nothing between them: 0 bool (one byte), 1 date-time
// (the OLE date as a double), 2 text (its ISO Latin-1 bytes, no terminator),
// 3 unsigned and 4 signed 32-bit integers. A record's Serialize writes its
// fields in one fixed order and reads them back in the same order; nothing in
// the archive names a field, counts items or carries a version.
//
// An archive belongs to the one operation that made it and is used either for
// writing from empty or for reading from the start, never both. Every failure
// raises HXException; reading never goes past the end of the data, and no
// length word read from a file makes it allocate more than the data holds.

#ifndef RAVELO_CLIENT_UTILITIES_RVMEMORYFILE_H_
#define RAVELO_CLIENT_UTILITIES_RVMEMORYFILE_H_

#include <cstdint>

#include "library/hx/Blob.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class RVMemoryFile {
 public:
  // Item types.
  static constexpr uint32_t kTypeBool = 0;
  static constexpr uint32_t kTypeDateTime = 1;
  static constexpr uint32_t kTypeString = 2;
  static constexpr uint32_t kTypeUInt32 = 3;
  static constexpr uint32_t kTypeInt32 = 4;

  // Room for the typical record without growing.
  static constexpr uint32_t kInitialCapacity = 512;
  // No record comes near this; the ciphers stop at 2 GiB anyway.
  static constexpr uint32_t kMaximumSize = 0x7FFFFFFF;

  // An empty archive: capacity 512, size 0, position 0.
  RVMemoryFile();
  RVMemoryFile(const RVMemoryFile&) = delete;
  RVMemoryFile& operator=(const RVMemoryFile&) = delete;

  // Each appends one item. Raise "RVMemoryFile::Write - General Exception"
  // when the buffer cannot grow.
  void WriteBool(bool value);
  void WriteDateTime(const COleDateTime& value);
  // The text's ISO Latin-1 form: one byte per character, '?' for those above
  // U+00FF.
  void WriteString(const CString& value);
  void WriteUInt32(uint32_t value);
  void WriteInt32(int32_t value);

  // Each consumes one item. Raise "Invalid type read from file" for an item
  // of another type and "Read error - insufficent data" when the data ends
  // first; |value| is then unchanged. The fixed-width readers skip the length
  // word unread and take their own width.
  void ReadBool(bool& value);
  void ReadDateTime(COleDateTime& value);
  // A zero byte inside the value ends the text there.
  void ReadString(CString& value);
  void ReadUInt32(uint32_t& value);
  void ReadInt32(int32_t& value);

  // The archive bytes (size = bytes written or loaded).
  const HXBlob& GetBuffer() const { return mBuffer; }
  // Replaces the contents by |data| for reading from the start; moved in,
  // the archive holds the caller's buffer without a count taken on it.
  void SetBuffer(HXBlob data);
  uint32_t GetPosition() const { return mPosition; }

 private:
  void Write(uint32_t type, const void* bytes, uint32_t count);
  void Read(void* destination, uint32_t count);
  void CheckType(uint32_t expected);
  // Consumes the next item's type word, which must be |expected|, and its
  // length word, which it returns; raises as CheckType and Read do.
  uint32_t ReadItemHeader(uint32_t expected);
  // Consumes an item of type |expected| whose value is read as |width|
  // bytes, and returns where they start; raises as ReadItemHeader and Read
  // do, at the same points.
  const uint8_t* ReadFixedItem(uint32_t expected, uint32_t width);

  HXBlob mBuffer;
  uint32_t mPosition;
};

#endif  // RAVELO_CLIENT_UTILITIES_RVMEMORYFILE_H_
