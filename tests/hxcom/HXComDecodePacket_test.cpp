/*
 * Tests HXComDecodePacket: parsing the header and verb, reading typed fields, unscrambling, AES
 * decryption, response status, tables, and how damaged input is refused and logged. Most packets
 * are built by Packet, which prefixes hex fields with a header and the verb "T" and then patches
 * in the length. A field is a type byte followed by its data; the tests use type bytes with 0x80
 * set as null fields, which carry no data. Decode calls return false when a value was read and
 * true on null, which leaves the output alone. A running field index, with the verb as field 1,
 * appears in refusal messages and logs.
 */
#include "library/hxcom/HXComDecodePacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "library/hx/ProtocolKeys.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComTable.h"
#include "tests/hxcom/HXComGoldenPackets.h"

namespace {

using namespace hxcom_test;

// A packet "T", id 1, with |fields| (hex) after the verb; the length in the
// header is set to the bytes given.
Bytes Packet(const std::string& fields) {
  // 13 header bytes (magic, zero length, id 1), then the verb as a String field: type 0A, length
  // 2, 'T' and a zero byte.
  Bytes packet = FromHex("48 58 43 4F 4D | 00 00 00 00 | 01 00 00 00 | 0A 02 00 00 00 54 00");
  const Bytes rest = FromHex(fields);
  packet.insert(packet.end(), rest.begin(), rest.end());
  // Only the low two length bytes are set, so packets built here must stay under 65536 bytes.
  packet[5] = static_cast<uint8_t>(packet.size());
  packet[6] = static_cast<uint8_t>(packet.size() >> 8);
  return packet;
}

TEST(HXComDecodePacketTest, ReadsThePlainRequest) {
  // The golden request holds an Int32, a null String and a UInt8 after the verb.
  HXComDecodePacket packet(ToBlob(GoldenPlainRequest()));
  EXPECT_TRUE(packet.IsComplete());
  EXPECT_FALSE(packet.IsEncoding());
  EXPECT_STREQ("GET_INFO", packet.GetVerbName());
  EXPECT_EQ(0x0A0B0C0Du, packet.GetMessageId());
  int32_t number = 0;
  EXPECT_FALSE(packet.DecodeInteger32(&number));
  EXPECT_EQ(0x01020304, number);
  CString text("untouched");
  EXPECT_TRUE(packet.DecodeString(&text));
  EXPECT_STREQ("untouched", text);
  uint8_t small = 0;
  EXPECT_FALSE(packet.DecodeUInteger8(&small));
  EXPECT_EQ(7, small);
  // Four fields have been read: the verb and the three after it.
  EXPECT_EQ(4u, packet.GetFieldIndex());
  uint8_t type = 0xEE;
  // At the end of the packet, PeekField returns false and does not write its output.
  EXPECT_FALSE(packet.PeekField(&type));
  EXPECT_EQ(0xEE, type);
}

TEST(HXComDecodePacketTest, UnscramblesFieldsWithOneKeystream) {
  const HXBlob wire = ToBlob(GoldenScrambledRequest());
  const Bytes before = ToBytes(wire);
  // Built from a const blob, so unscrambling must leave the caller's bytes as they were.
  HXComDecodePacket packet(wire);
  EXPECT_STREQ("LOGIN", packet.GetVerbName());
  CString user;
  CString password;
  int32_t five = 0;
  int32_t untouched = 99;
  int32_t minusTwo = 0;
  // The scrambled fields are read in order with one continuing keystream; the null Int32 between
  // them consumes none of it.
  EXPECT_FALSE(packet.DecodeString(&user));
  EXPECT_FALSE(packet.DecodeInteger32(&five));
  EXPECT_TRUE(packet.DecodeInteger32(&untouched));
  EXPECT_FALSE(packet.DecodeString(&password));
  EXPECT_FALSE(packet.DecodeInteger32(&minusTwo));
  EXPECT_STREQ("alice", user);
  EXPECT_EQ(5, five);
  EXPECT_EQ(99, untouched);
  EXPECT_STREQ("pw1", password);
  EXPECT_EQ(-2, minusTwo);
  // Unscrambling happened in the packet's own bytes, not in the sender's.
  EXPECT_EQ(ToHex(before), ToHex(wire));
}

// A received packet handed over by move is read in its own bytes: no copy,
// however many fields are unscrambled.
TEST(HXComDecodePacketTest, APacketMovedInIsReadWithoutACopy) {
  HXBlob wire = ToBlob(GoldenScrambledRequest());
  const uint8_t* bytes = wire.GetData();
  // After the move, the packet owns the blob's bytes and the source is left empty; the check
  // compares data pointers.
  HXComDecodePacket packet(std::move(wire));
  CString user;
  EXPECT_FALSE(packet.DecodeString(&user));
  EXPECT_STREQ("alice", user);
  EXPECT_EQ(packet.GetData().GetData(), bytes);
  EXPECT_EQ(wire.GetSize(), 0u);  // NOLINT(bugprone-use-after-move)
}

TEST(HXComDecodePacketTest, DecryptsTheEncryptedRequest) {
  HXBlob wire = ToBlob(GoldenEncryptedRequest());
  // 45 bytes: the header plus 32 encrypted bytes. Decryption strips the padding, leaving 39 bytes,
  // and rewrites the header length to match.
  ASSERT_EQ(45u, wire.GetSize());
  EXPECT_EQ(45, wire.GetData()[5]);
  HXComDecodePacket::DecryptPacket(&wire, GoldenSessionKey());
  EXPECT_EQ(39u, wire.GetSize());
  EXPECT_EQ(ToHex(GoldenClearForEncryption()), ToHex(wire));

  HXComDecodePacket packet(wire);
  EXPECT_STREQ("ABCDEFGHIJKLMNO", packet.GetVerbName());
  EXPECT_EQ(0x11223344u, packet.GetMessageId());
  int32_t value = 0;
  EXPECT_FALSE(packet.DecodeInteger32(&value));
  EXPECT_EQ(1000, value);
  uint8_t type = 0;
  EXPECT_FALSE(packet.PeekField(&type));
}

TEST(HXComDecodePacketTest, EncryptedRoundTripOfEveryPaddingLength) {
  // Verbs of 1 to 17 letters move the clear length through every remainder mod 16, so every
  // padding amount from 1 to 16 bytes is used.
  for (int letters = 1; letters <= 17; ++letters) {
    const std::string verb(static_cast<size_t>(letters), 'V');
    HXComEncodePacket sent(verb.c_str(), 5);
    sent.EncodeString("secret", true);
    HXBlob wire = sent.GetPacketData(true, GoldenSessionKey());
    EXPECT_EQ(0u, (wire.GetSize() - 13) % 16);
    HXComDecodePacket::DecryptPacket(&wire, GoldenSessionKey());
    // After decryption, the bytes must equal the unencrypted encoding exactly, header length
    // included.
    EXPECT_EQ(ToHex(sent.GetPacketData(false, nullptr)), ToHex(wire)) << letters;
  }
}

TEST(HXComDecodePacketTest, SuccessAndErrorReplies) {
  HXComDecodePacket success(ToBlob(GoldenSuccessReply()));
  // The status must be read before the fields that follow it, as both cases here do.
  success.DecodeResponseStatus();
  EXPECT_FALSE(success.IsErrorResponse());
  int32_t result = 0;
  EXPECT_FALSE(success.DecodeInteger32(&result));
  EXPECT_EQ(42, result);

  HXComDecodePacket error(ToBlob(GoldenErrorReply()));
  error.DecodeResponseStatus();
  EXPECT_TRUE(error.IsErrorResponse());
  EXPECT_STREQ("No such user", error.GetErrorReason());
  EXPECT_EQ(0x0A0B0C0Du, error.GetMessageId());
}

struct StatusCase {
  const char* name;
  const char* fields;
  bool error;
  const char* reason;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

// A status is an Int8 field (type 01): 0x53, 0x58 and 0 are all successes, and so is a null status
// (81). Only 0x45 followed by a String reason makes an error, and a null reason (8A) reads as an
// empty string.
const StatusCase kStatuses[] = {
    {"S", "01 53", false, nullptr},
    {"OtherByte", "01 58", false, nullptr},
    {"Zero", "01 00", false, nullptr},
    {"Null", "81", false, nullptr},
    {"E", "01 45 0A 03 00 00 00 6E 6F 00", true, "no"},
    {"ENullReason", "01 45 8A", true, ""},
};

class HXComDecodeStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(HXComDecodeStatusTest, OnlyETakesAnError) {
  HXComDecodePacket packet(ToBlob(Packet(GetParam().fields)));
  packet.DecodeResponseStatus();
  EXPECT_EQ(GetParam().error, packet.IsErrorResponse());
  if (GetParam().error) {
    EXPECT_STREQ(GetParam().reason, packet.GetErrorReason());
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses,
                         HXComDecodeStatusTest,
                         testing::ValuesIn(kStatuses),
                         [](const testing::TestParamInfo<StatusCase>& info) {
                           return std::string(info.param.name);
                         });

// Asking for the reason of a success reply fails the assertion shown, so this must only be called
// after IsErrorResponse returns true.
TEST(HXComDecodePacketDeathTest, ErrorReasonOfASuccessReplyStops) {
  HXComDecodePacket packet(ToBlob(GoldenSuccessReply()));
  packet.DecodeResponseStatus();
  EXPECT_DEATH(packet.GetErrorReason(), "!m_Encoding && m_ErrorResponse");
}

TEST(HXComDecodePacketTest, ReadsTheTable) {
  HXComDecodePacket packet(ToBlob(GoldenTableReply()));
  packet.DecodeResponseStatus();
  std::unique_ptr<HXComTable> table = packet.DecodeTable();
  ASSERT_EQ(1u, table->GetNumColumns());
  EXPECT_EQ(3u, table->GetNumRows());
  EXPECT_STREQ("reservation_id", table->GetColumnName(0));
  std::vector<int32_t> ids;
  // GetRow advances to the next of the 3 rows and returns false after the last; each row's column
  // is read by name.
  while (table->GetRow()) {
    ids.push_back(table->ColumnByName("reservation_id")->AsInteger32());
  }
  EXPECT_EQ((std::vector<int32_t>{11, 22, 33}), ids);
  uint8_t type = 0;
  EXPECT_FALSE(packet.PeekField(&type));
}

TEST(HXComDecodePacketTest, ReadsTheDateTime) {
  HXComDecodePacket packet(ToBlob(GoldenDateTimeRequest()));
  COleDateTime when;
  EXPECT_FALSE(packet.DecodeDateTime(&when));
  EXPECT_TRUE(when == COleDateTime(2024, 3, 5, 13, 45, 30));
}

TEST(HXComDecodePacketTest, DateTimeFieldsAreNotChecked) {
  // Month 13, day 1: passed on as it is, so the date is January of the year
  // after; the eighth byte (here 0x77) is ignored.
  const Bytes wire = Packet("09 E8 07 0D 01 00 00 00 77 | 09 E8 07 0D 01 00 00 00 00");
  HXComDecodePacket packet(ToBlob(wire));
  COleDateTime when;
  EXPECT_FALSE(packet.DecodeDateTime(&when));
  EXPECT_TRUE(when == COleDateTime(2025, 1, 1, 0, 0, 0));
  std::unique_ptr<HXComValue> value = packet.DecodeValue();
  EXPECT_TRUE(value->AsDateTime() == COleDateTime(2025, 1, 1, 0, 0, 0));
}

TEST(HXComDecodePacketTest, NullInt32LeavesTheOutputAlone) {
  // A null Int32 (85) followed by an Int32 of 1.
  HXComDecodePacket packet(ToBlob(Packet("85 | 05 01 00 00 00")));
  int32_t value = 12345;
  EXPECT_TRUE(packet.DecodeInteger32(&value));
  EXPECT_EQ(12345, value);
  EXPECT_FALSE(packet.DecodeInteger32(&value));
  EXPECT_EQ(1, value);
}

TEST(HXComDecodePacketTest, StringReadAsInt32IsATypeMismatch) {
  HXComDecodePacket packet(ToBlob(Packet("0A 02 00 00 00 41 00")));
  int32_t value = 7;
  try {
    packet.DecodeInteger32(&value);
    FAIL() << "no exception";
  } catch (const HXComDecodeException& e) {
    // The verb is field 1, so the first field after it is field 2; type 10 is a String and 5 an
    // Int32.
    EXPECT_STREQ("Invalid Decode. Expected Type: 5. Got Type: 10. Field: 2", e.GetMessageText());
  }
  // A mismatch throws before anything is written to the output.
  EXPECT_EQ(7, value);
}

// Every reader of a fixed-size field, on its own type and on a null field.
TEST(HXComDecodePacketTest, EveryFixedSizeReader) {
  // Each type 1 to 8 with a -2 or 0xFE pattern (Float 1.5, Double -2.0), then null fields of types
  // 1 to 9, each a single byte with 0x80 set.
  const Bytes wire = Packet(
      "01 FE | 02 FE | 03 FE FF | 04 FE FF | 05 FE FF FF FF | 06 FE FF FF FF"
      "07 00 00 C0 3F | 08 00 00 00 00 00 00 00 C0"
      "81 82 83 84 85 86 87 88 89");
  HXComDecodePacket packet(ToBlob(wire));
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  float f = 0;
  double d = 0;
  EXPECT_FALSE(packet.DecodeInteger8(&i8));
  EXPECT_FALSE(packet.DecodeUInteger8(&u8));
  EXPECT_FALSE(packet.DecodeInteger16(&i16));
  EXPECT_FALSE(packet.DecodeUInteger16(&u16));
  EXPECT_FALSE(packet.DecodeInteger32(&i32));
  EXPECT_FALSE(packet.DecodeUInteger32(&u32));
  EXPECT_FALSE(packet.DecodeFloat(&f));
  EXPECT_FALSE(packet.DecodeDouble(&d));
  EXPECT_EQ(-2, i8);
  EXPECT_EQ(0xFE, u8);
  EXPECT_EQ(-2, i16);
  EXPECT_EQ(0xFFFE, u16);
  EXPECT_EQ(-2, i32);
  EXPECT_EQ(0xFFFFFFFEu, u32);
  EXPECT_EQ(1.5f, f);
  EXPECT_EQ(-2.0, d);
  COleDateTime date(2000, 1, 1, 0, 0, 0);
  EXPECT_TRUE(packet.DecodeInteger8(&i8));
  EXPECT_TRUE(packet.DecodeUInteger8(&u8));
  EXPECT_TRUE(packet.DecodeInteger16(&i16));
  EXPECT_TRUE(packet.DecodeUInteger16(&u16));
  EXPECT_TRUE(packet.DecodeInteger32(&i32));
  EXPECT_TRUE(packet.DecodeUInteger32(&u32));
  EXPECT_TRUE(packet.DecodeFloat(&f));
  EXPECT_TRUE(packet.DecodeDouble(&d));
  // A null DateTime leaves the date as it was.
  EXPECT_TRUE(packet.DecodeDateTime(&date));
  EXPECT_EQ(-2, i8);
  EXPECT_EQ(-2.0, d);
  EXPECT_TRUE(date == COleDateTime(2000, 1, 1, 0, 0, 0));
}

TEST(HXComDecodePacketTest, BinaryPointsIntoThePacketOrCopies) {
  // A 3-byte Binary, an empty Binary, then a null Binary.
  HXComDecodePacket packet(ToBlob(Packet("0B 03 00 00 00 01 02 03 | 0B 00 00 00 00 | 8B")));
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_FALSE(packet.DecodeBinary(&data, &length));
  ASSERT_EQ(3u, length);
  // The pointer overload returns a position inside the packet's own bytes: 25 = 13 header + 7 verb
  // + 5 for the type byte and length word.
  EXPECT_EQ(packet.GetData().GetData() + 25, data);
  HXBlob empty(data, 3);
  // The HXBlob overload replaces the blob's contents, so an empty field leaves it empty; a null
  // field leaves it untouched.
  EXPECT_FALSE(packet.DecodeBinary(&empty));
  EXPECT_EQ(0u, empty.GetSize());
  HXBlob untouched(data, 3);
  EXPECT_TRUE(packet.DecodeBinary(&untouched));
  EXPECT_EQ("010203", ToHex(untouched));
}

// A String field's text ends at its first zero byte or at the end of its own
// bytes, whichever comes first: it never runs into the next field.
struct StringCase {
  const char* name;
  const char* field;
  const char* text;
};

void PrintTo(const StringCase& c, std::ostream* os) {
  *os << c.name;
}

const StringCase kStrings[] = {
    {"Ordinary", "0A 04 00 00 00 61 62 63 00", "abc"},
    {"ZeroLength", "0A 00 00 00 00", ""},
    {"NoZeroByte", "0A 03 00 00 00 61 62 63", "abc"},
    {"ZeroInside", "0A 06 00 00 00 61 62 00 63 64 00", "ab"},
    {"OnlyZero", "0A 01 00 00 00 00", ""},
    {"Latin1", "0A 03 00 00 00 E9 74 00", "\xE9t"},
};

class HXComDecodeStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(HXComDecodeStringTest, ReadsTheTextAndThenTheNextField) {
  // An Int32 of 7 follows each string, to show that reading resumes right after the string's
  // declared length.
  const std::string fields = std::string(GetParam().field) + " 05 07 00 00 00";
  {
    HXComDecodePacket packet(ToBlob(Packet(fields)));
    CString text("before");
    EXPECT_FALSE(packet.DecodeString(&text));
    EXPECT_STREQ(GetParam().text, text);
    int32_t next = 0;
    EXPECT_FALSE(packet.DecodeInteger32(&next));
    EXPECT_EQ(7, next);
  }
  {
    HXComDecodePacket packet(ToBlob(Packet(fields)));
    std::unique_ptr<HXComValue> value = packet.DecodeValue();
    EXPECT_STREQ(GetParam().text, value->AsString());
    EXPECT_EQ(7, packet.DecodeValue()->AsInteger32());
  }
}

INSTANTIATE_TEST_SUITE_P(Strings,
                         HXComDecodeStringTest,
                         testing::ValuesIn(kStrings),
                         [](const testing::TestParamInfo<StringCase>& info) {
                           return std::string(info.param.name);
                         });

// Fields whose lengths run past the end: each is refused with the
// not-enough-data failure, carrying the packet's bytes.
struct ShortCase {
  const char* name;
  const char* fields;
  std::function<void(HXComDecodePacket&)> read;
};

void PrintTo(const ShortCase& c, std::ostream* os) {
  *os << c.name;
}

// Each case declares or implies more bytes than remain. The huge lengths near 0xFFFFFFFF must be
// refused rather than wrap the end-of-field arithmetic.
const ShortCase kShort[] = {
    {"NothingLeft", "",
     [](HXComDecodePacket& p) {
       int32_t v;
       p.DecodeInteger32(&v);
     }},
    {"Int32CutShort", "05 01 02 03",
     [](HXComDecodePacket& p) {
       int32_t v;
       p.DecodeInteger32(&v);
     }},
    {"DoubleCutShort", "08 01 02 03 04 05 06 07",
     [](HXComDecodePacket& p) {
       double v;
       p.DecodeDouble(&v);
     }},
    {"StringLengthCut", "0A 01 00",
     [](HXComDecodePacket& p) {
       CString v;
       p.DecodeString(&v);
     }},
    {"StringLongerThanPacket", "0A 05 00 00 00 61 62 63 00",
     [](HXComDecodePacket& p) {
       CString v;
       p.DecodeString(&v);
     }},
    {"StringLengthHuge", "0A FF FF FF FF 61 00",
     [](HXComDecodePacket& p) {
       CString v;
       p.DecodeString(&v);
     }},
    {"BinaryLengthHuge", "0B FE FF FF FF 61",
     [](HXComDecodePacket& p) {
       HXBlob v;
       p.DecodeBinary(&v);
     }},
    {"ValueCut", "06 01", [](HXComDecodePacket& p) { p.DecodeValue(); }},
    {"ValueNothingLeft", "", [](HXComDecodePacket& p) { p.DecodeValue(); }},
    {"TableCut", "0D 01 00 00 00 06 01 00 00 00 0A 02 00 00 00 61 00 05 01",
     [](HXComDecodePacket& p) { p.DecodeTable(); }},
};

class HXComDecodeShortTest : public testing::TestWithParam<ShortCase> {};

TEST_P(HXComDecodeShortTest, IsRefused) {
  const Bytes wire = Packet(GetParam().fields);
  HXComDecodePacket packet(ToBlob(wire));
  try {
    GetParam().read(packet);
    FAIL() << "no exception";
  } catch (const HXComPacketException& e) {
    EXPECT_STREQ("There is not enough data in the decode packet", e.GetMessageText());
    // The exception carries a copy of the whole packet as it was received.
    EXPECT_EQ(ToHex(wire), ToHex(e.GetPacketData()));
  }
}

INSTANTIATE_TEST_SUITE_P(Packets,
                         HXComDecodeShortTest,
                         testing::ValuesIn(kShort),
                         [](const testing::TestParamInfo<ShortCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(HXComDecodePacketTest, EveryCutOfAPacketIsRefusedAndTheWholeReads) {
  const Bytes whole = GoldenPlainRequest();
  // Reads every field of the golden request and returns whether anything remains after them.
  auto readAll = [](const Bytes& bytes) {
    HXComDecodePacket packet(ToBlob(bytes));
    int32_t number;
    CString text;
    uint8_t small;
    packet.DecodeInteger32(&number);
    packet.DecodeString(&text);
    packet.DecodeUInteger8(&small);
    uint8_t type;
    return packet.PeekField(&type);
  };
  // Every prefix shorter than the whole must be refused somewhere along the way, header included,
  // and never read past its end.
  for (size_t size = 0; size < whole.size(); ++size) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(readAll(cut), HXComPacketException) << size;
  }
  EXPECT_FALSE(readAll(whole));
}

struct BadVerbCase {
  const char* name;
  const char* bytes;
  const char* message;  // null: a type mismatch
};

void PrintTo(const BadVerbCase& c, std::ostream* os) {
  *os << c.name;
}

// The verb must be a String field with at least one byte before its first zero. A missing, null,
// empty or zero-length verb is refused as a packet error, and a verb of another type is a type
// mismatch.
const BadVerbCase kBadVerbs[] = {
    {"HeaderOnly", "48 58 43 4F 4D 0D 00 00 00 01 00 00 00",
     "There is not enough data in the decode packet"},
    {"ShorterThanHeader", "48 58 43 4F 4D 0D 00", "There is not enough data in the decode packet"},
    {"NullVerb", "48 58 43 4F 4D 0E 00 00 00 01 00 00 00 8A",
     "The decode packet has a null or empty verb."},
    {"EmptyVerb", "48 58 43 4F 4D 13 00 00 00 01 00 00 00 0A 01 00 00 00 00",
     "The decode packet has a null or empty verb."},
    {"ZeroLengthVerb", "48 58 43 4F 4D 12 00 00 00 01 00 00 00 0A 00 00 00 00",
     "The decode packet has a null or empty verb."},
    {"Int32Verb", "48 58 43 4F 4D 12 00 00 00 01 00 00 00 05 01 00 00 00", nullptr},
};

class HXComDecodeBadVerbTest : public testing::TestWithParam<BadVerbCase> {};

TEST_P(HXComDecodeBadVerbTest, IsRefused) {
  const HXBlob wire = ToBlob(FromHex(GetParam().bytes));
  if (GetParam().message == nullptr) {
    EXPECT_THROW(HXComDecodePacket packet(wire), HXComDecodeException);
    return;
  }
  try {
    HXComDecodePacket packet(wire);
    FAIL() << "no exception";
  } catch (const HXComPacketException& e) {
    EXPECT_STREQ(GetParam().message, e.GetMessageText());
  }
}

INSTANTIATE_TEST_SUITE_P(Verbs,
                         HXComDecodeBadVerbTest,
                         testing::ValuesIn(kBadVerbs),
                         [](const testing::TestParamInfo<BadVerbCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(HXComDecodePacketTest, DecodeValueWrapsEveryReadableType) {
  // Every type from 1 to 11, the String flagged scrambled (4A), then a null of type 12 (8C) and a
  // null of type 63 (BF).
  const Bytes wire = Packet(
      "01 FF | 02 FF | 03 FF FF | 04 FF FF | 05 FF FF FF FF | 06 FF FF FF FF"
      "07 00 00 20 C0 | 08 00 00 00 00 00 00 04 40 | 09 D0 07 02 03 04 05 06 00"
      "4A 03 00 00 00 68 69 00 | 0B 02 00 00 00 34 35"
      "8C | BF");
  HXComDecodePacket packet(ToBlob(wire));
  // The expected type code and the AsInteger32 and AsString results for each field; the String's
  // text is worked out separately below.
  const struct {
    uint32_t code;
    int32_t asInteger32;
    const char* asString;
  } expected[] = {
      {1, -1, "-1"}, {2, 255, "255"},       {3, -1, "-1"},        {4, 65535, "65535"},
      {5, -1, "-1"}, {6, -1, "4294967295"}, {7, -2, "-2.500000"}, {8, 2, "2.500000"},
      {9, 0, ""},    {10, 0, nullptr},      {11, 0, "45"},
  };
  // The String is flagged scrambled: its value holds the bytes unscrambled,
  // up to the first zero among them.
  const ProtocolKeys::Key& key = ProtocolKeys::kDefaultScramblingKey;
  // Three keystream bytes from the default scrambling key, one for each byte of the String field.
  const Bytes stream = ReferenceRc4Keystream(key.data(), 16, 3);
  // Header 13, verb 7, integers 20, Float 5, Double 9, DateTime 9, then the
  // String's type byte and length word.
  constexpr size_t kStringPayload = 13 + 7 + 20 + 5 + 9 + 9 + 5;
  std::string unscrambled;
  // Stops at the first byte that unscrambles to zero, just as the decoder ends the text there.
  for (size_t i = 0; i < 3 && (wire[kStringPayload + i] ^ stream[i]) != 0; ++i) {
    unscrambled += static_cast<char>(wire[kStringPayload + i] ^ stream[i]);
  }
  for (const auto& e : expected) {
    std::unique_ptr<HXComValue> value = packet.DecodeValue();
    EXPECT_EQ(e.code, value->GetType()) << e.code;
    // The value is handed out already unscrambled, so it does not report itself as scrambled.
    EXPECT_FALSE(value->IsScrambled());
    EXPECT_EQ(e.asInteger32, value->AsInteger32()) << e.code;
    EXPECT_EQ(e.code == kHXComTypeString ? unscrambled : std::string(e.asString),
              std::string(value->AsString()))
        << e.code;
  }
  EXPECT_TRUE(packet.DecodeValue()->IsNull());  // null of code 12
  std::unique_ptr<HXComValue> last = packet.DecodeValue();
  EXPECT_TRUE(last->IsNull());
  // GetTypeCode keeps the full code, 63 here, even for a null field.
  EXPECT_EQ(63u, last->GetTypeCode());
  // The verb, 11 valued fields and the 2 nulls make 14.
  EXPECT_EQ(14u, packet.GetFieldIndex());
}

TEST(HXComDecodePacketTest, DecodeValueRefusesTypesWithoutAValue) {
  // Types 0, 12, 13, 14 and 63 have no single value, so DecodeValue refuses them even when they
  // are not null.
  for (const char* field :
       {"00 00 00 00 00", "0C 01 00 00 00", "0D 01 00 00 00", "0E 00", "3F 00"}) {
    HXComDecodePacket packet(ToBlob(Packet(field)));
    EXPECT_THROW(packet.DecodeValue(), HXComPacketException) << field;
  }
}

// Encrypted packets that cannot be decrypted: refused before a byte is
// decrypted when the lengths are wrong, after it when the padding is.
TEST(HXComDecodePacketTest, DecryptPacketRefusals) {
  const uint8_t* session = GoldenSessionKey();
  // Encrypts |body| with AES-CBC and no padding added, under the key that PacketKey derives from
  // the session key, the header bytes from offset 5 and the packet key mask. This lets a test
  // choose the last byte itself, which decryption reads as the padding count.
  auto encryptRaw = [&](const Bytes& header, const Bytes& body) {
    const Bytes key =
        PacketKey(session, header.data() + 5, ProtocolKeys::kDefaultPacketKeyMask.data());
    Bytes packet = header;
    const Bytes cipher = OpenSslAesCbc(true, key.data(), body, false);
    packet.insert(packet.end(), cipher.begin(), cipher.end());
    return packet;
  };
  const Bytes header29 = FromHex("48 58 43 4F 4D 1D 00 00 00 01 00 00 00");
  Bytes body(16, 0x41);
  struct Case {
    const char* name;
    Bytes packet;
    const char* message;
  };
  // A padding count of 0 or one above 16 cannot be valid for 16-byte blocks, so both are refused
  // after decryption.
  body[15] = 0;
  const Case zeroPadding{"ZeroPadding", encryptRaw(header29, body),
                         "Encrypted packet has an invalid padding byte."};
  body[15] = 17;
  const Case bigPadding{"PaddingOver16", encryptRaw(header29, body),
                        "Encrypted packet has an invalid padding byte."};
  const Case cases[] = {
      zeroPadding,
      bigPadding,
      {"ShortHeader", FromHex("48 58 43 4F 4D 1D 00"),
       "There is not enough data in the decode packet"},
      {"LengthPastData", FromHex("48 58 43 4F 4D 1D 00 00 00 01 00 00 00 00 00"),
       "There is not enough data in the decode packet"},
      {"NoBody", FromHex("48 58 43 4F 4D 0D 00 00 00 01 00 00 00"),
       "Encrypted packet is not a whole number of blocks."},
      {"PartBlock", Packet("00 00 00 00"), "Encrypted packet is not a whole number of blocks."},
  };
  for (const Case& c : cases) {
    HXBlob wire = ToBlob(c.packet);
    try {
      HXComDecodePacket::DecryptPacket(&wire, session);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const HXComPacketException& e) {
      EXPECT_STREQ(c.message, e.GetMessageText()) << c.name;
    }
  }
}

TEST(HXComDecodePacketTest, DecryptPacketLeavesOtherHoldersAlone) {
  const HXBlob original = ToBlob(GoldenEncryptedRequest());
  // A copy of the blob shares nothing that decryption alters: the original must still hold the
  // ciphertext afterwards.
  HXBlob wire = original;
  HXComDecodePacket::DecryptPacket(&wire, GoldenSessionKey());
  EXPECT_EQ(ToHex(GoldenEncryptedRequest()), ToHex(original));
  EXPECT_EQ(ToHex(GoldenClearForEncryption()), ToHex(wire));
}

TEST(HXComDecodePacketTest, FullBlockOfPaddingAndNothingElseLeavesNoVerb) {
  // 16 bytes of 0x10: the padding is the whole encrypted part.
  const Bytes header = FromHex("48 58 43 4F 4D 1D 00 00 00 01 00 00 00");
  const Bytes key =
      PacketKey(GoldenSessionKey(), header.data() + 5, ProtocolKeys::kDefaultPacketKeyMask.data());
  Bytes packet = header;
  const Bytes cipher = OpenSslAesCbc(true, key.data(), Bytes(16, 0x10), false);
  packet.insert(packet.end(), cipher.begin(), cipher.end());
  HXBlob wire = ToBlob(packet);
  HXComDecodePacket::DecryptPacket(&wire, GoldenSessionKey());
  // The whole 16-byte block is padding, so only the header remains, with its length rewritten to
  // 13.
  EXPECT_EQ(13u, wire.GetSize());
  EXPECT_EQ(13, wire.GetData()[5]);
  // With no verb left, construction is refused.
  EXPECT_THROW(HXComDecodePacket decoded(wire), HXComPacketException);
}

// A refused field must not put the packet's bytes, scrambled fields in clear
// among them, into the log: the verb, the field number and the length go
// there instead.
TEST(HXComDecodePacketTest, RefusedFieldLogsNoPacketBytes) {
  HXComEncodePacket sent("LOGIN", 3);
  sent.EncodeString("hunter2-secret", true);
  HXBlob wire = sent.GetPacketData(false, nullptr);
  // Cut the packet inside a field that follows the password.
  Bytes bytes = ToBytes(wire);
  // Adds an Int32 type byte and one of its four bytes; byte 5 alone is patched, since the packet
  // is under 256 bytes.
  bytes.push_back(0x05);
  bytes.push_back(0x01);
  bytes[5] = static_cast<uint8_t>(bytes.size());

  CaptureLog log;
  HXComDecodePacket packet(ToBlob(bytes));
  CString password;
  packet.DecodeString(&password);
  ASSERT_STREQ("hunter2-secret", password);
  int32_t value;
  // Both refused reads log their own field numbers, 3 and 4, as the checks below expect.
  EXPECT_THROW(packet.DecodeInteger32(&value), HXComPacketException);
  EXPECT_THROW(packet.DecodeString(&password), HXComPacketException);

  const std::string& text = log.Text();
  EXPECT_NE(std::string::npos, text.find("Not Enough Data in Decode Packet. Verb LOGIN"));
  const std::string lengthLine = "Packet Data. Length: " + std::to_string(bytes.size());
  EXPECT_NE(std::string::npos, text.find(lengthLine + ". Field: 3"));
  EXPECT_NE(std::string::npos, text.find(lengthLine + ". Field: 4"));
  EXPECT_EQ(std::string::npos, text.find("hunter2"));
  EXPECT_EQ(std::string::npos, text.find(ToHex(reinterpret_cast<const uint8_t*>("hunter2"), 7)));
  // Nor the scrambled form.
  EXPECT_EQ(std::string::npos, text.find(ToHex(wire.GetData() + 29, 15)));
}

TEST(HXComDecodePacketTest, TypeMismatchLogsItsNumbers) {
  CaptureLog log;
  HXComDecodePacket packet(ToBlob(Packet("0A 02 00 00 00 41 00")));
  int32_t value;
  EXPECT_THROW(packet.DecodeInteger32(&value), HXComDecodeException);
  EXPECT_NE(std::string::npos,
            log.Text().find("Invalid Decode. Expected Type: 5. Got Type: 10. Field: 2"));
}

// A verb field's bytes up to its first zero are the verb, whether asked for as
// a text or checked against a request's verb; bytes after the zero, or a
// verb that only starts the same, never match.
TEST(HXComDecodePacketTest, TheVerbIsTheFieldUpToItsFirstZero) {
  struct Case {
    const char* field;  // the verb field's length word and bytes
    const char* verb;
  };
  // Each case gives a length word and bytes: with a terminating zero, without one, with a zero
  // inside, and with a non-ASCII byte.
  const Case cases[] = {
      {"05 00 00 00 4C 49 53 54 00", "LIST"},
      {"04 00 00 00 4C 49 53 54", "LIST"},
      {"06 00 00 00 4C 49 00 53 54 00", "LI"},
      {"03 00 00 00 E9 74 00", "\xE9t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Bytes wire = FromHex(std::string("48 58 43 4F 4D 00 00 00 00 01 00 00 00 0A ") + c.field);
    wire[5] = static_cast<uint8_t>(wire.size());
    HXComDecodePacket packet(ToBlob(wire));
    EXPECT_TRUE(packet.IsVerb(c.verb));
    const std::string verb = c.verb;
    // Matching is exact: one letter more or one fewer never matches.
    EXPECT_FALSE(packet.IsVerb((verb + "S").c_str()));
    EXPECT_FALSE(packet.IsVerb(verb.substr(0, verb.size() - 1).c_str()));
    EXPECT_EQ(verb, std::string(packet.GetVerbName()));
    // The decode packet's verb name is the same object as the one the base HXComPacket returns,
    // not a copy.
    EXPECT_EQ(&packet.GetVerbName(), &static_cast<const HXComPacket&>(packet).GetVerbName());
  }
}

TEST(HXComDecodePacketTest, VerbIsEscapedInLogLines) {
  CaptureLog log;
  // Verb "A\nB%n" followed by a field cut short.
  const Bytes wire =
      FromHex("48 58 43 4F 4D 19 00 00 00 01 00 00 00 0A 06 00 00 00 41 0A 42 25 6E 00 05");
  HXComDecodePacket packet(ToBlob(wire));
  EXPECT_STREQ("A\nB%n", packet.GetVerbName());
  int32_t value;
  EXPECT_THROW(packet.DecodeInteger32(&value), HXComPacketException);
  EXPECT_NE(std::string::npos, log.Text().find("Verb A\\nB%n"));
}

// Arbitrary damage to valid packets: whatever the decoder makes of it, it
// either reads or refuses, never reads outside the packet (the sanitizer
// builds check that) and never hangs.
TEST(HXComDecodePacketTest, DamagedPacketsAreReadOrRefused) {
  const Bytes seeds[] = {GoldenPlainRequest(), GoldenScrambledRequest(), GoldenTableReply(),
                         GoldenErrorReply(), GoldenDateTimeRequest()};
  // A fixed seed makes every round reproducible.
  std::mt19937 random(20240305);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = seeds[round % 5];
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) {
      const size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0:
          bytes[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          // A cut keeps at least one byte, so the next random() % bytes.size() never divides by
          // zero.
          bytes.resize(std::max<size_t>(at, 1));
          break;
        default:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       static_cast<uint8_t>(random()));
          break;
      }
    }
    try {
      HXComDecodePacket packet(ToBlob(bytes));
      uint8_t type;
      // Walks every field left in the packet, tables through their rows and other fields through
      // every conversion, so that any read outside the packet happens here.
      while (packet.PeekField(&type)) {
        if ((type & kHXComTypeMask) == kHXComTypeTableStart) {
          std::unique_ptr<HXComTable> table = packet.DecodeTable();
          // Rows without columns hold no data and are not bounded by the
          // packet's size: nothing to walk.
          while (table->GetNumColumns() > 0 && table->GetRow()) {
            for (uint32_t i = 0; i < table->GetNumColumns(); ++i) {
              table->ColumnByIndex(static_cast<int32_t>(i))->AsString();
            }
          }
        } else {
          std::unique_ptr<HXComValue> value = packet.DecodeValue();
          value->AsString();
          value->AsInteger32();
          value->AsDateTime();
        }
      }
    } catch (const HXComException&) {
      ++refused;
    }
  }
  // At least some damage must be refused, or the changes never reached the checks.
  EXPECT_GT(refused, 0);
}

}  // namespace
