#include "library/hxcom/HXComRC4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "library/hx/ProtocolKeys.h"
#include "tests/hxcom/HXComTestUtil.h"

namespace {

using hxcom_test::Bytes;
using hxcom_test::FromHex;
using hxcom_test::ReferenceRc4Keystream;
using hxcom_test::ToHex;

struct Vector {
  const char* name;
  std::string key;
  std::string plain;
  const char* cipherHex;
};

// Published RC4 vectors: the three classic texts and RFC 6229's first block
// for the 40-bit key 0x0102030405 (plain text zero, so the cipher text is the
// keystream).
const Vector kVectors[] = {
    {"Key", "Key", "Plaintext", "BBF316E8D940AF0AD3"},
    {"Wiki", "Wiki", "pedia", "1021BF0420"},
    {"Secret", "Secret", "Attack at dawn", "45A01F645FC35B383552544B9BF5"},
    {"Rfc6229", std::string("\x01\x02\x03\x04\x05", 5), std::string(16, '\0'),
     "B2396305F03DC027CCC3524A0A1118A8"},
};

void PrintTo(const Vector& v, std::ostream* os) {
  *os << v.name;
}

class HXComRC4VectorTest : public testing::TestWithParam<Vector> {};

TEST_P(HXComRC4VectorTest, MatchesPublishedCipherText) {
  const Vector& v = GetParam();
  Bytes data(v.plain.begin(), v.plain.end());
  HXComRC4 rc4(reinterpret_cast<const uint8_t*>(v.key.data()), static_cast<uint32_t>(v.key.size()));
  rc4.Process(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(v.cipherHex, ToHex(data));

  // The tests' own reference RC4 (used for the scrambled packet vectors) is
  // held to the same vectors.
  Bytes stream = ReferenceRc4Keystream(reinterpret_cast<const uint8_t*>(v.key.data()), v.key.size(),
                                       v.plain.size());
  for (size_t i = 0; i < stream.size(); ++i) {
    stream[i] ^= static_cast<uint8_t>(v.plain[i]);
  }
  EXPECT_EQ(v.cipherHex, ToHex(stream));
}

INSTANTIATE_TEST_SUITE_P(Published,
                         HXComRC4VectorTest,
                         testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& info) {
                           return std::string(info.param.name);
                         });

TEST(HXComRC4Test, StreamRunsOnAcrossCallsAndCopiesRunOnAlike) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes whole(40, 0);
  HXComRC4 one(key, 16);
  one.Process(whole.data(), 40);

  Bytes pieces(40, 0);
  HXComRC4 two(key, 16);
  two.Process(pieces.data(), 7);
  HXComRC4 copy(two);
  two.Process(pieces.data() + 7, 0);
  two.Process(pieces.data() + 7, 33);
  EXPECT_EQ(ToHex(whole), ToHex(pieces));

  Bytes fromCopy(33, 0);
  copy.Process(fromCopy.data(), 33);
  EXPECT_EQ(ToHex(whole).substr(14), ToHex(fromCopy));
}

// Scrambling-key streams start from a table made once and go on with RC4
// past its end (4 KiB): the bytes must be the plain stream's throughout,
// whatever the pieces they are asked for in.
TEST(HXComRC4Test, ScramblingKeyStreamIsRc4OfTheDefaultKey) {
  const ProtocolKeys::Key& key = ProtocolKeys::kDefaultScramblingKey;
  const size_t total = 9000;
  const Bytes expected = ReferenceRc4Keystream(key.data(), 16, total);
  for (size_t piece : {1, 7, 8, 13, 4095, 4096, 5000}) {
    Bytes data(total, 0);
    HXComRC4 stream = HXComRC4::ForScramblingKey();
    for (size_t at = 0; at < total; at += piece) {
      stream.Process(data.data() + at, static_cast<uint32_t>(std::min(piece, total - at)));
    }
    EXPECT_EQ(ToHex(expected), ToHex(data)) << piece;
  }
  // A copy taken part-way goes on like the original.
  HXComRC4 original = HXComRC4::ForScramblingKey();
  Bytes head(4100, 0);
  original.Process(head.data(), 4100);
  HXComRC4 copy(original);
  Bytes a(10, 0);
  Bytes b(10, 0);
  original.Process(a.data(), 10);
  copy.Process(b.data(), 10);
  EXPECT_EQ(ToHex(a), ToHex(b));
  EXPECT_EQ(ToHex(expected.data() + 4100, 10), ToHex(a));
}

// The same past the whole of the shared tables: pieces that end at, cross or
// start from each table's edge, and copies taken in the later table and past
// it.
TEST(HXComRC4Test, ScramblingKeyStreamRunsOnPastTheWholeTable) {
  const ProtocolKeys::Key& key = ProtocolKeys::kDefaultScramblingKey;
  const size_t total = HXComRC4::kTableLength + 3000;
  const Bytes expected = ReferenceRc4Keystream(key.data(), 16, total);
  const size_t opening = HXComRC4::kOpeningLength;
  const size_t whole = HXComRC4::kTableLength;
  for (size_t piece :
       {size_t{1}, size_t{9}, opening + 1, whole - opening, whole - 1, whole, whole + 1}) {
    Bytes data(total, 0);
    HXComRC4 stream = HXComRC4::ForScramblingKey();
    for (size_t at = 0; at < total; at += piece) {
      stream.Process(data.data() + at, static_cast<uint32_t>(std::min(piece, total - at)));
    }
    EXPECT_TRUE(expected == data) << piece;
  }
  for (size_t split : {opening + 100, whole - 3, whole, whole + 5}) {
    HXComRC4 original = HXComRC4::ForScramblingKey();
    Bytes head(split, 0);
    original.Process(head.data(), static_cast<uint32_t>(split));
    HXComRC4 copy(original);
    Bytes a(20, 0);
    Bytes b(20, 0);
    original.Process(a.data(), 20);
    copy.Process(b.data(), 20);
    EXPECT_EQ(ToHex(expected.data() + split, 20), ToHex(a)) << split;
    EXPECT_EQ(ToHex(a), ToHex(b)) << split;
  }
}

TEST(HXComRC4Test, ProcessingTwiceRestoresTheText) {
  const uint8_t key[3] = {'a', 'b', 'c'};
  Bytes data = FromHex("00 11 22 33 44 55");
  const Bytes original = data;
  HXComRC4 scramble(key, 3);
  scramble.Process(data.data(), 6);
  EXPECT_NE(original, data);
  HXComRC4 unscramble(key, 3);
  unscramble.Process(data.data(), 6);
  EXPECT_EQ(original, data);
}

TEST(HXComRC4DeathTest, RefusesAMissingOrEmptyKey) {
  const uint8_t key[1] = {1};
  EXPECT_DEATH(HXComRC4(nullptr, 16), "HXComRC4::HXComRC4");
  EXPECT_DEATH(HXComRC4(key, 0), "HXComRC4::HXComRC4");
}

}  // namespace
