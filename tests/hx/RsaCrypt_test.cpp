/*
 * Checks the RSA wrapper that protects session keys: the shared process key, public-part export,
 * raw encryption of big-endian numbers, the prefix that protects leading bytes, and refusal of
 * unusable keys or data. The process key is reached through GetProcessKey, which hands out one
 * pointer for the whole process, even when several threads ask at once. Encrypt is static and
 * works from an exported modulus and exponent, while Decrypt needs the private half held by an
 * instance. Failure of any step shows up as an empty HXBlob rather than an exception.
 */
#include "library/hx/RsaCrypt.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/hx/Log.h"
#include "tests/support/captured_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the blob's bytes into a vector so gtest can compare and print them.
Bytes ToBytes(const HXBlob& blob) {
  return Bytes(blob.GetData(), blob.GetData() + blob.GetSize());
}

HXBlob ToBlob(const Bytes& bytes) {
  return HXBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

using CapturingLog = ravelo_test::CapturedLog;

// The exponent 0x11 is 17, and 128 bytes make 1024 bits. A nonzero first byte shows the modulus is
// exported at full length with no leading zero byte.
TEST(RsaCryptTest, ProcessKeyHasExponent17AndA1024BitModulus) {
  RsaCrypt* key = RsaCrypt::GetProcessKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(ToBytes(key->GetPublicExponent()), Bytes{0x11});
  HXBlob modulus = key->GetPublicModulus();
  ASSERT_EQ(modulus.GetSize(), 128u);
  EXPECT_NE(modulus.GetData()[0], 0);
  EXPECT_EQ(RsaCrypt::GetProcessKey(), key) << "made once";
}

// Every handshake sends the public key: it is exported once and shared, and a
// caller writing into its copy changes neither the key nor other copies.
TEST(RsaCryptTest, PublicPartsAreExportedOnceAndSharedCopyOnWrite) {
  // A 512-bit key exports a modulus of 512 / 8 = 64 bytes.
  RsaCrypt key(512, 17);
  ASSERT_TRUE(key.HasKey());
  HXBlob first = key.GetPublicModulus();
  HXBlob second = key.GetPublicModulus();
  ASSERT_EQ(first.GetSize(), 64u);
  EXPECT_EQ(first.GetData(), second.GetData()) << "one export, shared";
  EXPECT_EQ(key.GetPublicExponent().GetData(), key.GetPublicExponent().GetData());

  const Bytes original = ToBytes(first);
  // This writes through GetBuffer into the first copy only. The second copy and a fresh export
  // must still hold the old bytes.
  first.GetBuffer(first.GetSize())[0] ^= 0xff;
  EXPECT_EQ(ToBytes(second), original);
  EXPECT_EQ(ToBytes(key.GetPublicModulus()), original);
}

TEST(RsaCryptTest, ProcessKeyIsMadeOnceWhicheverThreadAsksFirst) {
  std::vector<RsaCrypt*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = RsaCrypt::GetProcessKey(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  ASSERT_NE(seen[0], nullptr);
  for (RsaCrypt* key : seen) {
    EXPECT_EQ(key, seen[0]);
  }
}

// Each lead fills the first one or two bytes, and the rest are 0x30 + i, so byte 5 is 0x35. Read
// as a big-endian number, a leading 0x00 would be lost. Encrypt adds a prefix for such leads, and
// Decrypt must still return all 16 bytes unchanged.
TEST(RsaCryptTest, SessionKeysSurviveEncryptAndDecryptWhateverTheirFirstBytes) {
  RsaCrypt* key = RsaCrypt::GetProcessKey();
  ASSERT_NE(key, nullptr);
  const HXBlob modulus = key->GetPublicModulus();
  const HXBlob exponent = key->GetPublicExponent();
  const std::vector<Bytes> leads = {{0x00}, {0x01},       {0x02},       {0x80},
                                    {0xFF}, {0x00, 0x00}, {0x01, 0x00}, {0x00, 0x01}};
  for (const Bytes& lead : leads) {
    Bytes sessionKey(16);
    for (size_t i = 0; i < 16; ++i) {
      sessionKey[i] = i < lead.size() ? lead[i] : static_cast<uint8_t>(0x30 + i);
    }
    SCOPED_TRACE(static_cast<int>(lead[0]));
    HXBlob wrapped = RsaCrypt::Encrypt(modulus, exponent, sessionKey.data(), 16);
    ASSERT_GT(wrapped.GetSize(), 0u);
    EXPECT_LE(wrapped.GetSize(), 128u);
    EXPECT_NE(wrapped.GetData()[0], 0) << "no leading zero bytes";
    EXPECT_EQ(ToBytes(key->Decrypt(wrapped.GetData(), wrapped.GetSize())), sessionKey);
  }
}

TEST(RsaCryptTest, EncryptIsRawRsaOfBigEndianNumbers) {
  // Textbook RSA: n = 61 x 53 = 3233, e = 17, 65^17 mod 3233 = 2790.
  const uint8_t message[] = {65};
  HXBlob cipher = RsaCrypt::Encrypt(ToBlob({0x0C, 0xA1}), ToBlob({0x11}), message, 1);
  EXPECT_EQ(ToBytes(cipher), (Bytes{0x0A, 0xE6}));
  // A leading 0x01 is protected by a prefix: 0x01 0x01 = 257, 257^17 mod 3233.
  const uint8_t one[] = {0x01};
  HXBlob prefixed = RsaCrypt::Encrypt(ToBlob({0x0C, 0xA1}), ToBlob({0x11}), one, 1);
  // This is 257^17 mod 3233 by repeated multiply-and-reduce. Each product stays below 3233 × 257,
  // so uint64_t never overflows.
  uint64_t expected = 1;
  for (int i = 0; i < 17; ++i) {
    expected = expected * 257 % 3233;
  }
  Bytes expectedBytes;
  // The result is written as a minimal big-endian number: two bytes only when it reaches 256.
  if (expected >= 256) {
    expectedBytes.push_back(static_cast<uint8_t>(expected >> 8));
  }
  expectedBytes.push_back(static_cast<uint8_t>(expected));
  EXPECT_EQ(ToBytes(prefixed), expectedBytes);
}

// AddPrefix puts 0x01 in front only when the first byte is 0x00 or 0x01, and returns any other
// data unchanged.
TEST(RsaCryptTest, AddPrefixProtectsLeadingZeroAndOne) {
  struct Case {
    Bytes data;
    Bytes expected;
  };
  const Case cases[] = {
      {{0x00, 0x05}, {0x01, 0x00, 0x05}},
      {{0x01, 0x05}, {0x01, 0x01, 0x05}},
      {{0x02, 0x05}, {0x02, 0x05}},
      {{0xFF}, {0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToBytes(RsaCrypt::AddPrefix(c.data.data(), static_cast<uint32_t>(c.data.size()))),
              c.expected);
  }
}

TEST(RsaCryptTest, EncryptGivesNothingForUnusableKeys) {
  const uint8_t data[16] = {0x42};
  struct Case {
    const char* what;
    Bytes modulus;
    Bytes exponent;
  };
  // 2049 bytes of 0xFF make 16392 bits, which is over the 16384-bit limit. A three-byte exponent
  // is longer than the two-byte modulus 3233. A modulus of 1 makes every result 0.
  const Case cases[] = {
      {"empty modulus", {}, {0x11}},
      {"result 0 (modulus 1)", {0x01}, {0x11}},
      {"modulus above 16384 bits", Bytes(2049, 0xFF), {0x11}},
      {"exponent longer than the modulus", {0x0C, 0xA1}, {0x01, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RsaCrypt::Encrypt(ToBlob(c.modulus), ToBlob(c.exponent), data, 16).GetSize(), 0u)
        << c.what;
  }
}

TEST(RsaCryptTest, DecryptRefusesDataTheModulusCannotHold) {
  RsaCrypt* key = RsaCrypt::GetProcessKey();
  ASSERT_NE(key, nullptr);
  // 129 bytes cannot fit a 128-byte modulus. 128 bytes of 0xFF are at least as large as any
  // 1024-bit modulus.
  const Bytes tooLong(129, 0x01);
  EXPECT_EQ(key->Decrypt(tooLong.data(), 129).GetSize(), 0u);
  const Bytes notSmaller(128, 0xFF);
  EXPECT_EQ(key->Decrypt(notSmaller.data(), 128).GetSize(), 0u);
  EXPECT_EQ(key->Decrypt(nullptr, 0).GetSize(), 0u);
}

TEST(RsaCryptTest, FailedGenerationGivesEmptyResultsAndAnErrorLine) {
  // The capture collects log lines written while it lives, so the generation failure message can
  // be searched for.
  CapturingLog log;
  RsaCrypt tooSmall(256, 17);  // Below OpenSSL's minimum of 512 bits.
  EXPECT_FALSE(tooSmall.HasKey());
  EXPECT_EQ(tooSmall.GetPublicModulus().GetSize(), 0u);
  EXPECT_EQ(tooSmall.GetPublicExponent().GetSize(), 0u);
  const Bytes data(16, 0x22);
  EXPECT_EQ(tooSmall.Decrypt(data.data(), 16).GetSize(), 0u);
  EXPECT_NE(log.Text().find("Could not generate the RSA key pair"), std::string::npos)
      << log.Text();
}

}  // namespace
