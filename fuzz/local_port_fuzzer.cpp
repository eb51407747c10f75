// Arbitrary bytes on a local message port (the plug-in's and the status
// item's), read by either end:
//
//   0: the owner: the bytes are what a client sends on one connection, after
//      which it closes its side. The owner serves them on its run loop with
//      a handler that echoes a request whose id is 0 modulo 3, gives no
//      reply to one whose id is 1 and throws for one whose id is 2. What
//      comes back must be exactly the reply frames those requests call for,
//      in order, up to the first request the owner must refuse (over the
//      size limit, or whose handler threw), and nothing more;
//   1: the client: the bytes are the owner's side of the connection; the
//      client sends one request and reads one reply. A reply it accepts
//      must be a whole frame of the bytes.
//
// The first input byte picks the end. Sockets live under an empty temporary
// root.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_socket.h"
#include "platform/base/path_root.h"
#include "platform/ports/local_port.h"
#include "platform/ports/local_port_client.h"
#include "platform/ports/local_port_wire.h"
#include "platform/time/run_loop.h"

namespace {

constexpr char kOwnedPort[] = "fuzz.owner";
constexpr char kServedPort[] = "fuzz.client";

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "local port: %s\n", what);
  abort();
}

int ConnectTo(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    Fail("cannot connect to the owned port");
  return fd;
}

std::optional<std::string> Echo(const platform::LocalPortRequest& request) {
  switch (request.message_id % 3) {
    case 0:
      return request.data;
    case 1:
    case -1:
      return std::nullopt;
    default:
      throw std::runtime_error("refused");
  }
}

platform::LocalPortOwner& Owner() {
  static platform::LocalPortOwner* const owner = [] {
    platform::LocalPortOptions options;
    options.allow = [](const platform::PeerCredentials&, int32_t) { return true; };
    platform::LocalPortOpenError error;
    std::string text;
    std::unique_ptr<platform::LocalPortOwner> opened =
        platform::LocalPortOwner::Open(kOwnedPort, options, Echo, &error, &text);
    if (!opened)
      Fail("cannot open the owned port");
    return opened.release();
  }();
  return *owner;
}

// The reply frames the owner must send for |bytes|, worked out from the
// framing alone.
std::string ExpectedReplies(std::string_view bytes) {
  std::string replies;
  while (bytes.size() >= platform::kLocalPortRequestHeaderBytes) {
    const platform::LocalPortRequestHeader header =
        platform::DecodeLocalPortRequestHeader(bytes.data());
    if (header.length > platform::kLocalPortMaxMessageBytes)
      break;
    if (bytes.size() - platform::kLocalPortRequestHeaderBytes < header.length)
      break;
    platform::LocalPortRequest request;
    request.message_id = header.message_id;
    request.data = std::string(bytes.substr(platform::kLocalPortRequestHeaderBytes, header.length));
    std::optional<std::string> reply;
    try {
      reply = Echo(request);
    } catch (const std::exception&) {
      break;
    }
    platform::AppendLocalPortReply(reply, &replies);
    bytes.remove_prefix(platform::kLocalPortRequestHeaderBytes + header.length);
  }
  return replies;
}

void OwnerEnd(const uint8_t* data, size_t size) {
  platform::LocalPortOwner& owner = Owner();
  const int fd = ConnectTo(platform::LocalPortSocketPath(kOwnedPort));
  const int room = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
  fuzz::WriteAll(fd, data, size);
  shutdown(fd, SHUT_WR);
  std::string received;
  for (int round = 0;; ++round) {
    if (round > 100000)
      Fail("the owner never closed a connection whose client had closed");
    platform::RunLoop::Current()->RunUntilIdle();
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, round < 100 ? 0 : 1) <= 0)
      continue;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || errno != EAGAIN)
      break;
  }
  close(fd);
  platform::RunLoop::Current()->RunUntilIdle();
  if (received != ExpectedReplies(std::string_view(reinterpret_cast<const char*>(data), size)))
    Fail("the owner's replies are not the ones its requests call for");
  if (owner.connection_count() != 0)
    Fail("the owner kept a closed connection");
}

void ClientEnd(const uint8_t* data, size_t size) {
  const std::string path = platform::LocalPortSocketPath(kServedPort);
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 4) != 0)
    Fail("cannot listen for the client");
  std::thread owner([&] {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return;
    fuzz::WriteAll(fd, data, size);
    shutdown(fd, SHUT_WR);
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[4096];
    while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
    close(fd);
  });
  platform::LocalPortResult result;
  {
    platform::LocalPortClient client(kServedPort);
    result = client.Send(0, "request", 2000, 2000);
  }
  owner.join();
  close(listener);
  if (result.has_reply()) {
    std::string frame;
    platform::AppendLocalPortReply(result.data, &frame);
    if (size < frame.size() || memcmp(data, frame.data(), frame.size()) != 0)
      Fail("the client accepted a reply that is not the frame it was sent");
  } else if (result.status == platform::LocalPortStatus::kNoReply) {
    std::string frame;
    platform::AppendLocalPortReply(std::nullopt, &frame);
    if (size < frame.size() || memcmp(data, frame.data(), frame.size()) != 0)
      Fail("the client took something else for \"no reply\"");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseTemporaryRoot();
  std::error_code ignored;
  std::filesystem::create_directories(platform::LocalPortFolder(), ignored);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 18)
    return 0;
  if (data[0] % 2 == 0)
    OwnerEnd(data + 1, size - 1);
  else
    ClientEnd(data + 1, size - 1);
  return 0;
}
