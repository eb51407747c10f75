/*
 * Tests the Rijndael cipher context against the FIPS-197 block vectors and against an AES-128
 * reference built from OpenSSL's ECB mode. Init sets mode, direction, key, key length and an
 * optional IV; encryption needs an encrypting context and decryption a decrypting one, and refused
 * calls return negative codes without writing output. CBC calls take any length: whole blocks are
 * chained, and a final partial block is XORed with the encryption of the last cipher block.
 * Further cases check that each call restarts from the IV given to Init, and that contexts keyed
 * one after another or on different threads do not affect each other.
 */
#include "library/hx/Rijndael.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads pairs of hex digits; an odd final digit is ignored because i + 1 must stay below the size.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Writes two lowercase digits per byte, high nibble first, so results compare as text with the
// lowercase vectors.
std::string ToHex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}

std::string ToHex(const Bytes& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

// Byte i is seed + 37 * i modulo 256, e.g. seed 1 gives 1, 38, 75, 112, so each length or step
// gets its own input.
Bytes Pattern(size_t length, uint8_t seed) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<uint8_t>(seed + 37 * i);
  }
  return bytes;
}

// An independent AES-128 block encryption, straight from OpenSSL's ECB mode,
// to build the expected output of the chaining rule.
Bytes ReferenceEncryptBlock(const Bytes& key, const uint8_t* block) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // Room for two blocks, since EVP_EncryptUpdate may write up to one block more than its input;
  // with padding off it writes exactly 16, and the vector is cut to that.
  Bytes out(32);
  int written = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(context, 0);
  EXPECT_EQ(EVP_EncryptUpdate(context, out.data(), &written, block, 16), 1);
  EXPECT_EQ(written, 16);
  EVP_CIPHER_CTX_free(context);
  out.resize(16);
  return out;
}

// CBC with the residual-block rule, written out block by block.
Bytes ReferenceCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain) {
  Bytes out(plain.size());
  Bytes chain = iv;
  // The length rounded down to whole blocks, e.g. 20 gives 16 and 7 gives 0.
  size_t whole = plain.size() / 16 * 16;
  for (size_t offset = 0; offset < whole; offset += 16) {
    uint8_t block[16];
    for (int i = 0; i < 16; ++i) {
      block[i] = plain[offset + i] ^ chain[i];
    }
    // Each cipher block becomes the chaining value for the next.
    chain = ReferenceEncryptBlock(key, block);
    memcpy(out.data() + offset, chain.data(), 16);
  }
  // The tail of fewer than 16 bytes is XORed with the encryption of the last cipher block, or of
  // the IV when there was no whole block; for length 20 that is bytes 16 to 19 with the first four
  // keystream bytes.
  if (whole < plain.size()) {
    Bytes keystream = ReferenceEncryptBlock(key, chain.data());
    for (size_t i = whole; i < plain.size(); ++i) {
      out[i] = plain[i] ^ keystream[i - whole];
    }
  }
  return out;
}

const Bytes kKey = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kIv = FromHex("000102030405060708090a0b0c0d0e0f");

// FIPS-197 appendix C: the same plaintext under keys of 16, 24 and 32 bytes.
struct FipsVector {
  uint32_t keyLength;
  const char* key;
  const char* cipher;
};

const FipsVector kFipsVectors[] = {
    {Rijndael::kKey16Bytes, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {Rijndael::kKey24Bytes, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {Rijndael::kKey32Bytes, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(RijndaelTest, BlocksMatchFips197AppendixC) {
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const FipsVector& vector : kFipsVectors) {
    SCOPED_TRACE(vector.key);
    const Bytes key = FromHex(vector.key);
    Rijndael encrypt;
    // Init returns 0 on success; EncryptBlock and DecryptBlock work on a single 16-byte block with
    // no chaining.
    ASSERT_EQ(encrypt.Init(Rijndael::kCbc, Rijndael::kEncrypt, key.data(), vector.keyLength), 0);
    uint8_t out[16];
    ASSERT_EQ(encrypt.EncryptBlock(plain.data(), out), 0);
    EXPECT_EQ(ToHex(out, 16), vector.cipher);

    Rijndael decrypt;
    ASSERT_EQ(decrypt.Init(Rijndael::kCbc, Rijndael::kDecrypt, key.data(), vector.keyLength), 0);
    const Bytes cipher = FromHex(vector.cipher);
    ASSERT_EQ(decrypt.DecryptBlock(cipher.data(), out), 0);
    EXPECT_EQ(ToHex(out, 16), ToHex(plain));
    // One whole block from a zero IV is the plain block cipher too.
    ASSERT_EQ(encrypt.CbcEncrypt(plain.data(), 16, out), 16);
    EXPECT_EQ(ToHex(out, 16), vector.cipher);
  }
}

TEST(RijndaelTest, InitRefusesBadArgumentsAndLeavesContextUnusable) {
  struct Case {
    uint32_t mode, direction;
    bool withKey;
    uint32_t keyLength;
    int expected;
  };
  // The codes are -1 for an unknown mode, -2 for an unknown direction, -3 for an unknown key
  // length and -4 for a null key.
  const Case cases[] = {
      {3, Rijndael::kEncrypt, true, Rijndael::kKey16Bytes, -1},
      {Rijndael::kCbc, 2, true, Rijndael::kKey16Bytes, -2},
      {Rijndael::kCbc, Rijndael::kEncrypt, true, 3, -3},
      {Rijndael::kCbc, Rijndael::kEncrypt, false, Rijndael::kKey16Bytes, -4},
  };
  const Bytes plain = Pattern(32, 1);
  for (const Case& c : cases) {
    Rijndael rijndael;
    // Key length 0 is accepted; the AES-128 reference comparisons below show it keys kKey as 16
    // bytes.
    ASSERT_EQ(rijndael.Init(Rijndael::kCbc, Rijndael::kEncrypt, kKey.data(), 0), 0);
    EXPECT_EQ(rijndael.Init(c.mode, c.direction, c.withKey ? kKey.data() : nullptr, c.keyLength),
              c.expected);
    Bytes out(32, 0xAA);
    // A failed Init leaves the context unusable even after an earlier success: encryption returns
    // -5 and the 0xAA fill stays untouched.
    EXPECT_EQ(rijndael.CbcEncrypt(plain.data(), 32, out.data()), -5);
    EXPECT_EQ(out, Bytes(32, 0xAA)) << "a refused call must write nothing";
  }
}

TEST(RijndaelTest, OperationsOnTheWrongContextWriteNothing) {
  const Bytes data = Pattern(32, 9);
  Bytes out(32, 0xAA);
  Rijndael uninitialised;
  // An uninitialised context answers -5 to every operation, decryption included.
  EXPECT_EQ(uninitialised.CbcEncrypt(data.data(), 32, out.data()), -5);
  EXPECT_EQ(uninitialised.CbcDecrypt(data.data(), 32, out.data()), -5);
  EXPECT_EQ(uninitialised.EncryptBlock(data.data(), out.data()), -5);

  Rijndael decrypting;
  ASSERT_EQ(decrypting.Init(Rijndael::kCbc, Rijndael::kDecrypt, kKey.data(), 0), 0);
  // Encrypting with a decrypting context gives -5, while decrypting with an encrypting one gives
  // -6.
  EXPECT_EQ(decrypting.CbcEncrypt(data.data(), 32, out.data()), -5);

  Rijndael encrypting;
  ASSERT_EQ(encrypting.Init(Rijndael::kCbc, Rijndael::kEncrypt, kKey.data(), 0), 0);
  EXPECT_EQ(encrypting.CbcDecrypt(data.data(), 32, out.data()), -6);
  EXPECT_EQ(encrypting.DecryptBlock(data.data(), out.data()), -6);
  EXPECT_EQ(out, Bytes(32, 0xAA));

  // Null input or zero length is not an error: the call returns 0 and writes nothing.
  EXPECT_EQ(encrypting.CbcEncrypt(nullptr, 32, out.data()), 0);
  EXPECT_EQ(encrypting.CbcEncrypt(data.data(), 0, out.data()), 0);
  EXPECT_EQ(decrypting.CbcDecrypt(nullptr, 32, out.data()), 0);
  EXPECT_EQ(out, Bytes(32, 0xAA));
}

TEST(RijndaelTest, CbcWithResidualBlockMatchesReferenceForEveryLength) {
  // Lengths 1 to 50 cover a tail only, one exact block, and one, two or three whole blocks with
  // and without a tail.
  for (size_t length = 1; length <= 50; ++length) {
    SCOPED_TRACE(length);
    const Bytes plain = Pattern(length, static_cast<uint8_t>(length));
    const Bytes expected = ReferenceCbcEncrypt(kKey, kIv, plain);

    Rijndael encrypt;
    ASSERT_EQ(encrypt.Init(Rijndael::kCbc, Rijndael::kEncrypt, kKey.data(), 0, kIv.data()), 0);
    Bytes cipher(length);
    ASSERT_EQ(encrypt.CbcEncrypt(plain.data(), length, cipher.data()), static_cast<int>(length));
    EXPECT_EQ(ToHex(cipher), ToHex(expected));

    Rijndael decrypt;
    ASSERT_EQ(decrypt.Init(Rijndael::kCbc, Rijndael::kDecrypt, kKey.data(), 0, kIv.data()), 0);
    Bytes inPlace = cipher;
    // Input and output share one buffer, so decryption must work in place.
    ASSERT_EQ(decrypt.CbcDecrypt(inPlace.data(), length, inPlace.data()), static_cast<int>(length));
    EXPECT_EQ(ToHex(inPlace), ToHex(plain));
  }
}

TEST(RijndaelTest, EachCallStartsFromTheInitialIv) {
  const Bytes plain = Pattern(40, 3);
  Rijndael encrypt;
  ASSERT_EQ(encrypt.Init(Rijndael::kCbc, Rijndael::kEncrypt, kKey.data(), 0, kIv.data()), 0);
  Bytes first(40), second(40);
  encrypt.CbcEncrypt(plain.data(), 40, first.data());
  // Another context keyed in between on the same thread must not disturb it.
  const Bytes otherKey = Pattern(32, 77);
  Rijndael other;
  ASSERT_EQ(other.Init(Rijndael::kCbc, Rijndael::kDecrypt, otherKey.data(), Rijndael::kKey32Bytes),
            0);
  Bytes scratch(40);
  other.CbcDecrypt(plain.data(), 40, scratch.data());
  encrypt.CbcEncrypt(plain.data(), 40, second.data());
  EXPECT_EQ(first, second);
}

// One thread's reused cipher states across a run of keys and IVs, repeated
// and changed in every order: each operation must chain from its own IV, never
// from the last block of the operation before it on that state.
TEST(RijndaelTest, ReusedStatesChainFromEachOperationsOwnIv) {
  const Bytes zeroIv(16, 0);
  const Bytes otherKey = Pattern(16, 91);
  struct Step {
    const Bytes* key;
    const Bytes* iv;
    size_t length;
  };
  const Step steps[] = {
      {&kKey, &zeroIv, 64},  {&otherKey, &zeroIv, 64}, {&kKey, &zeroIv, 40},
      {&kKey, &kIv, 64},     {&otherKey, &kIv, 48},    {&otherKey, &zeroIv, 33},
      {&otherKey, &kIv, 16}, {&kKey, &kIv, 7},         {&kKey, &zeroIv, 80},
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    // index has already been incremented, so the pattern seeds start at 1.
    const Bytes plain = Pattern(step.length, static_cast<uint8_t>(index));
    const Bytes expected = ReferenceCbcEncrypt(*step.key, *step.iv, plain);
    Rijndael encrypt;
    // Every step keys fresh contexts with its own key and IV, repeating and alternating the pairs,
    // so state left over from an earlier step would show as a mismatch.
    ASSERT_EQ(
        encrypt.Init(Rijndael::kCbc, Rijndael::kEncrypt, step.key->data(), 0, step.iv->data()), 0);
    Bytes cipher(step.length);
    ASSERT_EQ(encrypt.CbcEncrypt(plain.data(), static_cast<uint32_t>(step.length), cipher.data()),
              static_cast<int>(step.length));
    EXPECT_EQ(ToHex(cipher), ToHex(expected));
    Rijndael decrypt;
    ASSERT_EQ(
        decrypt.Init(Rijndael::kCbc, Rijndael::kDecrypt, step.key->data(), 0, step.iv->data()), 0);
    Bytes back(step.length);
    ASSERT_EQ(decrypt.CbcDecrypt(cipher.data(), static_cast<uint32_t>(step.length), back.data()),
              static_cast<int>(step.length));
    EXPECT_EQ(ToHex(back), ToHex(plain));
  }
}

TEST(RijndaelTest, ThreadsEncipherIndependently) {
  // 1000 bytes make 62 whole blocks and an 8-byte tail.
  const Bytes plain = Pattern(1000, 5);
  const Bytes expected = ReferenceCbcEncrypt(kKey, kIv, plain);
  std::vector<std::thread> threads;
  // Each thread counts only into its own slot, so no counter is written by two threads.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        Rijndael encrypt;
        // Return values go unchecked inside the threads; any failure shows up as a mismatch with
        // the reference or the plaintext.
        encrypt.Init(Rijndael::kCbc, Rijndael::kEncrypt, kKey.data(), 0, kIv.data());
        Bytes cipher(plain.size());
        encrypt.CbcEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), cipher.data());
        Rijndael decrypt;
        decrypt.Init(Rijndael::kCbc, Rijndael::kDecrypt, kKey.data(), 0, kIv.data());
        Bytes back(plain.size());
        decrypt.CbcDecrypt(cipher.data(), static_cast<uint32_t>(cipher.size()), back.data());
        if (cipher != expected || back != plain) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
