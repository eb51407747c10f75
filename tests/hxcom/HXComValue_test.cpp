/*
 * Tests the HXCom wire values: how each kind converts to 32-bit and 16-bit integers, text and
 * dates, the exact bytes it encodes to, and how scrambling, moves and borrowed text behave. Each
 * parameterized table pairs a name with a factory lambda, so every case builds a fresh value, and
 * the name becomes the test's name. The encode tests write into a buffer one byte longer than the
 * expected bytes, so they can catch a write past the stated length. The death tests check that an
 * unknown non-null type and a null text pointer stop the process.
 */
#include "library/hxcom/HXComValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "library/hx/ProtocolKeys.h"
#include "library/hxcom/HXComRC4.h"
#include "tests/hxcom/HXComTestUtil.h"

namespace {

using hxcom_test::Bytes;
using hxcom_test::FromHex;
using hxcom_test::ToHex;

using MakeValue = std::function<std::unique_ptr<HXComValue>()>;

// Captures the constructor arguments by value, so the table can keep the factory and each test run
// can build its own value from it.
template <class T, class... Args>
MakeValue Make(Args... args) {
  return [=]() -> std::unique_ptr<HXComValue> { return std::make_unique<T>(args...); };
}

// Builds a base value from only a type code; TypeBytes shows this gives the null form, with 0x80
// added to the code (0x85 for the 32-bit integer code).
MakeValue Null(uint32_t code) {
  return [=]() { return std::make_unique<HXComValue>(code); };
}

// What each conversion gives, value by value.
struct ConversionCase {
  const char* name;
  MakeValue make;
  int32_t asInteger32;
  int16_t asInteger16;
  const char* asString;
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.name;
}

// The 16-bit column keeps the low 16 bits of the 32-bit result. For example, 70000 - 65536 = 4464,
// 65535 reads as -1, and -70000 + 2*65536 = 61072, which reads as -4464. Doubles are cut toward
// zero (2.5 gives 2, -3.7 gives -3). Out-of-range doubles are clamped to INT32_MAX or INT32_MIN,
// whose low halves read -1 and 0. "4294967297" is 2^32 + 1 and wraps to 1. Strings parse leading
// digits after spaces. Binary text stops at its first zero byte. Dates, table starts and nulls
// give 0 and "".
const ConversionCase kConversions[] = {
    {"Int32Minus1", Make<HXComInteger32>(-1), -1, -1, "-1"},
    {"UInt32Max", Make<HXComUInteger32>(4294967295u), -1, -1, "4294967295"},
    {"Int8Negative", Make<HXComInteger8>(int8_t{-100}), -100, -100, "-100"},
    {"UInt8High", Make<HXComUInteger8>(uint8_t{200}), 200, 200, "200"},
    {"Int16Negative", Make<HXComInteger16>(int16_t{-30000}), -30000, -30000, "-30000"},
    {"UInt16High", Make<HXComUInteger16>(uint16_t{65535}), 65535, -1, "65535"},
    {"Int32For16Bits", Make<HXComInteger32>(70000), 70000, 4464, "70000"},
    {"Double", Make<HXComDouble>(2.5), 2, 2, "2.500000"},
    {"FloatNegative", Make<HXComFloat>(-3.7f), -3, -3, "-3.700000"},
    {"DoubleFor16Bits", Make<HXComDouble>(70000.9), 70000, 4464, "70000.900000"},
    // Out of the 32-bit range: held to it rather than undefined.
    {"DoubleHuge", Make<HXComDouble>(1e20), INT32_MAX, -1, "100000000000000000000.000000"},
    {"DoubleHugeNegative", Make<HXComDouble>(-1e20), INT32_MIN, 0, "-100000000000000000000.000000"},
    {"DoubleNaN", Make<HXComDouble>(std::numeric_limits<double>::quiet_NaN()), 0, 0, "nan"},
    {"StringDigits", Make<HXComString>(" 42abc"), 42, 42, " 42abc"},
    {"StringLetters", Make<HXComString>("abc"), 0, 0, "abc"},
    {"StringSigned", Make<HXComString>("-70000"), -70000, -4464, "-70000"},
    {"StringOver32Bits", Make<HXComString>("4294967297"), 1, 1, "4294967297"},
    {"BinaryText", Make<HXComBinary>(uint32_t{5}, "ab\0cd"), 0, 0, "ab"},
    {"DateTime",
     Make<HXComDateTime>(int16_t{2024}, uint8_t{3}, uint8_t{5}, uint8_t{1}, uint8_t{2}, uint8_t{3}),
     0, 0, ""},
    {"TableStart", Make<HXComTableStart>(uint32_t{4}), 0, 0, ""},
    {"NullInt32", Null(kHXComTypeInteger32), 0, 0, ""},
    {"NullString", Null(kHXComTypeString), 0, 0, ""},
    {"NullDouble", Null(kHXComTypeDouble), 0, 0, ""},
    {"Placeholder", []() { return std::make_unique<HXComValue>(); }, 0, 0, ""},
};

// Parameterized fixture; each ConversionCase runs as its own named test.
class HXComValueConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(HXComValueConversionTest, Converts) {
  const ConversionCase& c = GetParam();
  // The factory makes a new value for each run, so no state carries over between cases.
  std::unique_ptr<HXComValue> value = c.make();
  EXPECT_EQ(c.asInteger32, value->AsInteger32());
  EXPECT_EQ(c.asInteger16, value->AsInteger16());
  EXPECT_STREQ(c.asString, value->AsString().c_str());
}

// The generator returns the case's name, so test names and the PrintTo output both show it.
INSTANTIATE_TEST_SUITE_P(Values,
                         HXComValueConversionTest,
                         testing::ValuesIn(kConversions),
                         [](const testing::TestParamInfo<ConversionCase>& info) {
                           return std::string(info.param.name);
                         });

// A date value returns its own fields; every other kind, including a null date, returns the date
// class's zero point, 1899-12-30 00:00:00.
TEST(HXComValueTest, AsDateTimeOfADateTimeAndOfAnythingElse) {
  HXComDateTime date(int16_t{2024}, 3, 5, 13, 45, 30);
  EXPECT_TRUE(date.AsDateTime() == COleDateTime(2024, 3, 5, 13, 45, 30));

  const COleDateTime base(1899, 12, 30, 0, 0, 0);
  EXPECT_TRUE(HXComValue(kHXComTypeDateTime).AsDateTime() == base);
  EXPECT_TRUE(HXComInteger32(5).AsDateTime() == base);
  // Date-like text is not parsed: it gives the zero point too.
  EXPECT_TRUE(HXComString("2024-03-05").AsDateTime() == base);
}

// A value built from a date reads back equal to that date, field for field.
TEST(HXComValueTest, DateTimeFromADateKeepsItsLocalFields) {
  const COleDateTime when(2023, 11, 30, 23, 59, 58);
  HXComDateTime value(when);
  EXPECT_TRUE(value.AsDateTime() == when);
}

TEST(HXComValueTest, ReceivedFieldsOutOfRangeArePassedOnUnchecked) {
  // Month 13 is not refused: the date is made from the fields as they are.
  HXComDateTime value(int16_t{2024}, 13, 1, 0, 0, 0);
  EXPECT_TRUE(value.AsDateTime() == COleDateTime(2024, 13, 1, 0, 0, 0));
  // The date class rolls month 13 into January of the following year, so the year reads 2025.
  EXPECT_EQ(2025, value.AsDateTime().GetYear());
}

// Type byte layout as checked here: the low bits hold the kind (0x05 for a 32-bit integer, 0x0D
// for a table start), 0x40 marks scrambled (0x45), and 0x80 marks null. A default value is 0x80
// alone.
TEST(HXComValueTest, TypeBytes) {
  EXPECT_EQ(0x80, HXComValue().GetType());
  EXPECT_EQ(0x85, HXComValue(kHXComTypeInteger32).GetType());
  EXPECT_TRUE(HXComValue(kHXComTypeString).IsNull());
  EXPECT_EQ(0x05, HXComInteger32(1).GetType());
  EXPECT_EQ(0x45, HXComInteger32(1, true).GetType());
  EXPECT_TRUE(HXComString("x", true).IsScrambled());
  EXPECT_EQ(0x0D, HXComTableStart(2).GetType());
}

// Encoded bytes of each kind, with no scrambling, as the wire table gives
// them: type byte, then the payload little-endian.
struct EncodeCase {
  const char* name;
  MakeValue make;
  const char* hex;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

// String lengths count the terminating zero, so "Hi" gives 3 and "" gives 1. Binary lengths count
// only the data bytes. A null value or a placeholder encodes as its single type byte.
const EncodeCase kEncodings[] = {
    {"Int8", Make<HXComInteger8>(int8_t{-2}), "01 FE"},
    {"UInt8", Make<HXComUInteger8>(uint8_t{0xAB}), "02 AB"},
    {"Int16", Make<HXComInteger16>(int16_t{-2}), "03 FE FF"},
    {"UInt16", Make<HXComUInteger16>(uint16_t{0x1234}), "04 34 12"},
    {"Int32", Make<HXComInteger32>(0x01020304), "05 04 03 02 01"},
    {"UInt32", Make<HXComUInteger32>(0xFFFFFFFEu), "06 FE FF FF FF"},
    // IEEE 754: 1.5f is 0x3FC00000, -2.0 is 0xC000000000000000.
    {"Float", Make<HXComFloat>(1.5f), "07 00 00 C0 3F"},
    {"Double", Make<HXComDouble>(-2.0), "08 00 00 00 00 00 00 00 C0"},
    {"DateTime",
     Make<HXComDateTime>(int16_t{2024},
                         uint8_t{3},
                         uint8_t{5},
                         uint8_t{13},
                         uint8_t{45},
                         uint8_t{30}),
     "09 E8 07 03 05 0D 2D 1E 00"},
    {"String", Make<HXComString>("Hi"), "0A 03 00 00 00 48 69 00"},
    {"EmptyString", Make<HXComString>(""), "0A 01 00 00 00 00"},
    {"Binary", Make<HXComBinary>(uint32_t{3}, "\x01\x00\xFF"), "0B 03 00 00 00 01 00 FF"},
    {"EmptyBinary", Make<HXComBinary>(HXBlob()), "0B 00 00 00 00"},
    {"TableStart", Make<HXComTableStart>(uint32_t{3}), "0D 03 00 00 00"},
    {"NullString", Null(kHXComTypeString), "8A"},
    {"Placeholder", []() { return std::make_unique<HXComValue>(); }, "80"},
};

// Parameterized fixture for the encode table.
class HXComValueEncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(HXComValueEncodeTest, WritesTheWireBytes) {
  const EncodeCase& c = GetParam();
  std::unique_ptr<HXComValue> value = c.make();
  const Bytes expected = FromHex(c.hex);
  // The stated length must match before the write, because callers size their buffers from
  // GetEncodeLength.
  ASSERT_EQ(expected.size(), value->GetEncodeLength());
  // Every byte starts as 0xEE. The extra last byte must stay 0xEE after encoding, or the encoder
  // wrote beyond its length.
  Bytes out(expected.size() + 1, 0xEE);
  // A real scrambler is passed in, but no case sets the scrambled flag, so the output must come
  // out unscrambled.
  const ProtocolKeys::Key& key = ProtocolKeys::Get().scramblingKey;
  HXComRC4 scrambler(key.data(), 16);
  EXPECT_EQ(expected.size(), value->EncodePacketData(out.data(), &scrambler));
  EXPECT_EQ(0xEE, out.back()) << "wrote past its encoded length";
  out.pop_back();
  EXPECT_EQ(ToHex(expected), ToHex(out));
}

INSTANTIATE_TEST_SUITE_P(Values,
                         HXComValueEncodeTest,
                         testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<EncodeCase>& info) {
                           return std::string(info.param.name);
                         });

// Only the payload is scrambled. Type 0x4A (0x40 plus string 0x0A) and the length word 3 stay
// clear, while 'p', 'w' and the terminating zero are each XORed with the next keystream byte.
TEST(HXComValueTest, ScrambledStringKeepsItsLengthWordClear) {
  const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  HXComString value("pw", true);
  Bytes out(value.GetEncodeLength());
  HXComRC4 scrambler(key, 16);
  value.EncodePacketData(out.data(), &scrambler);
  // Three keystream bytes: two letters plus the terminator.
  const Bytes stream = hxcom_test::ReferenceRc4Keystream(key, 16, 3);
  const Bytes expected = {0x4A,
                          3,
                          0,
                          0,
                          0,
                          static_cast<uint8_t>('p' ^ stream[0]),
                          static_cast<uint8_t>('w' ^ stream[1]),
                          stream[2]};
  EXPECT_EQ(ToHex(expected), ToHex(out));
}

// A binary value keeps a reference to the caller's blob, while a string takes its own copy of the
// text.
TEST(HXComValueTest, BinarySharesTheBlobAndStringCopiesTheText) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  HXBlob blob(bytes, 4);
  HXComBinary binary(blob);
  // Same data pointer, so the blob was shared and not copied.
  EXPECT_EQ(blob.GetData(), binary.GetBlob().GetData());

  char text[] = "abc";
  HXComString string(text);
  // Changing the source after construction must leave the string's copy as it was.
  text[0] = 'x';
  EXPECT_STREQ("abc", string.GetText());
}

// With an explicit length, the text ends at the first zero byte or at that length, whichever comes
// first. A null pointer with length 0 gives "".
TEST(HXComValueTest, StringFromBytesStopsAtTheFirstZeroOrTheEnd) {
  EXPECT_STREQ("ab", HXComString("ab\0cd", 5, false).GetText());
  EXPECT_STREQ("abc", HXComString("abcdef", 3, false).GetText());
  EXPECT_STREQ("", HXComString(nullptr, 0, false).GetText());
}

// Values move into and around a packet's list: the payload goes with them
// and the source is left an empty placeholder (ASan checks nothing is freed
// twice or lost).
TEST(HXComValueTest, MovingTakesThePayloadAlong) {
  const uint8_t bytes[3] = {7, 8, 9};
  HXBlob blob(bytes, 3);
  HXComBinary binary(blob, true);
  // Moving into a base-class value keeps the scrambled binary type and its payload: 1 type byte +
  // 4 length bytes + 3 data bytes = 8.
  HXComValue moved(std::move(binary));
  EXPECT_EQ(kHXComTypeBinary | kHXComScrambledFlag, moved.GetType());
  EXPECT_EQ(8u, moved.GetEncodeLength());
  // Two references: the local blob and the moved-to value.
  EXPECT_EQ(2, blob.GetRefCountForTesting());
  // The moved-from value is left as the 0x80 placeholder.
  EXPECT_EQ(0x80, binary.GetType());

  HXComValue target(HXComString("old text"));
  // Move-assigning over a value that holds a string must free that string and take the binary
  // payload.
  target = std::move(moved);
  EXPECT_EQ(8u, target.GetEncodeLength());
  EXPECT_STREQ("", moved.AsString());

  HXComValue text(HXComString("kept"));
  target = std::move(text);
  EXPECT_STREQ("kept", target.AsString());
  // 1 + 4 + "kept" with its terminator (5) = 10 bytes.
  EXPECT_EQ(10u, target.GetEncodeLength());
  // Back to one reference: assigning the text over the binary released the blob.
  EXPECT_EQ(1, blob.GetRefCountForTesting());
}

// A text in a packet's store is written exactly as an own copy would be, and
// is never freed by the value: the store here is a stack array, which ASan
// would report if a value or a value moved from it deleted it.
TEST(HXComValueTest, StringInStoreEncodesLikeAnOwnCopyAndFreesNothing) {
  // Only the first 6 bytes are used; the zero and "next" after them must not be read.
  const char store[] = "secret\0next";
  for (const bool scrambled : {false, true}) {
    SCOPED_TRACE(scrambled ? "scrambled" : "clear");
    // The value points into the store and does not copy it; it must encode and read exactly like
    // an owned HXComString.
    HXComValue borrowed = HXComValue::StringInStore(store, 6, scrambled);
    HXComString owned("secret", scrambled);
    ASSERT_EQ(owned.GetEncodeLength(), borrowed.GetEncodeLength());
    Bytes fromStore(borrowed.GetEncodeLength());
    Bytes fromCopy(owned.GetEncodeLength());
    // Two scramblers fresh from the same key start at the same keystream position, so the
    // scrambled outputs can be compared byte for byte.
    HXComRC4 first = HXComRC4::ForScramblingKey();
    HXComRC4 second = HXComRC4::ForScramblingKey();
    borrowed.EncodePacketData(fromStore.data(), &first);
    owned.EncodePacketData(fromCopy.data(), &second);
    EXPECT_EQ(ToHex(fromCopy), ToHex(fromStore));
    EXPECT_STREQ("secret", borrowed.AsString());

    HXComValue moved(std::move(borrowed));
    HXComValue assigned(HXComString("old text"));
    // Moving and then move-assigning the borrowed value must carry the pointer along and never
    // free the stack store.
    assigned = std::move(moved);
    EXPECT_STREQ("secret", assigned.AsString());
    // The store still holds "secret" unchanged after all the moves.
    EXPECT_EQ(ToHex(FromHex("73 65 63 72 65 74")),
              ToHex(reinterpret_cast<const uint8_t*>(store), 6));
  }
}

// Encoding a value whose kind is unknown stops the process, and the message names GetEncodeLength.
TEST(HXComValueDeathTest, EncodingANonNullValueOfNoKnownTypeStops) {
  // Only a subclass misusing the base's constructor can make one.
  struct Bad : HXComValue {
    // Type 20 without the null flag is not one of the kinds this encoder handles.
    Bad() : HXComValue(20, false) {}
  };
  Bad bad;
  EXPECT_DEATH(bad.GetEncodeLength(), "HXComValue::GetEncodeLength");
}

TEST(HXComValueDeathTest, NullTextStops) {
  // Building a string from a null text pointer stops with the quoted condition.
  EXPECT_DEATH(HXComString(static_cast<const char*>(nullptr)), "text != nullptr");
}

}  // namespace
