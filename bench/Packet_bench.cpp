// The cost of one protocol reply from end to end beside the cost of the AES
// alone, measured in the same run so the two can be compared:
//
//   BM_PacketReplyRoundTrip: build a reply of 30 fields (about 1 KiB: texts,
//     some scrambled, integers and binaries), take its encrypted wire form,
//     decrypt it, and read every field back.
//   BM_OpenSslAes128CbcRoundTrip: OpenSSL's AES-128-CBC encrypting and
//     decrypting the same number of bytes under a fresh key (as every packet
//     has its own), through contexts made once.
//
// The target is a round trip costing at most 2.3 times the AES alone. The
// remaining benchmarks split the round trip into its steps. Received bytes
// are moved into the packet that reads them, as the connections do.

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "library/hx/Blob.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"

namespace {

const uint8_t kSessionKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

constexpr int kTexts = 14;
constexpr int kIntegers = 11;
constexpr int kBinaries = 4;

const char* Text(int i) {
  static const char* const kTexts[] = {
      "Main Library - Public Computer 14, second floor reading room",
      "Reservations are held for fifteen minutes after the start time",
      "Patron 29384756102 has 45 minutes left of today's allowance",
      "Please save your work: this session ends in five minutes",
  };
  return kTexts[i % 4];
}

HXBlob Binary(int i) {
  uint8_t bytes[16];
  for (int b = 0; b < 16; ++b) {
    bytes[b] = static_cast<uint8_t>(i * 16 + b);
  }
  return HXBlob(bytes, sizeof(bytes));
}

// The reply: the verb, the status and 28 more fields, 30 in all.
void BuildReply(HXComEncodePacket* packet, const std::vector<HXBlob>& binaries) {
  packet->EncodeInteger8('S');
  for (int i = 0; i < kTexts; ++i) {
    packet->EncodeString(Text(i), i % 3 == 0);
  }
  for (int i = 0; i < kIntegers; ++i) {
    packet->EncodeInteger32(i * 1000003, i % 4 == 0);
  }
  for (int i = 0; i < kBinaries - 1; ++i) {
    packet->EncodeBinary(binaries[static_cast<size_t>(i)], i == 0);
  }
}

void ReadReply(HXComDecodePacket* packet) {
  packet->DecodeResponseStatus();
  CString text;
  for (int i = 0; i < kTexts; ++i) {
    packet->DecodeString(&text);
  }
  int32_t number = 0;
  for (int i = 0; i < kIntegers; ++i) {
    packet->DecodeInteger32(&number);
  }
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  for (int i = 0; i < kBinaries - 1; ++i) {
    packet->DecodeBinary(&data, &length);
  }
  benchmark::DoNotOptimize(text.c_str());
  benchmark::DoNotOptimize(number);
  benchmark::DoNotOptimize(data);
}

std::vector<HXBlob> Binaries() {
  std::vector<HXBlob> binaries;
  for (int i = 0; i < kBinaries; ++i) {
    binaries.push_back(Binary(i));
  }
  return binaries;
}

uint32_t EncryptedSize() {
  HXComEncodePacket packet("GET_SESSION_INFO", 1);
  BuildReply(&packet, Binaries());
  const HXBlob wire = packet.GetPacketData(true, kSessionKey);
  if (packet.GetFieldCount() != 30) {
    fprintf(stderr, "the reply has %d fields, not 30\n", packet.GetFieldCount());
  }
  return wire.GetSize();
}

void BM_PacketReplyRoundTrip(benchmark::State& state) {
  const std::vector<HXBlob> binaries = Binaries();
  uint32_t size = 0;
  for (auto _ : state) {
    HXComEncodePacket reply("GET_SESSION_INFO", 77);
    BuildReply(&reply, binaries);
    HXBlob wire = reply.GetPacketData(true, kSessionKey);
    size = wire.GetSize();
    HXComDecodePacket::DecryptPacket(&wire, kSessionKey);
    HXComDecodePacket received(std::move(wire));
    ReadReply(&received);
  }
  state.counters["wire_bytes"] = size;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_PacketReplyRoundTrip);

void BM_OpenSslAes128CbcRoundTrip(benchmark::State& state) {
  const uint32_t size = EncryptedSize() - 13;
  std::vector<uint8_t> clear(size, 0x5A);
  std::vector<uint8_t> cipher(size + 16);
  std::vector<uint8_t> back(size + 16);
  uint8_t key[16];
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(encrypt, EVP_aes_128_cbc(), nullptr, kSessionKey, iv, 1);
  EVP_CipherInit_ex(decrypt, EVP_aes_128_cbc(), nullptr, kSessionKey, iv, 0);
  EVP_CIPHER_CTX_set_padding(encrypt, 0);
  EVP_CIPHER_CTX_set_padding(decrypt, 0);
  uint8_t counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) {
      key[i] = static_cast<uint8_t>(kSessionKey[i] ^ counter);
    }
    ++counter;
    int written = 0;
    EVP_CipherInit_ex(encrypt, nullptr, nullptr, key, iv, 1);
    EVP_CipherUpdate(encrypt, cipher.data(), &written, clear.data(), static_cast<int>(size));
    EVP_CipherInit_ex(decrypt, nullptr, nullptr, key, iv, 0);
    EVP_CipherUpdate(decrypt, back.data(), &written, cipher.data(), static_cast<int>(size));
    benchmark::DoNotOptimize(back.data());
  }
  EVP_CIPHER_CTX_free(encrypt);
  EVP_CIPHER_CTX_free(decrypt);
  state.counters["wire_bytes"] = size + 13;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (size + 13));
}
BENCHMARK(BM_OpenSslAes128CbcRoundTrip);

// The steps of the round trip on their own.
void BM_PacketBuildEncrypted(benchmark::State& state) {
  const std::vector<HXBlob> binaries = Binaries();
  for (auto _ : state) {
    HXComEncodePacket reply("GET_SESSION_INFO", 77);
    BuildReply(&reply, binaries);
    HXBlob wire = reply.GetPacketData(true, kSessionKey);
    benchmark::DoNotOptimize(wire.GetData());
  }
}
BENCHMARK(BM_PacketBuildEncrypted);

void BM_PacketDecryptAndRead(benchmark::State& state) {
  HXComEncodePacket reply("GET_SESSION_INFO", 77);
  BuildReply(&reply, Binaries());
  const HXBlob encrypted = reply.GetPacketData(true, kSessionKey);
  for (auto _ : state) {
    HXBlob wire(encrypted.GetData(), encrypted.GetSize());
    HXComDecodePacket::DecryptPacket(&wire, kSessionKey);
    HXComDecodePacket received(std::move(wire));
    ReadReply(&received);
  }
}
BENCHMARK(BM_PacketDecryptAndRead);

void BM_PacketReadClear(benchmark::State& state) {
  HXComEncodePacket reply("GET_SESSION_INFO", 77);
  BuildReply(&reply, Binaries());
  const HXBlob clear = reply.GetPacketData(false, nullptr);
  for (auto _ : state) {
    HXComDecodePacket received(HXBlob(clear.GetData(), clear.GetSize()));
    ReadReply(&received);
  }
}
BENCHMARK(BM_PacketReadClear);

}  // namespace
