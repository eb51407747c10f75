// Arbitrary bytes on a protocol connection, read by either end:
//
//   0: the server end (the push listener's side): the bytes arrive after its
//      challenge; the receive state machine finds headers by their magic,
//      skips what is not one, bounds lengths, runs the handshake (CONNECT,
//      the wrapped session key, the response) and answers requests, until
//      the bytes end;
//   1: the client end (the daemon's side of its requests): the bytes are the
//      server's whole side of the connection, the challenge included; the
//      client runs its handshake and sends one request for its reply.
//
// The first input byte picks the end; the rest is what the peer sends, after
// which it closes its side. Every failure must be an HXException; a finding
// is a crash, a sanitizer report, a hang, or an end that accepts a request
// without a handshake.
//
// The server end runs on a socket pair; the client end connects to a
// loopback listener that a thread of this process serves, so nothing leaves
// the computer.
//
// With RAVELO_FUZZ_WRITE_SEEDS=<folder> the target writes seeds there (a
// client's CONNECT and request, a server's challenge and reply) and exits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "fuzz/fuzz_socket.h"
#include "library/hx/HXException.h"
#include "library/hx/RsaCrypt.h"
#include "library/hxcom/HXComClient.h"
#include "library/hxcom/HXComClientConnectPacket.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComServer.h"
#include "library/hxcom/HXComServerAuthPacket.h"

namespace {

constexpr int kTimeoutMs = 2000;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "socket: %s\n", what);
  abort();
}

// Reads until the other end closes (or the time-out), so that closing does
// not reset a connection whose last bytes are still unread.
void Drain(int fd) {
  timeval timeout{kTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  char buffer[4096];
  while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
  }
}

// The server end on a descriptor of our own.
class PairServer : public HXComServer {
 public:
  explicit PairServer(int fd) { mSocket = fd; }
  int requests = 0;
  std::unique_ptr<HXComEncodePacket> DefaultHandler(HXComDecodePacket& request) override {
    if (!IsClientConnected())
      Fail("a request was handled before the handshake");
    ++requests;
    return HXComServer::DefaultHandler(request);
  }
};

void ServerEnd(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    Fail("no socket pair");
  // Room for everything either side writes, so neither waits on the other.
  const int room = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
  fuzz::WriteAll(pair[1], data, size);
  shutdown(pair[1], SHUT_WR);
  {
    PairServer server(pair[0]);
    server.SetTimeouts(kTimeoutMs, kTimeoutMs);
    try {
      server.Run();
    } catch (const HXException&) {
    }
  }
  close(pair[1]);
}

// Serves every connection to a loopback port with the same bytes until
// stopped: the client connects again after a lost connection.
class LoopbackPeer {
 public:
  LoopbackPeer(const uint8_t* data, size_t size) : mData(data), mSize(size) {
    mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (mListener < 0 || bind(mListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(mListener, 8) != 0 ||
        getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      Fail("no loopback listener");
    mPort = ntohs(address.sin_port);
    mThread = std::thread([this] { Serve(); });
  }
  ~LoopbackPeer() {
    mStop = true;
    mThread.join();
    close(mListener);
  }
  uint16_t port() const { return mPort; }

 private:
  void Serve() {
    while (!mStop) {
      pollfd ready{mListener, POLLIN, 0};
      if (poll(&ready, 1, 10) <= 0)
        continue;
      const int fd = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      fuzz::WriteAll(fd, mData, mSize);
      shutdown(fd, SHUT_WR);
      Drain(fd);
      close(fd);
    }
  }

  const uint8_t* mData;
  size_t mSize;
  int mListener = -1;
  uint16_t mPort = 0;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

void ClientEnd(const uint8_t* data, size_t size) {
  LoopbackPeer peer(data, size);
  HXComClient client("fuzz", "127.0.0.1", peer.port(), 0);
  client.SetTimeoutMillis(kTimeoutMs);
  try {
    HXComEncodePacket request("getaccesstime", 5);
    request.EncodeString("pc");
    std::unique_ptr<HXComDecodePacket> reply = client.SendSyncPacket(request);
    int32_t value = 0;
    uint8_t type = 0;
    while (reply->PeekField(&type))
      reply->DecodeInteger32(&value);
  } catch (const HXException&) {
  }
  client.Disconnect();
}

void WriteSeed(const char* folder, const char* name, uint8_t end, const HXBlob& bytes) {
  std::ofstream out(std::string(folder) + "/" + name, std::ios::binary);
  out.put(static_cast<char>(end));
  out.write(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

HXBlob Join(const HXBlob& a, const HXBlob& b) {
  HXBlob joined(a.GetSize() + b.GetSize());
  uint8_t* out = joined.GetBuffer(a.GetSize() + b.GetSize());
  memcpy(out, a.GetData(), a.GetSize());
  memcpy(out + a.GetSize(), b.GetData(), b.GetSize());
  joined.SetSize(a.GetSize() + b.GetSize());
  return joined;
}

void WriteSeeds(const char* folder) {
  // A client's CONNECT without a session key (a clear connection), then a
  // request.
  HXComClientConnectPacket connect("fuzz", 0, HXBlob());
  HXComEncodePacket request("sendmessage", 2);
  request.EncodeString("text");
  request.EncodeString("patron");
  WriteSeed(folder, "server_connect_clear", 0, connect.GetPacketData(false, nullptr));
  WriteSeed(folder, "server_connect_then_request", 0,
            Join(connect.GetPacketData(false, nullptr), request.GetPacketData(false, nullptr)));
  WriteSeed(folder, "server_request_without_connect", 0, request.GetPacketData(false, nullptr));
  // A server's challenge with the process's public key, and one without.
  const RsaCrypt* key = RsaCrypt::GetProcessKey();
  HXComServerAuthPacket keyed(12345, key->GetPublicExponent(), key->GetPublicModulus());
  WriteSeed(folder, "client_challenge_with_key", 1, keyed.GetPacketData(false, nullptr));
  HXComEncodePacket clear("AUTHENTICATE", 0);
  clear.EncodeInteger32(12345);
  HXComEncodePacket reply("CONNECT", 1);
  reply.EncodeInteger8(0);
  WriteSeed(folder, "client_clear_challenge_and_reply", 1,
            Join(clear.GetPacketData(false, nullptr), reply.GetPacketData(false, nullptr)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = getenv("RAVELO_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(seeds);
    exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16)
    return 0;
  if (data[0] % 2 == 0)
    ServerEnd(data + 1, size - 1);
  else
    ClientEnd(data + 1, size - 1);
  return 0;
}
