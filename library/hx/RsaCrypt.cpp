#include "library/hx/RsaCrypt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "library/hx/Log.h"

namespace {

// OpenSSL's own bounds for a public key operation: beyond them a peer could
// make one exponentiation run for minutes.
constexpr int kMaxModulusBits = 16384;

HXBlob BignumToBlob(const BIGNUM* number) {
  const int bytes = BN_num_bytes(number);
  if (bytes <= 0) {
    return HXBlob();
  }
  HXBlob blob(static_cast<uint32_t>(bytes));
  BN_bn2bin(number, blob.GetBuffer(static_cast<uint32_t>(bytes)));
  blob.SetSize(static_cast<uint32_t>(bytes));
  return blob;
}

// The first OpenSSL error of this thread as text, and the queue emptied so
// that it does not show up in someone else's failure later. The text starts
// with OpenSSL's packed code ("error:XXXXXXXX:"), which is all there is of it
// in a daemon that left OpenSSL's error texts out (OpenSslStart.h).
CString TakeOpenSslError() {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) {
    ERR_error_string_n(code, text, sizeof(text));
  }
  ERR_clear_error();
  return CString(text);
}

// Overwrites a private blob's bytes (key material) before it is released.
void CleanseBlob(HXBlob* blob) {
  const uint32_t size = blob->GetSize();
  if (size > 0) {
    OPENSSL_cleanse(blob->GetBuffer(size), size);
  }
}

EVP_PKEY* GenerateKey(int bits, unsigned long exponent) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM* e = BN_new();
  if (context == nullptr || e == nullptr || BN_set_word(e, exponent) != 1 ||
      EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(context, bits) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context, e) != 1 ||
      EVP_PKEY_generate(context, &key) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  BN_free(e);
  EVP_PKEY_CTX_free(context);
  return key;
}

}  // namespace

namespace {

std::atomic<RsaCrypt*> processKey{nullptr};

}  // namespace

bool RsaCrypt::ProcessKeyMade() {
  return processKey.load(std::memory_order_acquire) != nullptr;
}

RsaCrypt* RsaCrypt::GetProcessKey() {
  static std::mutex generating;

  RsaCrypt* key = processKey.load(std::memory_order_acquire);
  if (key != nullptr) {
    return key;
  }
  std::lock_guard<std::mutex> lock(generating);
  key = processKey.load(std::memory_order_relaxed);
  if (key == nullptr) {
    key = new RsaCrypt(kKeyBits, kPublicExponent);
    if (!key->HasKey()) {
      delete key;
      return nullptr;
    }
    processKey.store(key, std::memory_order_release);
  }
  return key;
}

RsaCrypt::RsaCrypt(int bits, unsigned long exponent) : mKey(GenerateKey(bits, exponent)) {
  if (mKey == nullptr) {
    ReportError("[RsaCrypt] Could not generate the RSA key pair: %s", TakeOpenSslError().c_str());
    return;
  }
  // Exported once: every connection's handshake sends them, and OpenSSL's
  // parameter export costs some microseconds each time.
  mPublicModulus = GetKeyPart(OSSL_PKEY_PARAM_RSA_N);
  mPublicExponent = GetKeyPart(OSSL_PKEY_PARAM_RSA_E);
}

RsaCrypt::~RsaCrypt() {
  EVP_PKEY_free(mKey);
}

HXBlob RsaCrypt::GetKeyPart(const char* name) const {
  if (mKey == nullptr) {
    return HXBlob();
  }
  BIGNUM* part = nullptr;
  if (EVP_PKEY_get_bn_param(mKey, name, &part) != 1) {
    ERR_clear_error();
    return HXBlob();
  }
  HXBlob blob = BignumToBlob(part);
  BN_free(part);
  return blob;
}

HXBlob RsaCrypt::GetPublicModulus() const {
  return mPublicModulus;
}

HXBlob RsaCrypt::GetPublicExponent() const {
  return mPublicExponent;
}

HXBlob RsaCrypt::AddPrefix(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) {
    return HXBlob();
  }
  if (data[0] != 0x00 && data[0] != 0x01) {
    return HXBlob(data, length);
  }
  HXBlob prefixed(length + 1);
  uint8_t* bytes = prefixed.GetBuffer(length + 1);
  bytes[0] = 0x01;
  memcpy(bytes + 1, data, length);
  prefixed.SetSize(length + 1);
  return prefixed;
}

HXBlob RsaCrypt::Encrypt(const HXBlob& modulus,
                         const HXBlob& exponent,
                         const uint8_t* data,
                         uint32_t length) {
  if (data == nullptr || length == 0 || modulus.GetSize() > kMaxModulusBits / 8 ||
      exponent.GetSize() > modulus.GetSize()) {
    return HXBlob();
  }
  HXBlob plain = AddPrefix(data, length);
  BN_CTX* context = BN_CTX_new();
  BIGNUM* m = BN_bin2bn(plain.GetData(), static_cast<int>(plain.GetSize()), nullptr);
  BIGNUM* e = BN_bin2bn(exponent.GetData(), static_cast<int>(exponent.GetSize()), nullptr);
  BIGNUM* n = BN_bin2bn(modulus.GetData(), static_cast<int>(modulus.GetSize()), nullptr);
  BIGNUM* c = BN_new();
  HXBlob result;
  if (context != nullptr && m != nullptr && e != nullptr && n != nullptr && c != nullptr &&
      BN_mod_exp(c, m, e, n, context) == 1 && !BN_is_zero(c)) {
    result = BignumToBlob(c);
  }
  ERR_clear_error();
  BN_clear_free(c);
  BN_clear_free(n);
  BN_clear_free(e);
  BN_clear_free(m);
  BN_CTX_free(context);
  CleanseBlob(&plain);
  return result;
}

HXBlob RsaCrypt::Decrypt(const uint8_t* data, uint32_t length) const {
  if (mKey == nullptr || data == nullptr || length == 0) {
    return HXBlob();
  }
  std::vector<uint8_t> plain(static_cast<size_t>(EVP_PKEY_get_size(mKey)));
  size_t plainLength = plain.size();
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, mKey, nullptr);
  const bool decrypted = context != nullptr && EVP_PKEY_decrypt_init(context) == 1 &&
                         EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) == 1 &&
                         EVP_PKEY_decrypt(context, plain.data(), &plainLength, data, length) == 1 &&
                         plainLength <= plain.size();
  EVP_PKEY_CTX_free(context);
  HXBlob result;
  if (decrypted) {
    // Raw RSA gives the number padded to the modulus size: drop the zeros in
    // front, then the prefix that protected a leading 0x00 or 0x01.
    size_t start = 0;
    while (start < plainLength && plain[start] == 0x00) {
      ++start;
    }
    if (start < plainLength && plain[start] == 0x01) {
      ++start;
    }
    result = HXBlob(plain.data() + start, static_cast<uint32_t>(plainLength - start));
  }
  ERR_clear_error();
  OPENSSL_cleanse(plain.data(), plain.size());
  return result;
}
