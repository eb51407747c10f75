#include "client/Utilities/RVMemoryFile.h"

#include <cstring>
#include <new>
#include <utility>

#include "library/hx/HXException.h"

namespace {

constexpr char kInsufficientData[] = "Read error - insufficent data";
constexpr char kInvalidType[] = "Invalid type read from file";
constexpr char kReadGeneral[] = "RVMemoryFile::Read - General exception";
constexpr char kWriteGeneral[] = "RVMemoryFile::Write - General Exception";

// Items are little-endian whatever the processor, so byte order is spelled
// out rather than left to memcpy.
void PutUInt32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t GetUInt32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(in[i]) << (8 * i);
  }
  return value;
}

void PutUInt64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint64_t GetUInt64(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    value |= static_cast<uint64_t>(in[i]) << (8 * i);
  }
  return value;
}

}  // namespace

RVMemoryFile::RVMemoryFile() : mBuffer(kInitialCapacity), mPosition(0) {}

void RVMemoryFile::SetBuffer(HXBlob data) {
  mBuffer = std::move(data);
  mPosition = 0;
}

void RVMemoryFile::Write(uint32_t type, const void* bytes, uint32_t count) {
  const uint64_t needed = static_cast<uint64_t>(mPosition) + 8 + count;
  if (needed > kMaximumSize) {
    throw HXException(kWriteGeneral);
  }
  uint8_t* data;
  try {
    const uint64_t capacity = mBuffer.GetCapacity();
    uint64_t target = capacity;
    if (capacity < needed) {
      // Doubling keeps the number of copies logarithmic in the record's size.
      target = capacity * 2 > needed ? capacity * 2 : needed;
      if (target > kMaximumSize) {
        target = kMaximumSize;
      }
    }
    data = mBuffer.GetBuffer(static_cast<uint32_t>(target));
    mBuffer.SetSize(static_cast<uint32_t>(needed));
  } catch (...) {
    throw HXException(kWriteGeneral);
  }
  PutUInt32(data + mPosition, type);
  PutUInt32(data + mPosition + 4, count);
  if (count > 0) {
    memcpy(data + mPosition + 8, bytes, count);
  }
  mPosition = static_cast<uint32_t>(needed);
}

void RVMemoryFile::Read(void* destination, uint32_t count) {
  // In 64 bits, so that no count can wrap past the test.
  if (static_cast<uint64_t>(mPosition) + count > mBuffer.GetSize()) {
    throw HXException(kInsufficientData);
  }
  if (count > 0) {
    memcpy(destination, mBuffer.GetData() + mPosition, count);
  }
  mPosition += count;
}

void RVMemoryFile::CheckType(uint32_t expected) {
  uint8_t word[4];
  Read(word, sizeof(word));
  if (GetUInt32(word) != expected) {
    throw HXException(kInvalidType);
  }
}

uint32_t RVMemoryFile::ReadItemHeader(uint32_t expected) {
  // Most items are whole: the type and length words are then taken in one
  // step, as a list of thousands of records has hundreds of thousands.
  const uint32_t size = mBuffer.GetSize();
  if (size - mPosition >= 8) {
    const uint8_t* words = mBuffer.GetData() + mPosition;
    mPosition += 4;
    if (GetUInt32(words) != expected) {
      throw HXException(kInvalidType);
    }
    mPosition += 4;
    return GetUInt32(words + 4);
  }
  CheckType(expected);
  uint8_t lengthWord[4];
  Read(lengthWord, sizeof(lengthWord));
  return GetUInt32(lengthWord);
}

const uint8_t* RVMemoryFile::ReadFixedItem(uint32_t expected, uint32_t width) {
  // The whole item in one test, in 64 bits so that nothing wraps: the type
  // word, the length word unread, and the value's own width.
  const uint32_t size = mBuffer.GetSize();
  if (static_cast<uint64_t>(mPosition) + 8 + width <= size) {
    const uint8_t* item = mBuffer.GetData() + mPosition;
    if (GetUInt32(item) != expected) {
      mPosition += 4;
      throw HXException(kInvalidType);
    }
    mPosition += 8 + width;
    return item + 8;
  }
  // A short archive: step by step, for the same errors at the same places.
  ReadItemHeader(expected);
  if (static_cast<uint64_t>(mPosition) + width > size) {
    throw HXException(kInsufficientData);
  }
  const uint8_t* value = mBuffer.GetData() + mPosition;
  mPosition += width;
  return value;
}

void RVMemoryFile::WriteBool(bool value) {
  const uint8_t byte = value ? 1 : 0;
  Write(kTypeBool, &byte, 1);
}

void RVMemoryFile::WriteDateTime(const COleDateTime& value) {
  const double oleDate = static_cast<double>(value);
  uint64_t bits;
  memcpy(&bits, &oleDate, sizeof(bits));
  uint8_t bytes[8];
  PutUInt64(bytes, bits);
  Write(kTypeDateTime, bytes, sizeof(bytes));
}

void RVMemoryFile::WriteString(const CString& value) {
  // The Latin-1 cache holds exactly one byte per character.
  Write(kTypeString, value.c_str(), static_cast<uint32_t>(value.GetLength()));
}

void RVMemoryFile::WriteUInt32(uint32_t value) {
  uint8_t bytes[4];
  PutUInt32(bytes, value);
  Write(kTypeUInt32, bytes, sizeof(bytes));
}

void RVMemoryFile::WriteInt32(int32_t value) {
  uint8_t bytes[4];
  PutUInt32(bytes, static_cast<uint32_t>(value));
  Write(kTypeInt32, bytes, sizeof(bytes));
}

void RVMemoryFile::ReadBool(bool& value) {
  value = *ReadFixedItem(kTypeBool, 1) != 0;
}

void RVMemoryFile::ReadDateTime(COleDateTime& value) {
  const uint64_t bits = GetUInt64(ReadFixedItem(kTypeDateTime, 8));
  double oleDate;
  memcpy(&oleDate, &bits, sizeof(oleDate));
  value = oleDate;
}

void RVMemoryFile::ReadString(CString& value) {
  const uint32_t length = ReadItemHeader(kTypeString);
  if (length == 0) {
    value.Empty();
    return;
  }
  // Checked before anything is allocated: the length comes from the file.
  if (length > mBuffer.GetSize() - mPosition) {
    throw HXException(kInsufficientData);
  }
  // Widened straight from the archive, up to the first zero byte.
  try {
    value.SetStringUpToZero(reinterpret_cast<const char*>(mBuffer.GetData() + mPosition), length);
  } catch (...) {
    throw HXException(kReadGeneral);
  }
  mPosition += length;
}

void RVMemoryFile::ReadUInt32(uint32_t& value) {
  value = GetUInt32(ReadFixedItem(kTypeUInt32, 4));
}

void RVMemoryFile::ReadInt32(int32_t& value) {
  value = static_cast<int32_t>(GetUInt32(ReadFixedItem(kTypeInt32, 4)));
}
