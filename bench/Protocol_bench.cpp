// The cost of one small encrypted request and its reply through our client
// and server ends on the loopback address, beside a bare TCP ping-pong of the
// same byte counts, measured in the same run so the two can be compared:
//
//   BM_BareTcpPingPong: the client writes as many bytes as the encrypted
//     request takes on the wire, a server thread reads them and writes as
//     many bytes as the encrypted reply takes; one send and one exact read
//     on each side, nothing else. With argument 1 each side waits in poll
//     before it reads, as a receive bounded by a time-out must.
//   BM_ProtocolRequest: HXComClient::SendSyncPacket of a request (verb, one
//     scrambled text, one integer) to an HXComSingleListener serving on its
//     own thread, whose handler answers with a success reply carrying one
//     integer; the client reads the reply's field.
//
// The target is a protocol request costing at most 1.5 times the bare
// ping-pong. BM_PacketWorkOnly is the packet work of one round trip without
// the sockets (building, scrambling, AES, reading), to tell it apart from the
// time spent waiting and in the system. BM_ConnectWithHandshake times a whole connection set-up:
// TCP connect, AUTHENTICATE, RSA wrapping of the session key, CONNECT and its reply (and the close
// that follows).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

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

// The encrypted wire sizes of the request and of its reply.
void WireSizes(uint32_t* request_size, uint32_t* reply_size) {
  HXComEncodePacket request("checkuser");
  BuildRequest(&request);
  const HXBlob wire = request.GetPacketData(true, kSessionKey);
  *request_size = wire.GetSize();
  HXBlob clear = request.GetPacketData(false, nullptr);
  HXComDecodePacket decoded(clear);
  *reply_size = BuildReply(decoded)->GetPacketData(true, kSessionKey).GetSize();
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

// With |poll_first|, waits in poll before each recv, as every bounded
// receive of the protocol does.
bool ReadExactly(int fd, uint8_t* buffer, size_t length, bool poll_first = false) {
  size_t done = 0;
  while (done < length) {
    if (poll_first) {
      pollfd entry = {fd, POLLIN, 0};
      poll(&entry, 1, 30000);
    }
    ssize_t count = recv(fd, buffer + done, length - done, 0);
    if (count <= 0) {
      return false;
    }
    done += static_cast<size_t>(count);
  }
  return true;
}

void BM_BareTcpPingPong(benchmark::State& state) {
  const bool poll_first = state.range(0) != 0;
  uint32_t request_size = 0;
  uint32_t reply_size = 0;
  WireSizes(&request_size, &reply_size);
  uint32_t port = 0;
  const int listener = ListenOnLoopback(&port);
  std::thread server([&] {
    const int fd = accept(listener, nullptr, nullptr);
    std::vector<uint8_t> in(request_size);
    std::vector<uint8_t> out(reply_size, 0x42);
    while (ReadExactly(fd, in.data(), in.size(), poll_first)) {
      send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
    close(fd);
  });

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  std::vector<uint8_t> out(request_size, 0x24);
  std::vector<uint8_t> in(reply_size);
  for (auto _ : state) {
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (!ReadExactly(fd, in.data(), in.size(), poll_first)) {
      state.SkipWithError("peer closed");
      break;
    }
  }
  close(fd);
  server.join();
  close(listener);
  state.counters["request_bytes"] = request_size;
  state.counters["reply_bytes"] = reply_size;
}
// Argument 0: blocking recv; 1: poll before each recv (where the protocol's
// extra time goes, see the note at the top).
BENCHMARK(BM_BareTcpPingPong)->Arg(0)->Arg(1)->UseRealTime();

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

void BM_ProtocolRequest(benchmark::State& state) {
  LoopbackServer server;
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 30);
  client.Connect(1);
  for (auto _ : state) {
    HXComEncodePacket request("checkuser");
    BuildRequest(&request);
    std::unique_ptr<HXComDecodePacket> reply = client.SendSyncPacket(request);
    int32_t status = -1;
    reply->DecodeInteger32(&status);
    benchmark::DoNotOptimize(status);
  }
  if (!client.IsEncrypted()) {
    state.SkipWithError("the connection was not encrypted");
  }
  client.Disconnect();
}
BENCHMARK(BM_ProtocolRequest)->UseRealTime();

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
