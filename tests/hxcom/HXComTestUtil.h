// Helpers of the protocol library's tests: byte strings written as hex,
// independent reference ciphers to compute expected wire bytes with (a
// textbook RC4 written here, and OpenSSL's AES-128-CBC called directly), a
// log sink that keeps the lines written, and our own server end serving on
// the loopback address on a thread of its own.

#ifndef RAVELO_TESTS_HXCOM_HXCOMTESTUTIL_H_
#define RAVELO_TESTS_HXCOM_HXCOMTESTUTIL_H_

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library/hx/Blob.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComSingleListener.h"
#include "library/hxcom/HXComSingleServer.h"
#include "tests/support/captured_log.h"
#include "tests/support/loopback_port.h"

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

// The log of the protocol library's and the application's categories, every
// type and level.
class CaptureLog : public ravelo_test::CapturedLog {
 public:
  CaptureLog() : CapturedLog(kEverything) {}
  // Unregistered before the object stops being one: threads may be writing.
  ~CaptureLog() override { Unregister(); }
};

// --- Our own server end on the loopback address. ---

// A connection's server, set up by the test (handlers, overrides).
class FnServer : public HXComSingleServer {
 public:
  using Setup = std::function<void(FnServer&)>;
  FnServer(HXComSingleListener& listener, const Setup& setup) : HXComSingleServer(listener) {
    setup(*this);
  }
};

class FnListener : public HXComSingleListener {
 public:
  FnListener(uint32_t port, int64_t idle_ms, FnServer::Setup setup)
      : HXComSingleListener(port, idle_ms), setup_(std::move(setup)) {}

 protected:
  std::unique_ptr<HXComSingleServer> CreateServer() override {
    return std::make_unique<FnServer>(*this, setup_);
  }

 private:
  FnServer::Setup setup_;
};

// Listens on 127.0.0.1 and serves connection after connection on its own
// thread until stopped. Its port is held for its whole life (or, when the
// test names one, by the test). A test checks started() first:
//
//   LoopbackServer server(handlers);
//   ASSERT_TRUE(server.started()) << server.start_error();
class LoopbackServer {
 public:
  explicit LoopbackServer(FnServer::Setup setup, int64_t idle_ms = 5000, uint32_t port = 0) {
    if (port == 0) {
      held_ = std::make_unique<ravelo_test::LoopbackPort>(ravelo_test::LoopbackPort::kForListener);
      if (!held_->ok()) {
        start_error_ = held_->error();
        return;
      }
      port = held_->port();
    }
    auto listener = std::make_unique<FnListener>(port, idle_ms, std::move(setup));
    listener->SetBindAddress("127.0.0.1");
    try {
      listener->Start();
    } catch (const HXComSocketException& e) {
      start_error_ = std::string("listening on the loopback port failed: ") + e.GetMessageText();
      return;
    }
    listener_ = std::move(listener);
    thread_ = std::thread([this] {
      while (!listener_->IsShutDown()) {
        try {
          listener_->AcceptConnection();
        } catch (const HXException& e) {
          Ended(e.GetMessageText());
        } catch (const std::exception& e) {
          Ended(std::string("std: ") + e.what());
        }
      }
    });
  }
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Ends the connection being served and the listening; the port stays held.
  void Stop() {
    if (!listener_) {
      return;
    }
    listener_->Shutdown();
    thread_.join();
    listener_->Stop();
    listener_.reset();
  }

  bool started() const { return listener_ != nullptr; }
  const std::string& start_error() const { return start_error_; }
  uint32_t port() const { return listener_->GetListenPort(); }
  FnListener& listener() { return *listener_; }

  // The messages of the connections that ended, once |count| have (or
  // after ten seconds, whatever ended by then).
  std::vector<std::string> WaitForEnded(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_.size() >= count; });
    return ended_;
  }

 private:
  void Ended(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_.push_back(message);
    changed_.notify_all();
  }

  std::unique_ptr<ravelo_test::LoopbackPort> held_;
  std::unique_ptr<FnListener> listener_;
  std::string start_error_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ended_;
};

}  // namespace hxcom_test

#endif  // RAVELO_TESTS_HXCOM_HXCOMTESTUTIL_H_
