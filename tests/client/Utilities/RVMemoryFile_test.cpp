/*
 * Tests RVMemoryFile, an in-memory archive that writes and reads tagged items. The tests check the
 * raw bytes, round trips, buffer growth and error handling. As the expected bytes show, each item
 * is a four-byte little-endian type word, then a four-byte length word, then a payload. Readers
 * check the type word and the bytes left before they change the output value. Bytes, Load and
 * ErrorOf let the table-driven tests compare raw bytes, start a reader on hand-made input, and
 * compare a thrown message as a plain string.
 */
#include "client/Utilities/RVMemoryFile.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/hx/HXException.h"

namespace {

// These are compared letter for letter with HXException::GetMessageText, so their spelling must
// match the text RVMemoryFile raises.
constexpr char kInsufficientData[] = "Read error - insufficent data";
constexpr char kInvalidType[] = "Invalid type read from file";

// Copies only the used bytes (GetSize of them, not the capacity), so two archives compare by
// content.
std::vector<uint8_t> Bytes(const RVMemoryFile& archive) {
  const HXBlob& buffer = archive.GetBuffer();
  return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

// An archive holding exactly |bytes|, positioned at the start.
void Load(RVMemoryFile& archive, const std::vector<uint8_t>& bytes) {
  archive.SetBuffer(HXBlob(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// The message of the HXException |action| raises; "" when it raises none.
std::string ErrorOf(const std::function<void()>& action) {
  // Only HXException is caught; any other exception propagates and fails the calling test.
  try {
    action();
  } catch (const HXException& e) {
    return e.GetMessageText();
  }
  return "";
}

// The growth tests below start from this capacity of 512 with nothing used.
TEST(RVMemoryFileTest, StartsEmptyWithRoomFor512Bytes) {
  RVMemoryFile archive;
  EXPECT_EQ(archive.GetBuffer().GetSize(), 0u);
  EXPECT_EQ(archive.GetBuffer().GetCapacity(), 512u);
  EXPECT_EQ(archive.GetPosition(), 0u);
}

TEST(RVMemoryFileTest, ItemsHaveTheDocumentedBytes) {
  struct Case {
    const char* name;
    std::function<void(RVMemoryFile&)> write;
    std::vector<uint8_t> bytes;
  };
  // Type words, as the cases show: 0 bool, 1 date-time, 2 text, 3 uint32, 4 int32. The length word
  // is the payload size, for example 1 for a bool, 4 for an int and 5 for the five-character text.
  const std::vector<Case> cases = {
      {"bool true", [](RVMemoryFile& a) { a.WriteBool(true); }, {0, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"bool false", [](RVMemoryFile& a) { a.WriteBool(false); }, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"int32 -1",
       [](RVMemoryFile& a) { a.WriteInt32(-1); },
       {4, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"uint32 0x12345678",
       [](RVMemoryFile& a) { a.WriteUInt32(0x12345678); },
       {3, 0, 0, 0, 4, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}},
      {"empty text", [](RVMemoryFile& a) { a.WriteString(""); }, {2, 0, 0, 0, 0, 0, 0, 0}},
      // ISO Latin-1: e-acute is one byte, a character above U+00FF is '?'.
      {"latin-1 text",
       [](RVMemoryFile& a) { a.WriteString(CString(std::u16string(u"Caf\u00e9\u20ac"))); },
       {2, 0, 0, 0, 5, 0, 0, 0, 'C', 'a', 'f', 0xE9, '?'}},
      {"date-time",
       [](RVMemoryFile& a) { a.WriteDateTime(COleDateTime(45000.5)); },
       {1, 0, 0, 0, 8, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x10, 0xF9, 0xE5, 0x40}},
  };
  // A fresh archive per case keeps one item's bytes out of the next, and the position check shows
  // writing leaves the position just past the item.
  for (const Case& c : cases) {
    RVMemoryFile archive;
    c.write(archive);
    EXPECT_EQ(Bytes(archive), c.bytes) << c.name;
    EXPECT_EQ(archive.GetPosition(), c.bytes.size()) << c.name;
  }
}

TEST(RVMemoryFileTest, EveryTypeReadsBackWhatWasWritten) {
  RVMemoryFile out;
  out.WriteBool(true);
  out.WriteBool(false);
  out.WriteDateTime(COleDateTime(46027.375));
  out.WriteString(CString(std::u16string(u"Gr\u00fc\u00dfe")));
  out.WriteString("");
  out.WriteUInt32(0xFFFFFFFF);
  out.WriteInt32(INT32_MIN);

  RVMemoryFile in;
  // The reads below start from the first item, so they rely on the reader being positioned at 0
  // after SetBuffer.
  in.SetBuffer(out.GetBuffer());
  // Each output starts at a value different from the one expected, so a read that left it
  // untouched would fail.
  bool b1 = false, b2 = true;
  COleDateTime date;
  CString text = "previous", empty = "previous";
  uint32_t u = 0;
  int32_t i = 0;
  in.ReadBool(b1);
  in.ReadBool(b2);
  in.ReadDateTime(date);
  in.ReadString(text);
  in.ReadString(empty);
  in.ReadUInt32(u);
  in.ReadInt32(i);
  EXPECT_TRUE(b1);
  EXPECT_FALSE(b2);
  // An exact double comparison works because the date travels as its eight raw bytes.
  EXPECT_EQ(static_cast<double>(date), 46027.375);
  // Every character here is at or below U+00FF, so the Latin-1 encoding round-trips it; the euro
  // case above shows a wider character would come back as '?'.
  EXPECT_EQ(text, CString(std::u16string(u"Gr\u00fc\u00dfe")));
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(u, 0xFFFFFFFFu);
  EXPECT_EQ(i, INT32_MIN);
  // The reader consumed exactly the bytes that were written.
  EXPECT_EQ(in.GetPosition(), out.GetBuffer().GetSize());
}

// Each int32 item takes 8 header bytes plus 4, so 50 items make 600 bytes. The 43rd item would
// reach 516, more than 512, so the capacity doubles to 1024, which holds the rest. The set
// therefore ends with just two values.
TEST(RVMemoryFileTest, A600ByteArchiveGrowsOnceFrom512To1024) {
  RVMemoryFile archive;
  std::set<uint32_t> capacities = {archive.GetBuffer().GetCapacity()};
  // 50 items of 12 bytes.
  for (int i = 0; i < 50; ++i) {
    archive.WriteInt32(i);
    capacities.insert(archive.GetBuffer().GetCapacity());
  }
  EXPECT_EQ(archive.GetBuffer().GetSize(), 600u);
  EXPECT_EQ(capacities, (std::set<uint32_t>{512, 1024}));
}

// The text needs 8 + 2000 = 2008 bytes, more than the doubled 1024, so the capacity goes straight
// to the needed size.
TEST(RVMemoryFileTest, AnItemLargerThanTwiceTheCapacityGrowsToFitIt) {
  RVMemoryFile archive;
  archive.WriteString(CString('x', 2000));
  EXPECT_EQ(archive.GetBuffer().GetSize(), 2008u);
  EXPECT_EQ(archive.GetBuffer().GetCapacity(), 2008u);
}

// ReadBool takes one payload byte whatever the length word says. The int item therefore starts at
// offset 9, not at 13.
TEST(RVMemoryFileTest, FixedWidthReadersIgnoreTheLengthWord) {
  // A bool whose length word says 5, then an int right after its one byte.
  RVMemoryFile archive;
  Load(archive, {0, 0, 0, 0, 5, 0, 0, 0, 7, 4, 0, 0, 0, 4, 0, 0, 0, 42, 0, 0, 0});
  bool b = false;
  int32_t i = 0;
  archive.ReadBool(b);
  archive.ReadInt32(i);
  EXPECT_TRUE(b);  // any non-zero byte
  EXPECT_EQ(i, 42);
}

// The length word 5 covers 'a', 'b', 0, 'c', 'd'. The text stops at the zero, but the reader still
// advances all 5 bytes, to offset 13, where the bool item starts.
TEST(RVMemoryFileTest, AZeroByteInsideATextEndsIt) {
  RVMemoryFile archive;
  Load(archive, {2, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 0, 0, 0, 0, 1, 0, 0, 0, 1});
  CString text;
  bool b = false;
  archive.ReadString(text);
  archive.ReadBool(b);
  EXPECT_EQ(text, "ab");
  EXPECT_TRUE(b);  // the whole value was consumed
}

// Each read helper seeds its output and checks it afterwards, so every case also shows that a
// failed read leaves the value unchanged.
TEST(RVMemoryFileTest, MalformedArchivesRaiseTheirErrorAndLeaveTheValue) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<void(RVMemoryFile&)> read;
    const char* error;
  };
  const auto readUInt = [](RVMemoryFile& a) {
    uint32_t v = 77;
    a.ReadUInt32(v);
    EXPECT_EQ(v, 77u);
  };
  const auto readBool = [](RVMemoryFile& a) {
    bool v = false;
    a.ReadBool(v);
    EXPECT_FALSE(v);
  };
  const auto readText = [](RVMemoryFile& a) {
    CString v = "kept";
    a.ReadString(v);
    EXPECT_EQ(v, "kept");
  };
  const auto readDate = [](RVMemoryFile& a) {
    COleDateTime v(1.0);
    a.ReadDateTime(v);
    EXPECT_EQ(static_cast<double>(v), 1.0);
  };
  // "text read as bool" has a header but no payload, yet it gives an invalid type error. So the
  // type check runs before the payload size check. The huge lengths must be rejected by comparing
  // them with the bytes left.
  const std::vector<Case> cases = {
      {"empty archive", {}, readBool, kInsufficientData},
      {"int32 read as uint32", {4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0}, readUInt, kInvalidType},
      {"text read as bool", {2, 0, 0, 0, 0, 0, 0, 0}, readBool, kInvalidType},
      {"type word cut short", {0, 0, 0}, readBool, kInsufficientData},
      {"no length word", {0, 0, 0, 0}, readBool, kInsufficientData},
      {"bool without its byte", {0, 0, 0, 0, 1, 0, 0, 0}, readBool, kInsufficientData},
      {"uint32 cut short", {3, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3}, readUInt, kInsufficientData},
      {"date cut short",
       {1, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7},
       readDate,
       kInsufficientData},
      {"text one byte short", {2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b'}, readText, kInsufficientData},
      // Nothing of this size may be allocated: ASan would report it.
      {"text of 4 GiB", {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, readText, kInsufficientData},
      {"text of 2 GiB", {2, 0, 0, 0, 0x00, 0x00, 0x00, 0x80, 'a'}, readText, kInsufficientData},
  };
  for (const Case& c : cases) {
    RVMemoryFile archive;
    Load(archive, c.bytes);
    EXPECT_EQ(ErrorOf([&] { c.read(archive); }), c.error) << c.name;
  }
}

}  // namespace
