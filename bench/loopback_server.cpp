#include "bench/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "library/hx/HXException.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "library/hxcom/HXComSingleListener.h"
#include "library/hxcom/HXComSingleServer.h"

namespace bench {
namespace {

class CheckUserServer : public HXComSingleServer {
 public:
  explicit CheckUserServer(HXComSingleListener& listener) : HXComSingleServer(listener) {
    // Every server the listener makes through CreateServer registers this handler, so each
    // connection can answer "checkuser".
    AddHandler("checkuser", AnswerCheckUser);
  }
};

class CheckUserListener : public HXComSingleListener {
 public:
  explicit CheckUserListener(uint32_t port) : HXComSingleListener(port, 30000) {}

 protected:
  std::unique_ptr<HXComSingleServer> CreateServer() override {
    return std::make_unique<CheckUserServer>(*this);
  }
};

}  // namespace

std::unique_ptr<HXComEncodePacket> AnswerCheckUser(HXComDecodePacket& request) {
  auto reply = std::make_unique<HXComServerSuccessPacket>(request);
  // The success reply carries a single integer, 0.
  reply->EncodeInteger32(0);
  reply->SetComplete();
  return reply;
}

int ListenOnLoopback(uint32_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // SO_REUSEADDR lets the listener bind this port again right after the probe socket closes.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address's port stays 0 from the zero initialisation, so the system picks a free port.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(fd, 16);
  socklen_t length = sizeof(address);
  // getsockname reads back the port the system chose, in network byte order, which ntohs converts.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

LoopbackServer::LoopbackServer() {
  // A port the system chose, freed for our listener to bind.
  uint32_t port = 0;
  close(ListenOnLoopback(&port));
  mListener = std::make_unique<CheckUserListener>(port);
  mListener->SetBindAddress("127.0.0.1");
  mListener->Start();
  // The thread captures this, so mListener is set and started before the thread begins.
  mThread = std::thread([this] {
    while (!mListener->IsShutDown()) {
      try {
        mListener->AcceptConnection();
      } catch (const HXException&) {
        // A connection ended; serve the next.
      }
    }
  });
}

LoopbackServer::~LoopbackServer() {
  // Shutdown comes first so the loop's IsShutDown check ends the thread; the join then waits for
  // that, so Stop never runs while the thread still uses the listener.
  mListener->Shutdown();
  mThread.join();
  mListener->Stop();
}

uint32_t LoopbackServer::port() const {
  return mListener->GetListenPort();
}

}  // namespace bench
