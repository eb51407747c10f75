// The steps of one protocol reply's round trip, each on its own: a reply of
// 30 fields (about 1 KiB: texts, some scrambled, integers and binaries)
// built and encrypted, decrypted and read, read in the clear. Received bytes
// are moved into the packet that reads them, as the connections do.
//
// The whole round trip beside bare AES is a paired figure
// (paired_figures.h, paired-figures), not a benchmark here: two benchmarks
// run one after the other move apart when the host changes speed.

#include <benchmark/benchmark.h>

#include <cstdint>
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
