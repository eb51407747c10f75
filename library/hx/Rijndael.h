// Rijndael: one AES context (FIPS-197) with the chaining rule of this system's
// whole-buffer cipher, for RijndaelEncrypt/RijndaelDecrypt and the packet
// cipher in library/hx/Crypt.
//
// The rounds themselves are OpenSSL's (AES-NI where the processor has it); what
// is ours is the chaining: CBC over the whole blocks, and a trailing partial
// block that is XORed with AES-Encrypt of the last whole cipher block (or of
// the IV when there is none) in both directions, so the output is always
// exactly as long as the input and no padding is added.
//
// A context lives on its caller's stack for one call and belongs to the thread
// that made it. The key is expanded anew by every operation. The OpenSSL
// cipher states behind it are per thread and reused, so an operation takes no
// heap memory once its thread has made one.

#ifndef RAVELO_LIBRARY_HX_RIJNDAEL_H_
#define RAVELO_LIBRARY_HX_RIJNDAEL_H_

#include <cstdint>

class Rijndael {
 public:
  static constexpr uint32_t kBlockSize = 16;

  // Chaining modes Init accepts. The Cbc operations serve kCbc only, the one
  // mode the system uses; a context in another mode is not ready for them.
  enum Mode : uint32_t { kEcb = 0, kCbc = 1, kCfb1 = 2 };
  enum Direction : uint32_t { kEncrypt = 0, kDecrypt = 1 };
  // Key-length codes: keys of 16, 24 or 32 bytes (10, 12 or 14 rounds).
  enum KeyLength : uint32_t { kKey16Bytes = 0, kKey24Bytes = 1, kKey32Bytes = 2 };

  // Results of Init, the Cbc operations and the block operations.
  static constexpr int kSuccess = 0;
  static constexpr int kBadMode = -1;
  static constexpr int kBadDirection = -2;
  static constexpr int kBadKeyLength = -3;
  static constexpr int kNoKey = -4;
  static constexpr int kNotInitialised = -5;
  static constexpr int kBadDirectionForOperation = -6;
  // OpenSSL failed (no AES available, out of memory), or the data is 2 GiB or
  // longer.
  static constexpr int kCipherFailed = -7;

  // Not initialised until Init succeeds.
  Rijndael();
  ~Rijndael();
  Rijndael(const Rijndael&) = delete;
  Rijndael& operator=(const Rijndael&) = delete;

  // Keeps the key and the IV (16 zero bytes when |iv| is null). Returns 0, or
  // kBadMode, kBadDirection, kBadKeyLength or kNoKey, leaving the context not
  // initialised.
  int Init(uint32_t mode,
           uint32_t direction,
           const uint8_t* key,
           uint32_t keyLength,
           const uint8_t* iv = nullptr);

  // One block of raw AES. EncryptBlock works in either direction (decryption
  // needs it for the trailing partial block); DecryptBlock needs a decryption
  // context. Returns 0 or a negative code as above.
  int EncryptBlock(const uint8_t input[kBlockSize], uint8_t output[kBlockSize]) const;
  int DecryptBlock(const uint8_t input[kBlockSize], uint8_t output[kBlockSize]) const;

  // Each call starts its chain from the IV given to Init and writes exactly
  // |length| bytes; |output| may be |input| itself but must not otherwise
  // overlap it. Returns the number of bytes written: 0 for no input or a
  // length of 0, kNotInitialised (CbcEncrypt: also on a decryption context)
  // and kBadDirectionForOperation (CbcDecrypt on an encryption context)
  // without writing.
  int CbcEncrypt(const uint8_t* input, uint32_t length, uint8_t* output) const;
  int CbcDecrypt(const uint8_t* input, uint32_t length, uint8_t* output) const;

 private:
  enum State : uint32_t { kReady = 0, kUninitialised = 1 };

  uint32_t mState;
  uint32_t mMode;
  uint32_t mDirection;
  uint8_t mIv[kBlockSize];
  uint32_t mRounds;
  uint32_t mKeyBytes;
  // The key as given; OpenSSL expands it into round keys for each operation.
  uint8_t mKey[32];
};

#endif  // RAVELO_LIBRARY_HX_RIJNDAEL_H_
