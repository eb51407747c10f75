#include "library/hx/OpenSslStart.h"

#include <openssl/crypto.h>

bool StartOpenSslWithoutErrorTexts() {
  // Without OPENSSL_INIT_NO_LOAD_CONFIG: the administrator's configuration
  // applies to the daemon as to every other program.
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr) == 1;
}
