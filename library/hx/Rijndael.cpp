#include "library/hx/Rijndael.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace {

constexpr uint8_t kZeroBlock[Rijndael::kBlockSize] = {};

// EVP_*Update counts in int; longer buffers than this are refused rather than
// split, since nothing in the system comes near it (packets stop at 5 MiB).
constexpr uint32_t kMaxLength = INT_MAX & ~(Rijndael::kBlockSize - 1);

// What a rekeying may skip with one of the AES-CBC implementations.
struct CbcCipher {
  // Null when OpenSSL has no such cipher to offer.
  const EVP_CIPHER* cipher = nullptr;
  // Whether rekeying a state without an IV puts back the IV it was last
  // given, as OpenSSL 3's CBC does. Rekeying with the IV it already has can
  // then leave the IV out, which spares OpenSSL a look-up of the IV's length
  // on every packet (about a tenth of a small packet's cost).
  bool rekeyRestoresIv = false;
};

// Checked once for each cipher rather than assumed: a state keyed with an IV
// and used, then rekeyed without one, must encrypt as a fresh state with
// that IV does.
bool RekeyRestoresIv(const EVP_CIPHER* cipher) {
  const int keyLength = EVP_CIPHER_get_key_length(cipher);
  if (keyLength <= 0 || keyLength > 32) {
    return false;
  }
  uint8_t key[33];
  uint8_t iv[Rijndael::kBlockSize];
  for (int i = 0; i < 33; ++i) {
    key[i] = static_cast<uint8_t>(0x5A + i);
  }
  for (uint32_t i = 0; i < Rijndael::kBlockSize; ++i) {
    iv[i] = static_cast<uint8_t>(0xA5 ^ i);
  }
  const uint8_t input[2 * Rijndael::kBlockSize] = {1, 2, 3};
  uint8_t used[sizeof(input)];
  uint8_t rekeyed[sizeof(input)];
  uint8_t fresh[sizeof(input)];
  EVP_CIPHER_CTX* reused = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* reference = EVP_CIPHER_CTX_new();
  int written = 0;
  bool same = false;
  // The second key is the first shifted by a byte.
  if (reused != nullptr && reference != nullptr &&
      EVP_CipherInit_ex2(reused, cipher, key, iv, 1, nullptr) == 1 &&
      EVP_CipherUpdate(reused, used, &written, input, sizeof(input)) == 1 &&
      EVP_CipherInit_ex2(reused, nullptr, key + 1, nullptr, 1, nullptr) == 1 &&
      EVP_CipherUpdate(reused, rekeyed, &written, input, sizeof(input)) == 1 &&
      EVP_CipherInit_ex2(reference, cipher, key + 1, iv, 1, nullptr) == 1 &&
      EVP_CipherUpdate(reference, fresh, &written, input, sizeof(input)) == 1) {
    same = memcmp(rekeyed, fresh, sizeof(fresh)) == 0;
  }
  EVP_CIPHER_CTX_free(reused);
  EVP_CIPHER_CTX_free(reference);
  return same;
}

CbcCipher FetchCbc(const char* name) {
  CbcCipher made;
  made.cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  made.rekeyRestoresIv = made.cipher != nullptr && RekeyRestoresIv(made.cipher);
  return made;
}

// The AES-CBC implementations, fetched once from the default provider and
// kept for the life of the process (threads may still be enciphering while
// it exits).
const CbcCipher* CbcCipherFor(uint32_t keyBytes) {
  static const CbcCipher ciphers[3] = {
      FetchCbc("AES-128-CBC"),
      FetchCbc("AES-192-CBC"),
      FetchCbc("AES-256-CBC"),
  };
  switch (keyBytes) {
    case 16:
      return &ciphers[0];
    case 24:
      return &ciphers[1];
    case 32:
      return &ciphers[2];
    default:
      return nullptr;
  }
}

// One reusable OpenSSL cipher state of this thread. Rekeying an existing state
// costs the key expansion only; making one costs two allocations, which the
// packet cipher would otherwise pay on every packet.
class CipherSlot {
 public:
  CipherSlot() = default;
  CipherSlot(const CipherSlot&) = delete;
  CipherSlot& operator=(const CipherSlot&) = delete;
  ~CipherSlot() { EVP_CIPHER_CTX_free(mContext); }

  // The state keyed with |key| and chaining from |iv|; null when OpenSSL
  // fails. Callers only ever pass whole blocks to EVP_CipherUpdate and never
  // call Final.
  EVP_CIPHER_CTX* Key(const CbcCipher* cbc, const uint8_t* key, const uint8_t* iv, int encrypt) {
    if (cbc == nullptr || cbc->cipher == nullptr) {
      return nullptr;
    }
    if (mContext == nullptr) {
      mContext = EVP_CIPHER_CTX_new();
      if (mContext == nullptr) {
        return nullptr;
      }
    }
    if (cbc->cipher == mCipher && encrypt == mEncrypt) {
      // Same algorithm and direction: rekey in place; the padding setting
      // stays, and so may the IV.
      const bool keepIv = cbc->rekeyRestoresIv && memcmp(iv, mIv, sizeof(mIv)) == 0;
      if (EVP_CipherInit_ex2(mContext, nullptr, key, keepIv ? nullptr : iv, encrypt, nullptr) ==
          1) {
        memcpy(mIv, iv, sizeof(mIv));
        return mContext;
      }
    } else if (EVP_CipherInit_ex2(mContext, cbc->cipher, key, iv, encrypt, nullptr) == 1 &&
               // Only decryption needs padding off (it would hold back the last
               // block); leaving it on for encryption, which never calls Final,
               // spares every rekeying a parameter call.
               (encrypt == 1 || EVP_CIPHER_CTX_set_padding(mContext, 0) == 1)) {
      mCipher = cbc->cipher;
      mEncrypt = encrypt;
      memcpy(mIv, iv, sizeof(mIv));
      return mContext;
    }
    // Start from scratch next time rather than trust a half-made state.
    EVP_CIPHER_CTX_reset(mContext);
    mCipher = nullptr;
    mEncrypt = -1;
    return nullptr;
  }

 private:
  EVP_CIPHER_CTX* mContext = nullptr;
  const EVP_CIPHER* mCipher = nullptr;
  int mEncrypt = -1;
  // The IV the state was last given.
  uint8_t mIv[Rijndael::kBlockSize] = {};
};

// Two per thread: the decryption of the whole blocks and the encryption of the
// partial block's keystream may be keyed at the same time.
thread_local CipherSlot tEncryptSlot;
thread_local CipherSlot tDecryptSlot;

// Runs |length| bytes (whole blocks) through |context|.
bool Update(EVP_CIPHER_CTX* context, const uint8_t* input, uint32_t length, uint8_t* output) {
  int written = 0;
  return EVP_CipherUpdate(context, output, &written, input, static_cast<int>(length)) == 1 &&
         written == static_cast<int>(length);
}

// AES-Encrypt(|block|): CBC over one zero block chaining from |block|. Used for
// the keystream of a trailing partial block in both directions.
bool EncryptChainValue(EVP_CIPHER_CTX* context, uint8_t output[Rijndael::kBlockSize]) {
  return Update(context, kZeroBlock, Rijndael::kBlockSize, output);
}

void XorTail(const uint8_t* input,
             uint32_t count,
             const uint8_t keystream[Rijndael::kBlockSize],
             uint8_t* output) {
  for (uint32_t i = 0; i < count; ++i) {
    output[i] = input[i] ^ keystream[i];
  }
}

}  // namespace

Rijndael::Rijndael()
    : mState(kUninitialised),
      mMode(kCbc),
      mDirection(kEncrypt),
      mIv{},
      mRounds(0),
      mKeyBytes(0),
      mKey{} {}

Rijndael::~Rijndael() {
  OPENSSL_cleanse(mKey, sizeof(mKey));
}

int Rijndael::Init(uint32_t mode,
                   uint32_t direction,
                   const uint8_t* key,
                   uint32_t keyLength,
                   const uint8_t* iv) {
  mState = kUninitialised;
  if (mode > kCfb1) {
    return kBadMode;
  }
  if (direction > kDecrypt) {
    return kBadDirection;
  }
  if (keyLength > kKey32Bytes) {
    return kBadKeyLength;
  }
  if (key == nullptr) {
    return kNoKey;
  }
  mMode = mode;
  mDirection = direction;
  if (iv != nullptr) {
    memcpy(mIv, iv, kBlockSize);
  } else {
    memset(mIv, 0, kBlockSize);
  }
  mRounds = 10 + 2 * keyLength;
  mKeyBytes = 16 + 8 * keyLength;
  memcpy(mKey, key, mKeyBytes);
  mState = kReady;
  return kSuccess;
}

int Rijndael::EncryptBlock(const uint8_t input[kBlockSize], uint8_t output[kBlockSize]) const {
  if (mState != kReady) {
    return kNotInitialised;
  }
  EVP_CIPHER_CTX* context = tEncryptSlot.Key(CbcCipherFor(mKeyBytes), mKey, kZeroBlock, 1);
  if (context == nullptr || !Update(context, input, kBlockSize, output)) {
    return kCipherFailed;
  }
  return kSuccess;
}

int Rijndael::DecryptBlock(const uint8_t input[kBlockSize], uint8_t output[kBlockSize]) const {
  if (mState != kReady) {
    return kNotInitialised;
  }
  if (mDirection != kDecrypt) {
    return kBadDirectionForOperation;
  }
  EVP_CIPHER_CTX* context = tDecryptSlot.Key(CbcCipherFor(mKeyBytes), mKey, kZeroBlock, 0);
  if (context == nullptr || !Update(context, input, kBlockSize, output)) {
    return kCipherFailed;
  }
  return kSuccess;
}

int Rijndael::CbcEncrypt(const uint8_t* input, uint32_t length, uint8_t* output) const {
  if (mState != kReady || mMode != kCbc || mDirection != kEncrypt) {
    return kNotInitialised;
  }
  if (input == nullptr || length == 0) {
    return 0;
  }
  if (length > kMaxLength) {
    return kCipherFailed;
  }
  const uint32_t whole = length & ~(kBlockSize - 1);
  const uint32_t tail = length - whole;
  EVP_CIPHER_CTX* context = tEncryptSlot.Key(CbcCipherFor(mKeyBytes), mKey, mIv, 1);
  if (context == nullptr || (whole > 0 && !Update(context, input, whole, output))) {
    return kCipherFailed;
  }
  if (tail > 0) {
    // The state now chains from the last whole cipher block (or the IV).
    uint8_t keystream[kBlockSize];
    if (!EncryptChainValue(context, keystream)) {
      return kCipherFailed;
    }
    XorTail(input + whole, tail, keystream, output + whole);
    OPENSSL_cleanse(keystream, sizeof(keystream));
  }
  return static_cast<int>(length);
}

int Rijndael::CbcDecrypt(const uint8_t* input, uint32_t length, uint8_t* output) const {
  if (mState != kReady || mMode != kCbc) {
    return kNotInitialised;
  }
  if (mDirection != kDecrypt) {
    return kBadDirectionForOperation;
  }
  if (input == nullptr || length == 0) {
    return 0;
  }
  if (length > kMaxLength) {
    return kCipherFailed;
  }
  const uint32_t whole = length & ~(kBlockSize - 1);
  const uint32_t tail = length - whole;
  // The partial block's keystream comes from the last whole cipher block,
  // which decrypting in place is about to overwrite.
  uint8_t lastCipherBlock[kBlockSize];
  memcpy(lastCipherBlock, whole > 0 ? input + whole - kBlockSize : mIv, kBlockSize);
  if (whole > 0) {
    EVP_CIPHER_CTX* context = tDecryptSlot.Key(CbcCipherFor(mKeyBytes), mKey, mIv, 0);
    if (context == nullptr || !Update(context, input, whole, output)) {
      return kCipherFailed;
    }
  }
  if (tail > 0) {
    EVP_CIPHER_CTX* context = tEncryptSlot.Key(CbcCipherFor(mKeyBytes), mKey, lastCipherBlock, 1);
    uint8_t keystream[kBlockSize];
    if (context == nullptr || !EncryptChainValue(context, keystream)) {
      return kCipherFailed;
    }
    XorTail(input + whole, tail, keystream, output + whole);
    OPENSSL_cleanse(keystream, sizeof(keystream));
  }
  return static_cast<int>(length);
}
