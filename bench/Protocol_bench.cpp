// The protocol's costs that have no bare reference beside them:
//
//   BM_PacketWorkOnly: the packet work of one request and reply without the
//     sockets (building, scrambling, AES, reading), to tell it apart from the
//     time spent waiting and in the system.
//   BM_ConnectWithHandshake: a whole connection set-up: TCP connect,
//     AUTHENTICATE, RSA wrapping of the session key, CONNECT and its reply
//     (and the close that follows).
//
// A request beside a bare TCP ping-pong of the same bytes is a paired figure
// (paired_figures.h, paired-figures): two benchmarks run one after the other
// move apart when the host changes speed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/loopback_server.h"
#include "library/hx/Blob.h"
#include "library/hxcom/HXComClient.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"

namespace {

const uint8_t kSessionKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

void BuildRequest(HXComEncodePacket* request) {
  request->EncodeString("Patron 29384756102", true);
  request->EncodeInteger32(2700);
  request->SetComplete();
}

// The packet work of one request and reply without the sockets: build and
// encrypt the request, decrypt and read it, build and encrypt the reply,
// decrypt and read it. Where the protocol's time goes beside the wire.
void BM_PacketWorkOnly(benchmark::State& state) {
  for (auto _ : state) {
    HXComEncodePacket request("checkuser");
    BuildRequest(&request);
    HXBlob wire = request.GetPacketData(true, kSessionKey);
    HXComDecodePacket::DecryptPacket(&wire, kSessionKey);
    HXComDecodePacket received(wire);
    CString name;
    received.DecodeString(&name);
    HXBlob reply_wire = bench::AnswerCheckUser(received)->GetPacketData(true, kSessionKey);
    HXComDecodePacket::DecryptPacket(&reply_wire, kSessionKey);
    HXComDecodePacket reply(reply_wire);
    reply.DecodeResponseStatus();
    int32_t status = -1;
    reply.DecodeInteger32(&status);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PacketWorkOnly);

void BM_ConnectWithHandshake(benchmark::State& state) {
  bench::LoopbackServer server;
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 30);
  client.Connect(1);  // the process key is made once, outside the loop
  client.Disconnect();
  for (auto _ : state) {
    client.Connect(1);
    client.Disconnect();
  }
}
BENCHMARK(BM_ConnectWithHandshake)->UseRealTime();

}  // namespace
