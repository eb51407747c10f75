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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "library/hx/Blob.h"
#include "library/hx/HXException.h"
#include "library/hxcom/HXComClient.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "library/hxcom/HXComSingleListener.h"
#include "library/hxcom/HXComSingleServer.h"

namespace {

const uint8_t kSessionKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

void BuildRequest(HXComEncodePacket* request) {
  request->EncodeString("Patron 29384756102", true);
  request->EncodeInteger32(2700);
  request->SetComplete();
}

std::unique_ptr<HXComEncodePacket> BuildReply(HXComDecodePacket& request) {
  auto reply = std::make_unique<HXComServerSuccessPacket>(request);
  reply->EncodeInteger32(0);
  reply->SetComplete();
  return reply;
}

int ListenOnLoopback(uint32_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(fd, 16);
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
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
    HXBlob reply_wire = BuildReply(received)->GetPacketData(true, kSessionKey);
    HXComDecodePacket::DecryptPacket(&reply_wire, kSessionKey);
    HXComDecodePacket reply(reply_wire);
    reply.DecodeResponseStatus();
    int32_t status = -1;
    reply.DecodeInteger32(&status);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PacketWorkOnly);

class BenchServer : public HXComSingleServer {
 public:
  explicit BenchServer(HXComSingleListener& listener) : HXComSingleServer(listener) {
    AddHandler("checkuser", BuildReply);
  }
};

class BenchListener : public HXComSingleListener {
 public:
  explicit BenchListener(uint32_t port) : HXComSingleListener(port, 30000) {}

 protected:
  std::unique_ptr<HXComSingleServer> CreateServer() override {
    return std::make_unique<BenchServer>(*this);
  }
};

// Our listener on the loopback address, serving on its own thread.
class LoopbackServer {
 public:
  LoopbackServer() {
    uint32_t port = 0;
    close(ListenOnLoopback(&port));
    listener_ = std::make_unique<BenchListener>(port);
    listener_->SetBindAddress("127.0.0.1");
    listener_->Start();
    thread_ = std::thread([this] {
      while (!listener_->IsShutDown()) {
        try {
          listener_->AcceptConnection();
        } catch (const HXException&) {
          // A connection ended; serve the next.
        }
      }
    });
  }
  ~LoopbackServer() {
    listener_->Shutdown();
    thread_.join();
    listener_->Stop();
  }
  uint32_t port() const { return listener_->GetListenPort(); }

 private:
  std::unique_ptr<BenchListener> listener_;
  std::thread thread_;
};

void BM_ConnectWithHandshake(benchmark::State& state) {
  LoopbackServer server;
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
