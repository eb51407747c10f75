// The symmetric cryptography of the system, in two uses that must not be
// mixed up:
//
//  - RijndaelEncrypt/RijndaelDecrypt: a whole buffer under a fixed 16-byte
//    key with a zero IV, the output exactly as long as the input (the cache
//    files and the daemon's message port).
//  - Crypt: the cipher of one wire-protocol packet body, keyed from the
//    connection's session key, eight header bytes and the packet-key mask,
//    whole blocks only, chaining on from one call to the next. The padding
//    that makes a body whole blocks comes from CalcPaddingLength and
//    FillPadding.
//
// Sha1Digest is the integrity check of the cache files.
//
// Nothing here is shared: any thread may call any function at any time, and
// a Crypt belongs to the one packet operation that made it.

#ifndef RAVELO_LIBRARY_HX_CRYPT_H_
#define RAVELO_LIBRARY_HX_CRYPT_H_

#include <cstdint>

#include "library/hx/Blob.h"

// The 20-byte SHA-1 digest of the blob's bytes. Raises HXException when
// OpenSSL cannot compute it.
HXBlob Sha1Digest(const HXBlob& blob);

// AES-128-CBC of |length| bytes under the first 16 bytes of |key|, zero IV; a
// trailing partial block is XORed with AES-Encrypt of the last whole cipher
// block (of the zero block when there is none). The result has exactly
// |length| bytes; a length of 0 gives an empty blob, with or without |data|.
// Raises HXException without a key or when OpenSSL fails.
HXBlob RijndaelEncrypt(const void* data, uint32_t length, const uint8_t* key);
// The inverse of RijndaelEncrypt under the same key, with the same rules.
HXBlob RijndaelDecrypt(const void* data, uint32_t length, const uint8_t* key);
// The same, deciphered within |cipher|'s own buffer when no other blob shares
// it (a file's cipher text read for this alone), so that no second buffer of
// its size is made; the result then holds that buffer.
HXBlob RijndaelDecrypt(HXBlob&& cipher, const uint8_t* key);

// Padding bytes for a body of |dataLength| bytes: 1 to 16, a whole block when
// the body already is whole blocks. |dataLength| must not be negative.
int CalcPaddingLength(int dataLength);
// Writes |padLength| bytes of value |padLength| (at most 16) at |buffer|.
void FillPadding(uint8_t* buffer, int padLength);

class Crypt {
 public:
  // The AES block size in bytes.
  static constexpr uint32_t kBlockSize = 16;
  static constexpr uint32_t kKeySize = 16;
  static constexpr uint32_t kHeaderSize = 8;

  // The packet key: the session key, its first eight bytes XORed with
  // |header| (the packet's length and message id as they stand on the wire),
  // then all sixteen with the packet-key mask of the protocol settings
  // (ProtocolKeys). The chain starts from a zero IV.
  Crypt(const uint8_t sessionKey[kKeySize], const uint8_t header[kHeaderSize]);
  // The same with an explicit mask (peers under test, other settings).
  Crypt(const uint8_t sessionKey[kKeySize],
        const uint8_t header[kHeaderSize],
        const uint8_t mask[kKeySize]);
  ~Crypt();
  Crypt(const Crypt&) = delete;
  Crypt& operator=(const Crypt&) = delete;

  // CBC over |length| bytes, a multiple of 16; |output| may be |input|. The
  // chain goes on from the previous call, so two calls give the same bytes
  // as one over both buffers. A length of 0 does nothing. Any other length
  // that is not whole blocks raises HXException before a byte or the chain
  // value changes.
  void Encrypt(const uint8_t* input, uint8_t* output, uint32_t length);
  void Decrypt(const uint8_t* input, uint8_t* output, uint32_t length);

  const uint8_t* GetKey() const { return mKey; }
  // The chain value: zero at first, then the last cipher block handled.
  const uint8_t* GetIv() const { return mIv; }

 private:
  void MaskKey(const uint8_t mask[kKeySize]);

  uint8_t mIv[kBlockSize];
  uint8_t mKey[kKeySize];
};

#endif  // RAVELO_LIBRARY_HX_CRYPT_H_
