/*
 * Tests the cache cipher functions, SHA-1 digests, the padding helpers and Crypt, the per-packet
 * CBC cipher. RijndaelEncrypt and RijndaelDecrypt return blobs as long as their input: whole
 * blocks are CBC from a zero IV, and a short tail is XORed with the encryption of the last cipher
 * block. Crypt derives its key from a session key, a packet header and a mask, and carries its IV
 * from call to call, so split calls match one call. OpenSSL's AES-128 serves as an independent
 * reference, and the helpers convert between hex, byte vectors and blobs.
 */
#include "library/hx/Crypt.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/hx/HXException.h"
#include "library/hx/ProtocolKeys.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits at a time; a single trailing digit is dropped.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    // High nibble first, in lower-case digits, to match the expected strings.
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}

std::string ToHex(const Bytes& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

std::string ToHex(const HXBlob& blob) {
  return ToHex(blob.GetData(), blob.GetSize());
}

Bytes ToBytes(const HXBlob& blob) {
  return Bytes(blob.GetData(), blob.GetData() + blob.GetSize());
}

Bytes Pattern(size_t length, uint8_t seed) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) {
    // A deterministic, non-repeating fill; for seed 4, byte 1 is 4 * 7 + 13 = 41, and larger
    // values wrap modulo 256.
    bytes[i] = static_cast<uint8_t>(seed * 7 + 13 * i);
  }
  return bytes;
}

// Independent oracles: OpenSSL's AES-128 in ECB (one block) and CBC mode.
Bytes Reference(const EVP_CIPHER* cipher, const uint8_t* key, const Bytes& input) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // One spare block of room; padding is turned off below, so written equals the input length, and
  // the input must be whole blocks.
  Bytes out(input.size() + 16);
  int written = 0;
  // ECB ignores the IV; CBC starts its chain from zero.
  const uint8_t zeroIv[16] = {};
  EXPECT_EQ(EVP_EncryptInit_ex(context, cipher, nullptr, key, zeroIv), 1);
  EVP_CIPHER_CTX_set_padding(context, 0);
  EXPECT_EQ(EVP_EncryptUpdate(context, out.data(), &written, input.data(),
                              static_cast<int>(input.size())),
            1);
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<size_t>(written));
  return out;
}

const uint8_t* CacheKey() {
  return ProtocolKeys::kDefaultCacheKey.data();
}

TEST(CryptTest, Sha1DigestMatchesFips180) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const Case& c : cases) {
    HXBlob digest = Sha1Digest(HXBlob(c.text, static_cast<uint32_t>(strlen(c.text))));
    EXPECT_EQ(digest.GetSize(), 20u);
    EXPECT_EQ(ToHex(digest), c.digest) << '"' << c.text << '"';
  }
}

TEST(CryptTest, CacheKeyVectors) {
  const Bytes zeros(16, 0);
  // One whole block of zeros.
  EXPECT_EQ(ToHex(RijndaelEncrypt(zeros.data(), 16, CacheKey())),
            "8cfc757f14862abebd08b18bc054082a");
  const Bytes five = {0, 1, 2, 3, 4};
  // A 5-byte input is all tail: each output byte is the input byte XOR the matching byte of the
  // zero-block result above, for example 0x01 ^ 0xfc = 0xfd.
  EXPECT_EQ(ToHex(RijndaelEncrypt(five.data(), 5, CacheKey())), "8cfd777c10");
  EXPECT_EQ(ToHex(RijndaelDecrypt(FromHex("8cfd777c10").data(), 5, CacheKey())), "0001020304");
}

TEST(CryptTest, RoundTripsEveryLengthUpTo64WithOutputAsLongAsInput) {
  // Lengths 0 to 64 cover empty input, short tails, whole blocks and blocks followed by tails.
  for (uint32_t length = 0; length <= 64; ++length) {
    SCOPED_TRACE(length);
    const Bytes plain = Pattern(length, static_cast<uint8_t>(length));
    HXBlob cipher = RijndaelEncrypt(plain.data(), length, CacheKey());
    ASSERT_EQ(cipher.GetSize(), length);
    // The capacity is rounded up to whole blocks: 20 gives 32, 16 gives 16 and 0 gives 0.
    EXPECT_EQ(cipher.GetCapacity(), (length + 15) / 16 * 16);
    if (length > 0) {
      EXPECT_NE(ToBytes(cipher), plain);
    }
    HXBlob back = RijndaelDecrypt(cipher.GetData(), cipher.GetSize(), CacheKey());
    ASSERT_EQ(back.GetSize(), length);
    EXPECT_EQ(ToBytes(back), plain);
  }
}

TEST(CryptTest, WholeBlocksAreCbcAndTheTailUsesTheLastCipherBlock) {
  const Bytes plain = Pattern(20, 4);
  HXBlob cipher = RijndaelEncrypt(plain.data(), 20, CacheKey());
  // The first block is plain CBC from a zero IV.
  const Bytes c1 =
      Reference(EVP_aes_128_ecb(), CacheKey(), Bytes(plain.begin(), plain.begin() + 16));
  // The first cipher block equals ECB of the first plain block, because CBC XORs it with a zero IV
  // first.
  EXPECT_EQ(ToHex(cipher.GetData(), 16), ToHex(c1));
  // The last 4 bytes: the input XOR the start of AES-Encrypt(C1).
  const Bytes keystream = Reference(EVP_aes_128_ecb(), CacheKey(), c1);
  for (int i = 0; i < 4; ++i) {
    // Each tail byte is the plain byte XOR the keystream byte at the same position.
    EXPECT_EQ(cipher.GetData()[16 + i], plain[16 + i] ^ keystream[i]) << i;
  }
}

TEST(CryptTest, ZeroBytesGiveAnEmptyBlobEvenWithoutData) {
  // Zero length with a null pointer gives an empty blob instead of being refused.
  EXPECT_EQ(RijndaelEncrypt(nullptr, 0, CacheKey()).GetSize(), 0u);
  EXPECT_EQ(RijndaelDecrypt(nullptr, 0, CacheKey()).GetSize(), 0u);
}

TEST(CryptTest, NoKeyIsRefusedWithAnException) {
  const Bytes plain = Pattern(8, 1);
  // A null key raises HXException in both directions.
  EXPECT_THROW(RijndaelEncrypt(plain.data(), 8, nullptr), HXException);
  EXPECT_THROW(RijndaelDecrypt(plain.data(), 8, nullptr), HXException);
}

TEST(CryptTest, PaddingLengths) {
  // The padding is 16 - length % 16, so an aligned length gets a whole block: 0 and 16 give 16, 17
  // gives 15 and 26 gives 6.
  const std::pair<int, int> cases[] = {{0, 16}, {15, 1}, {16, 16}, {17, 15}, {26, 6}, {31, 1}};
  for (const auto& [length, padding] : cases) {
    EXPECT_EQ(CalcPaddingLength(length), padding) << length;
  }
}

TEST(CryptTest, FillPaddingWritesOnlyItsBytes) {
  uint8_t buffer[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // Each of the 3 padding bytes holds the count 3; the 0xEE bytes on both sides are untouched.
  FillPadding(buffer + 1, 3);
  EXPECT_EQ(ToHex(buffer, 5), "ee030303ee");
}

const uint8_t kSessionKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const uint8_t kHeader[8] = {0x2D, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};

TEST(CryptTest, PacketKeyIsSessionKeyXorHeaderXorMask) {
  const uint8_t mask[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Crypt crypt(kSessionKey, kHeader, mask);
  for (int i = 0; i < 16; ++i) {
    // The header has only 8 bytes, so key bytes 8 to 15 are just the session key XOR the mask; for
    // example, byte 0 is 0x10 ^ 0x2D ^ 0x01 = 0x3C.
    const uint8_t expected = kSessionKey[i] ^ (i < 8 ? kHeader[i] : 0) ^ mask[i];
    EXPECT_EQ(crypt.GetKey()[i], expected) << i;
  }
  // Without a mask, the protocol's (the built-in one: this test has no keys
  // file).
  Crypt builtIn(kSessionKey, kHeader);
  Crypt explicitMask(kSessionKey, kHeader, ProtocolKeys::kDefaultPacketKeyMask.data());
  // Leaving out the mask gives the same key as passing kDefaultPacketKeyMask.
  EXPECT_EQ(ToHex(builtIn.GetKey(), 16), ToHex(explicitMask.GetKey(), 16));
  // A new Crypt starts with an all-zero IV: 16 bytes, or 32 hex zeros.
  EXPECT_EQ(ToHex(builtIn.GetIv(), 16), std::string(32, '0'));
}

TEST(CryptTest, HeadersDifferingInByte7GiveKeysDifferingOnlyInByte7) {
  uint8_t other[8];
  memcpy(other, kHeader, 8);
  other[7] ^= 0x5A;
  Crypt a(kSessionKey, kHeader);
  Crypt b(kSessionKey, other);
  for (int i = 0; i < 16; ++i) {
    if (i == 7) {
      // The derivation is a plain XOR, so flipping header byte 7 by 0x5A changes key byte 7 by
      // exactly 0x5A and no other byte.
      EXPECT_EQ(a.GetKey()[i] ^ b.GetKey()[i], 0x5A);
    } else {
      EXPECT_EQ(a.GetKey()[i], b.GetKey()[i]) << i;
    }
  }
}

TEST(CryptTest, EncryptIsCbcUnderThePacketKeyFromAZeroIv) {
  const Bytes plain = Pattern(48, 2);
  Crypt crypt(kSessionKey, kHeader);
  Bytes cipher(48);
  // 48 bytes, three whole blocks.
  crypt.Encrypt(plain.data(), cipher.data(), 48);
  EXPECT_EQ(ToHex(cipher), ToHex(Reference(EVP_aes_128_cbc(), crypt.GetKey(), plain)));
  // After encrypting, the IV holds the last cipher block, bytes 32 to 47, so the next call
  // continues the same chain.
  EXPECT_EQ(ToHex(crypt.GetIv(), 16), ToHex(cipher.data() + 32, 16));
}

TEST(CryptTest, TwoCallsEqualOneCallOverBothBuffers) {
  const Bytes plain = Pattern(64, 3);
  Bytes once(64);
  Crypt whole(kSessionKey, kHeader);
  whole.Encrypt(plain.data(), once.data(), 64);

  Bytes twice(64);
  Crypt halves(kSessionKey, kHeader);
  halves.Encrypt(plain.data(), twice.data(), 32);
  // The second half continues from the IV left by the first, so the output matches a single
  // 64-byte call.
  halves.Encrypt(plain.data() + 32, twice.data() + 32, 32);
  EXPECT_EQ(ToHex(twice), ToHex(once));

  Bytes back(64);
  Crypt decryptHalves(kSessionKey, kHeader);
  decryptHalves.Decrypt(once.data(), back.data(), 32);
  // Decryption chains across calls the same way.
  decryptHalves.Decrypt(once.data() + 32, back.data() + 32, 32);
  EXPECT_EQ(back, plain);
  Bytes backOnce(64);
  Crypt decryptWhole(kSessionKey, kHeader);
  decryptWhole.Decrypt(once.data(), backOnce.data(), 64);
  EXPECT_EQ(backOnce, plain);
}

TEST(CryptTest, DecryptInPlaceKeepsTheLastCipherBlockAsIv) {
  const Bytes plain = Pattern(48, 5);
  Bytes buffer(48);
  Crypt encrypt(kSessionKey, kHeader);
  encrypt.Encrypt(plain.data(), buffer.data(), 48);
  const std::string lastBlock = ToHex(buffer.data() + 32, 16);

  Crypt decrypt(kSessionKey, kHeader);
  // Decrypting in place overwrites the cipher text, yet the IV must end as the last cipher block
  // saved before the call.
  decrypt.Decrypt(buffer.data(), buffer.data(), 48);
  EXPECT_EQ(buffer, plain);
  EXPECT_EQ(ToHex(decrypt.GetIv(), 16), lastBlock);
}

TEST(CryptTest, EncryptInPlaceWorks) {
  const Bytes plain = Pattern(32, 6);
  Bytes separate(32);
  Crypt a(kSessionKey, kHeader);
  a.Encrypt(plain.data(), separate.data(), 32);
  Bytes buffer = plain;
  Crypt b(kSessionKey, kHeader);
  // Encrypting in place gives the same bytes as encrypting into a separate buffer.
  b.Encrypt(buffer.data(), buffer.data(), 32);
  EXPECT_EQ(buffer, separate);
}

TEST(CryptTest, ZeroLengthLeavesTheIvUnchanged) {
  const Bytes plain = Pattern(16, 7);
  Bytes cipher(16);
  Crypt crypt(kSessionKey, kHeader);
  crypt.Encrypt(plain.data(), cipher.data(), 16);
  const std::string iv = ToHex(crypt.GetIv(), 16);
  // Zero length with null pointers is accepted in both directions.
  crypt.Encrypt(nullptr, nullptr, 0);
  crypt.Decrypt(nullptr, nullptr, 0);
  EXPECT_EQ(ToHex(crypt.GetIv(), 16), iv);
}

TEST(CryptTest, PartialBlocksAreRefusedBeforeAnythingChanges) {
  // None of these is a multiple of 16; 17 and 33 are refused too, although whole blocks come
  // before their tails.
  for (uint32_t length : {1u, 15u, 17u, 33u}) {
    SCOPED_TRACE(length);
    const Bytes plain = Pattern(48, 8);
    Bytes first(16);
    Crypt crypt(kSessionKey, kHeader);
    // One block first, so the IV is no longer zero and the unchanged-IV check means something.
    crypt.Encrypt(plain.data(), first.data(), 16);
    const std::string iv = ToHex(crypt.GetIv(), 16);

    Bytes input = plain;
    // The 0xCC fill reveals any byte written before the refusal.
    Bytes output(48, 0xCC);
    EXPECT_THROW(crypt.Encrypt(input.data(), output.data(), length), HXException);
    EXPECT_THROW(crypt.Decrypt(input.data(), output.data(), length), HXException);
    // A refused in-place decrypt must also leave the input intact, which the next check confirms.
    EXPECT_THROW(crypt.Decrypt(input.data(), input.data(), length), HXException);
    EXPECT_EQ(input, plain);
    EXPECT_EQ(output, Bytes(48, 0xCC));
    EXPECT_EQ(ToHex(crypt.GetIv(), 16), iv);
  }
}

}  // namespace
