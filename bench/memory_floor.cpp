// memory-floor: the least memory a program costs that uses the system's
// libraries as the daemon must, and nothing of the daemon's own. It starts
// OpenSSL as the daemon does, makes a key pair of the daemon's size and
// encrypts one block with AES-128-CBC, then exits. daemon-figures reads its
// memory at that exit, beside the daemon's, so that the share the libraries
// take on this machine (their relocated tables, their touched code and
// tables, the C++ runtime) is measured, not guessed.
//
// Linked only against libcrypto and the C++ runtime. Returns 0 when every
// step worked, 1 otherwise (the figure is then not the floor).

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdio>
#include <memory>

#include "library/hx/OpenSslStart.h"
#include "library/hx/RsaCrypt.h"

namespace {

// The same calls as RsaCrypt's key generation, written out here: RsaCrypt
// itself logs its failures through the daemon's text classes, which would
// load ICU into the floor.
bool MakeKeyPair() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(BN_new(), &BN_free);
  EVP_PKEY* key = nullptr;
  const bool made = context && exponent &&
                    BN_set_word(exponent.get(), RsaCrypt::kPublicExponent) == 1 &&
                    EVP_PKEY_keygen_init(context.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), RsaCrypt::kKeyBits) == 1 &&
                    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) == 1 &&
                    EVP_PKEY_generate(context.get(), &key) == 1;
  EVP_PKEY_free(key);
  return made;
}

bool EncryptOneBlock() {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
  const std::array<unsigned char, 16> key{}, iv{}, block{};
  std::array<unsigned char, 32> out{};
  int written = 0;
  return context &&
         EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) ==
             1 &&
         EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
         EVP_EncryptUpdate(context.get(), out.data(), &written, block.data(),
                           static_cast<int>(block.size())) == 1 &&
         written == static_cast<int>(block.size());
}

}  // namespace

int main() {
  if (!StartOpenSslWithoutErrorTexts() || !MakeKeyPair() || !EncryptOneBlock()) {
    fprintf(stderr, "memory-floor: OpenSSL failed\n");
    return 1;
  }
  return 0;
}
