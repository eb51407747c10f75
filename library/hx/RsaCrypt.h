// RsaCrypt: the RSA key pair of the connect handshake and the raw RSA of the
// session key.
//
// The server end of a connection sends the public half of the process's key
// pair (GetProcessKey) to every peer and decrypts, with the private half, the
// 16-byte session key the peer returns. The client end encrypts its own
// session key with the public key the server sent (the static Encrypt). Both
// are raw RSA without a padding scheme; a one-byte prefix (AddPrefix) lets
// leading zero bytes survive the round trip. Key parts travel as big-endian
// bytes without leading zeros.
//
// The process key pair (1024 bits, exponent 17) is made on first use, once,
// whichever thread asks first; it is read-only afterwards and never freed.
// Encrypt and Decrypt work on objects private to each call, so any thread may
// call them at any time.

#ifndef RAVELO_LIBRARY_HX_RSACRYPT_H_
#define RAVELO_LIBRARY_HX_RSACRYPT_H_

#include <cstdint>

#include "library/hx/Blob.h"

typedef struct evp_pkey_st EVP_PKEY;

class RsaCrypt {
 public:
  static constexpr int kKeyBits = 1024;
  static constexpr unsigned long kPublicExponent = 17;

  // The process's key pair, generated on the first call. Null when OpenSSL
  // cannot generate it (no memory or no randomness): the failure is logged,
  // and the next call tries again, so a connection that finds no key is
  // refused and a later one may find it. Never destroyed.
  static RsaCrypt* GetProcessKey();
  // True once GetProcessKey has made the key pair; never makes it.
  static bool ProcessKeyMade();

  // Generates a key pair of |bits| bits with public exponent |exponent|
  // (1024 and 17 for the process key; tests use others). HasKey tells
  // whether it worked.
  RsaCrypt(int bits, unsigned long exponent);
  ~RsaCrypt();
  RsaCrypt(const RsaCrypt&) = delete;
  RsaCrypt& operator=(const RsaCrypt&) = delete;

  bool HasKey() const { return mKey != nullptr; }

  // n and e as big-endian bytes, (bits + 7) / 8 of them, no leading zero
  // byte. Empty without a key. Exported when the key is made; the copies
  // share those bytes until one of them is written.
  HXBlob GetPublicModulus() const;
  HXBlob GetPublicExponent() const;

  // Raw RSA of AddPrefix(data) under a peer's public key (big-endian bytes as
  // the peer sent them). The result has no leading zero bytes, so it can be
  // shorter than the modulus. Empty when it cannot be computed, when it is 0,
  // or when the key is out of bounds (a modulus above 16384 bits or an
  // exponent longer than the modulus: a peer cannot make us spend minutes on
  // one exponentiation).
  static HXBlob Encrypt(const HXBlob& modulus,
                        const HXBlob& exponent,
                        const uint8_t* data,
                        uint32_t length);

  // Raw RSA with this object's private key; the result without its leading
  // zero bytes and then without one leading 0x01. Empty when the data is
  // longer than the modulus or not smaller than it, or without a key.
  HXBlob Decrypt(const uint8_t* data, uint32_t length) const;

  // 0x01 followed by the data when it starts with 0x00 or 0x01; otherwise a
  // copy of the data.
  static HXBlob AddPrefix(const uint8_t* data, uint32_t length);

 private:
  HXBlob GetKeyPart(const char* name) const;

  EVP_PKEY* mKey;
  // Read-only after the constructor, so any thread may copy them.
  HXBlob mPublicModulus;
  HXBlob mPublicExponent;
};

#endif  // RAVELO_LIBRARY_HX_RSACRYPT_H_
