/*
 * Implements the SHA-1 digest, the whole-buffer AES helpers and the per-packet Crypt cipher on top
 * of the Rijndael class and OpenSSL's EVP digest. The whole-buffer functions build a fresh
 * Rijndael on each call without an IV argument, so every call starts a new chain. A Crypt keeps
 * mKey and mIv between calls and seeds a fresh Rijndael with mIv each time, carrying the last
 * cipher block forward. Every failure is raised as HXException.
 */
#include "library/hx/Crypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <utility>

#include "library/hx/HXException.h"
#include "library/hx/ProtocolKeys.h"
#include "library/hx/Rijndael.h"

// Capacity rounding and Crypt's whole-block checks use Crypt::kBlockSize while the cipher works in
// Rijndael's blocks; the build fails if the two ever differ.
static_assert(Crypt::kBlockSize == Rijndael::kBlockSize);

namespace {

// EVP_Digest's reported length is checked against this, so a digest of any other size counts as a
// failure.
constexpr uint32_t kSha1Length = 20;

// Fetched once and kept for the life of the process: the cache code may
// digest while the process exits.
const EVP_MD* Sha1() {
  // A function-local static is initialised once, even when threads make the first call at the same
  // time, and it is never freed; a null result is kept too and reported by Sha1Digest on every
  // call.
  static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return sha1;
}

enum class Direction { kEncrypt, kDecrypt };

// The body shared by RijndaelEncrypt and the copying RijndaelDecrypt. The key is checked first,
// then the length, then the data, so a zero length with null data gives an empty blob rather than
// an error.
HXBlob RijndaelWholeBuffer(const void* data,
                           uint32_t length,
                           const uint8_t* key,
                           Direction direction) {
  if (key == nullptr) {
    throw HXException("AES: no key");
  }
  if (length == 0) {
    return HXBlob();
  }
  if (data == nullptr) {
    throw HXException("AES: no data");
  }
  // One allocation at the final capacity: the length rounded up to whole
  // blocks, though only |length| bytes are written.
  const uint32_t capacity = length > UINT32_MAX - (Crypt::kBlockSize - 1)
                                ? length
                                : (length + Crypt::kBlockSize - 1) & ~(Crypt::kBlockSize - 1);
  // For example, a length of 17 gives a capacity of (17 + 15) & ~15 = 32; only 17 bytes become the
  // size. GetBuffer at the same capacity then finds this buffer private and large enough.
  HXBlob result(capacity);
  uint8_t* output = result.GetBuffer(capacity);
  Rijndael rijndael;
  int written;
  if (direction == Direction::kEncrypt) {
    rijndael.Init(Rijndael::kCbc, Rijndael::kEncrypt, key, Rijndael::kKey16Bytes);
    written = rijndael.CbcEncrypt(static_cast<const uint8_t*>(data), length, output);
  } else {
    rijndael.Init(Rijndael::kCbc, Rijndael::kDecrypt, key, Rijndael::kKey16Bytes);
    written = rijndael.CbcDecrypt(static_cast<const uint8_t*>(data), length, output);
  }
  // Any count other than |length| is a failure, and the partly written result is dropped along
  // with the exception.
  if (written != static_cast<int>(length)) {
    throw HXException("AES: the cipher failed");
  }
  // The size is the input length, not the rounded capacity, so the output is exactly as long as
  // the input.
  result.SetSize(length);
  return result;
}

}  // namespace

HXBlob Sha1Digest(const HXBlob& blob) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // GetData on an empty blob points at the shared empty buffer, so EVP_Digest always gets a valid
  // pointer, here with a size of 0.
  const EVP_MD* sha1 = Sha1();
  if (sha1 == nullptr ||
      EVP_Digest(blob.GetData(), blob.GetSize(), digest, &digestLength, sha1, nullptr) != 1 ||
      digestLength != kSha1Length) {
    throw HXException("SHA-1: the digest failed");
  }
  // A private copy of the 20 digest bytes; the stack array is not kept.
  return HXBlob(digest, digestLength);
}

HXBlob RijndaelEncrypt(const void* data, uint32_t length, const uint8_t* key) {
  return RijndaelWholeBuffer(data, length, key, Direction::kEncrypt);
}

HXBlob RijndaelDecrypt(const void* data, uint32_t length, const uint8_t* key) {
  return RijndaelWholeBuffer(data, length, key, Direction::kDecrypt);
}

HXBlob RijndaelDecrypt(HXBlob&& cipher, const uint8_t* key) {
  // The blob is moved before any check, so |cipher| is left empty even when the key check throws.
  HXBlob plain(std::move(cipher));
  if (key == nullptr) {
    throw HXException("AES: no key");
  }
  const uint32_t length = plain.GetSize();
  if (length == 0) {
    return HXBlob();
  }
  // The blob's own buffer (copied first only when another blob shares it):
  // the cipher reads each block before it writes it.
  uint8_t* bytes = plain.GetBuffer(length);
  Rijndael rijndael;
  rijndael.Init(Rijndael::kCbc, Rijndael::kDecrypt, key, Rijndael::kKey16Bytes);
  // Input and output are the same pointer; only a return of exactly |length| counts as success.
  if (rijndael.CbcDecrypt(bytes, length, bytes) != static_cast<int>(length)) {
    throw HXException("AES: the cipher failed");
  }
  // Returned by move, so the caller takes over the deciphered buffer without another copy.
  return plain;
}

int CalcPaddingLength(int dataLength) {
  // For example, 20 bytes give 16 - 4 = 12 and 32 bytes give 16 - 0 = 16, so the padding is never
  // zero.
  return static_cast<int>(Crypt::kBlockSize) - dataLength % static_cast<int>(Crypt::kBlockSize);
}

void FillPadding(uint8_t* buffer, int padLength) {
  // memset stores padLength converted to unsigned char, so a length of 1 to 16 fills every byte
  // with that value.
  memset(buffer, padLength, static_cast<size_t>(padLength));
}

Crypt::Crypt(const uint8_t sessionKey[kKeySize], const uint8_t header[kHeaderSize])
    : Crypt(sessionKey, header, ProtocolKeys::Get().packetKeyMask.data()) {}

Crypt::Crypt(const uint8_t sessionKey[kKeySize],
             const uint8_t header[kHeaderSize],
             const uint8_t mask[kKeySize])
    : mIv{} {
  // mIv{} has already zeroed the chain. The key starts as the 16 session-key bytes, and only the
  // first kHeaderSize (8) are XORed with the header before the mask covers all 16.
  memcpy(mKey, sessionKey, kKeySize);
  for (uint32_t i = 0; i < kHeaderSize; ++i) {
    mKey[i] ^= header[i];
  }
  MaskKey(mask);
}

Crypt::~Crypt() {
  // OPENSSL_cleanse wipes the derived key in a way the compiler cannot drop as a dead store.
  OPENSSL_cleanse(mKey, sizeof(mKey));
}

void Crypt::MaskKey(const uint8_t mask[kKeySize]) {
  for (uint32_t i = 0; i < kKeySize; ++i) {
    mKey[i] ^= mask[i];
  }
}

void Crypt::Encrypt(const uint8_t* input, uint8_t* output, uint32_t length) {
  if (length == 0) {
    return;
  }
  // Checked before the cipher or mIv is touched, so a bad length leaves the object unchanged.
  if (length % kBlockSize != 0) {
    throw HXException("Encrypted data is not a whole number of blocks");
  }
  Rijndael rijndael;
  // A new Rijndael is seeded from mIv on each call, so the chain across calls lives only in mIv.
  rijndael.Init(Rijndael::kCbc, Rijndael::kEncrypt, mKey, Rijndael::kKey16Bytes, mIv);
  if (rijndael.CbcEncrypt(input, length, output) != static_cast<int>(length)) {
    throw HXException("AES: the cipher failed");
  }
  // The last cipher block is read from |output| after encryption, which stays correct when output
  // is input; for example, 48 bytes take the block at output + 32.
  memcpy(mIv, output + length - kBlockSize, kBlockSize);
}

void Crypt::Decrypt(const uint8_t* input, uint8_t* output, uint32_t length) {
  if (length == 0) {
    return;
  }
  if (length % kBlockSize != 0) {
    throw HXException("Encrypted data is not a whole number of blocks");
  }
  // Taken first: decrypting in place overwrites it.
  uint8_t nextIv[kBlockSize];
  memcpy(nextIv, input + length - kBlockSize, kBlockSize);
  Rijndael rijndael;
  rijndael.Init(Rijndael::kCbc, Rijndael::kDecrypt, mKey, Rijndael::kKey16Bytes, mIv);
  if (rijndael.CbcDecrypt(input, length, output) != static_cast<int>(length)) {
    throw HXException("AES: the cipher failed");
  }
  // mIv moves on only after success, so a failed call leaves the chain where it was.
  memcpy(mIv, nextIv, kBlockSize);
}
