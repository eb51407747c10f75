#include "library/hx/OpenSslStart.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "library/hx/RsaCrypt.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_root.h"

namespace {

// Each case runs in a death test's child, a process of its own: OpenSSL
// starts once a process, and this binary's other cases start it with its
// texts.
class OpenSslStartDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The packed code OpenSSL gives a 256-bit RSA key generation, asked of
// OpenSSL itself; the queue is left empty.
unsigned long CodeOfATooSmallKey() {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  unsigned long code = 0;
  if (context != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
      EVP_PKEY_CTX_set_rsa_keygen_bits(context, 256) != 1) {
    code = ERR_peek_error();
  }
  ERR_clear_error();
  EVP_PKEY_CTX_free(context);
  return code;
}

// Exit 0: the daemon's log line of a failed key generation names OpenSSL's
// whole code while OpenSSL holds no text for it.
TEST_F(OpenSslStartDeathTest, AFailedKeyGenerationStillLogsOpenSslsCode) {
  EXPECT_EXIT(
      {
        if (!StartOpenSslWithoutErrorTexts())
          _exit(2);
        const unsigned long code = CodeOfATooSmallKey();
        if (code == 0)
          _exit(3);
        // The texts are left out: OpenSSL has no words for the reason.
        if (ERR_reason_error_string(code) != nullptr)
          _exit(4);
        ravelo_test::CapturedLog log;
        RsaCrypt tooSmall(256, RsaCrypt::kPublicExponent);
        if (tooSmall.HasKey())
          _exit(5);
        char expected[32];
        snprintf(expected, sizeof(expected), "error:%08lX:", code);
        fprintf(stderr, "%s (expected %s)\n", log.Text().c_str(), expected);
        _exit(log.Contains(std::string("Could not generate the RSA key pair: ") + expected) ? 0
                                                                                            : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

// Exit 0: a configuration that activates only OpenSSL's null provider
// applies to a daemon that started OpenSSL without its texts, so that no
// RSA key can be made.
TEST_F(OpenSslStartDeathTest, TheConfigurationStillApplies) {
  const std::string config = ravelo_test::TestRoot() + "/null-provider.cnf";
  {
    std::ofstream out(config);
    out << "openssl_conf = openssl_init\n"
           "[openssl_init]\n"
           "providers = provider_sect\n"
           "[provider_sect]\n"
           "null = null_sect\n"
           "[null_sect]\n"
           "activate = 1\n";
  }
  EXPECT_EXIT(
      {
        setenv("OPENSSL_CONF", config.c_str(), 1);
        if (!StartOpenSslWithoutErrorTexts())
          _exit(2);
        ravelo_test::CapturedLog log;
        RsaCrypt key(RsaCrypt::kKeyBits, RsaCrypt::kPublicExponent);
        _exit(key.HasKey() ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
