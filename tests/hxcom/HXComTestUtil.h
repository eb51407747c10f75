// Helpers of the protocol library's tests: byte strings written as hex,
// independent reference ciphers to compute expected wire bytes with (a
// textbook RC4 written here, and OpenSSL's AES-128-CBC called directly), and
// a log sink that keeps the lines written.

#ifndef RAVELO_TESTS_HXCOM_HXCOMTESTUTIL_H_
#define RAVELO_TESTS_HXCOM_HXCOMTESTUTIL_H_

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "library/hx/Blob.h"
#include "library/hx/Log.h"

namespace hxcom_test {

using Bytes = std::vector<uint8_t>;

// Hex digits; blanks and '|' between them are ignored so vectors can be laid
// out field by field.
inline Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  std::string digits;
  for (char c : hex) {
    if (isxdigit(static_cast<unsigned char>(c))) {
      digits += c;
    }
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::string ToHex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}

inline std::string ToHex(const Bytes& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

inline std::string ToHex(const HXBlob& blob) {
  return ToHex(blob.GetData(), blob.GetSize());
}

inline HXBlob ToBlob(const Bytes& bytes) {
  return HXBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

inline Bytes ToBytes(const HXBlob& blob) {
  return Bytes(blob.GetData(), blob.GetData() + blob.GetSize());
}

// The published RC4, written out plainly: the keystream for |key|.
inline Bytes ReferenceRc4Keystream(const uint8_t* key, size_t keyLength, size_t count) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) {
    s[i] = static_cast<uint8_t>(i);
  }
  int j = 0;
  for (int i = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % keyLength]) % 256;
    std::swap(s[i], s[j]);
  }
  Bytes stream;
  int a = 0;
  int b = 0;
  for (size_t n = 0; n < count; ++n) {
    a = (a + 1) % 256;
    b = (b + s[a]) % 256;
    std::swap(s[a], s[b]);
    stream.push_back(s[(s[a] + s[b]) % 256]);
  }
  return stream;
}

// OpenSSL's AES-128-CBC from a zero IV, with or without PKCS#7 padding (which
// is the protocol's padding rule for 16-byte blocks).
inline Bytes OpenSslAesCbc(bool encrypt, const uint8_t key[16], const Bytes& input, bool padding) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  const uint8_t iv[16] = {};
  Bytes out(input.size() + 32);
  int written = 0;
  int final = 0;
  EXPECT_EQ(1, EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0));
  EVP_CIPHER_CTX_set_padding(context, padding ? 1 : 0);
  EXPECT_EQ(1, EVP_CipherUpdate(context, out.data(), &written, input.data(),
                                static_cast<int>(input.size())));
  EXPECT_EQ(1, EVP_CipherFinal_ex(context, out.data() + written, &final));
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<size_t>(written + final));
  return out;
}

// The packet key as the protocol defines it: the session key, its first
// eight bytes XORed with the header's length and id bytes, all XORed with
// the packet-key mask.
inline Bytes PacketKey(const uint8_t session[16],
                       const uint8_t* headerBytes5To12,
                       const uint8_t mask[16]) {
  Bytes key(session, session + 16);
  for (int i = 0; i < 8; ++i) {
    key[i] ^= headerBytes5To12[i];
  }
  for (int i = 0; i < 16; ++i) {
    key[i] ^= mask[i];
  }
  return key;
}

// Keeps every line written while it lives, and opens the filter to every
// type and level of the protocol library's category.
class CaptureLog : public HXLog {
 public:
  CaptureLog() : HXLog("capture") {
    SetReportFilter(ReportFilter{kFilterCategory | kFilterType,
                                 kCategoryHXCom | kCategoryApplication,
                                 kTypeError | kTypeWarning | kTypeInfo | kTypeDebug, 99});
  }
  ~CaptureLog() override { SetReportFilter(kDefaultReportFilter); }

  void Write(const char* text) override { text_ += text; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace hxcom_test

#endif  // RAVELO_TESTS_HXCOM_HXCOMTESTUTIL_H_
