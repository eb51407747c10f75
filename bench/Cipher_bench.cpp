// Throughput of the system's ciphers beside OpenSSL's own AES-128-CBC over the
// same data, so the two can be compared from one run:
//   RijndaelEncrypt/Decrypt over 1 MiB (cache files, port messages), beside
//     OpenSSL keyed once for the whole MiB; and
//   Crypt over 1 MiB cut into 1 KiB packets, a fresh context per packet as
//     the wire protocol makes one, beside OpenSSL doing the same per-packet
//     work (the packet key made from the session key, the header and the
//     mask, the context re-keyed, the packet enciphered): the fair baseline.

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "library/hx/Crypt.h"
#include "library/hx/ProtocolKeys.h"

namespace {

constexpr uint32_t kTotal = 1 << 20;
constexpr uint32_t kPacket = 1024;

std::vector<uint8_t> Data() {
  std::vector<uint8_t> data(kTotal);
  for (uint32_t i = 0; i < kTotal; ++i) {
    data[i] = static_cast<uint8_t>(i * 31 + 7);
  }
  return data;
}

const uint8_t kSessionKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The baseline: one OpenSSL context, keyed once per MiB, no padding.
void OpenSslAes128Cbc(benchmark::State& state, bool encrypt) {
  std::vector<uint8_t> input = Data();
  std::vector<uint8_t> output(kTotal + 16);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int written = 0;
    EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, ProtocolKeys::kDefaultCacheKey.data(),
                      iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_CipherUpdate(context, output.data(), &written, input.data(), kTotal);
    benchmark::DoNotOptimize(output.data());
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

void BM_OpenSslAes128CbcEncrypt_1MiB(benchmark::State& state) {
  OpenSslAes128Cbc(state, true);
}
BENCHMARK(BM_OpenSslAes128CbcEncrypt_1MiB);

void BM_OpenSslAes128CbcDecrypt_1MiB(benchmark::State& state) {
  OpenSslAes128Cbc(state, false);
}
BENCHMARK(BM_OpenSslAes128CbcDecrypt_1MiB);

// The odd length gives it a residual block as well.
void BM_RijndaelEncrypt_1MiB(benchmark::State& state) {
  std::vector<uint8_t> input = Data();
  for (auto _ : state) {
    HXBlob cipher =
        RijndaelEncrypt(input.data(), kTotal - 5, ProtocolKeys::kDefaultCacheKey.data());
    benchmark::DoNotOptimize(cipher.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kTotal - 5));
}
BENCHMARK(BM_RijndaelEncrypt_1MiB);

void BM_RijndaelDecrypt_1MiB(benchmark::State& state) {
  std::vector<uint8_t> input = Data();
  for (auto _ : state) {
    HXBlob plain = RijndaelDecrypt(input.data(), kTotal - 5, ProtocolKeys::kDefaultCacheKey.data());
    benchmark::DoNotOptimize(plain.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kTotal - 5));
}
BENCHMARK(BM_RijndaelDecrypt_1MiB);

void CryptPackets(benchmark::State& state, bool encrypt) {
  std::vector<uint8_t> buffer = Data();
  for (auto _ : state) {
    for (uint32_t offset = 0; offset < kTotal; offset += kPacket) {
      // Eight header bytes: the length and the message id.
      const uint32_t header[2] = {kPacket + 13, offset / kPacket};
      Crypt crypt(kSessionKey, reinterpret_cast<const uint8_t*>(header));
      if (encrypt) {
        crypt.Encrypt(buffer.data() + offset, buffer.data() + offset, kPacket);
      } else {
        crypt.Decrypt(buffer.data() + offset, buffer.data() + offset, kPacket);
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

// The baseline of the packet cipher: one context made once (as each thread
// keeps one), re-keyed for every packet with a key made the same way.
void OpenSslPackets(benchmark::State& state, bool encrypt) {
  std::vector<uint8_t> buffer = Data();
  const uint8_t iv[16] = {};
  const uint8_t* mask = ProtocolKeys::Get().packetKeyMask.data();
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, kSessionKey, iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(context, 0);
  for (auto _ : state) {
    for (uint32_t offset = 0; offset < kTotal; offset += kPacket) {
      const uint32_t header[2] = {kPacket + 13, offset / kPacket};
      const auto* headerBytes = reinterpret_cast<const uint8_t*>(header);
      uint8_t key[16];
      for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<uint8_t>(kSessionKey[i] ^ (i < 8 ? headerBytes[i] : 0) ^ mask[i]);
      }
      int written = 0;
      EVP_CipherInit_ex(context, nullptr, nullptr, key, iv, encrypt ? 1 : 0);
      EVP_CipherUpdate(context, buffer.data() + offset, &written, buffer.data() + offset,
                       static_cast<int>(kPacket));
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

BENCHMARK_CAPTURE(OpenSslPackets, BM_OpenSslEncrypt_1KiBPackets, true);
BENCHMARK_CAPTURE(OpenSslPackets, BM_OpenSslDecrypt_1KiBPackets, false);

void BM_CryptEncrypt_1KiBPackets(benchmark::State& state) {
  CryptPackets(state, true);
}
BENCHMARK(BM_CryptEncrypt_1KiBPackets);

void BM_CryptDecrypt_1KiBPackets(benchmark::State& state) {
  CryptPackets(state, false);
}
BENCHMARK(BM_CryptDecrypt_1KiBPackets);

void BM_Sha1Digest_1MiB(benchmark::State& state) {
  std::vector<uint8_t> input = Data();
  HXBlob blob(input.data(), kTotal);
  for (auto _ : state) {
    HXBlob digest = Sha1Digest(blob);
    benchmark::DoNotOptimize(digest.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_Sha1Digest_1MiB);

}  // namespace
