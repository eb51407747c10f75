// Loopback ports held for the whole of a test, for servers the test starts
// and for peers that are away.
//
// A port found free and given back could be taken by another test process
// before it is bound again; a held port is bound for as long as the object
// lives, so nobody else gets it. When the machine's loopback ports have run
// out (other programs on a shared machine can hold them all), the port is
// not held and error() says so plainly, for the test to fail with:
//
//   ravelo_test::LoopbackPort port(ravelo_test::LoopbackPort::kForListener);
//   ASSERT_TRUE(port.ok()) << port.error();
//
// Any thread; each object belongs to one test.

#ifndef RAVELO_TESTS_SUPPORT_LOOPBACK_PORT_H_
#define RAVELO_TESTS_SUPPORT_LOOPBACK_PORT_H_

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace ravelo_test {

class LoopbackPort {
 public:
  enum Use {
    // Nobody listens on it: connecting is refused.
    kRefusing,
    // Our listener (which sets SO_REUSEADDR) binds and listens on it while
    // it stays held; any other process is kept off it.
    kForListener,
  };

  explicit LoopbackPort(Use use) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) {
      Fail("socket");
      return;
    }
    int one = 1;
    if (use == kForListener && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
      Fail("setsockopt(SO_REUSEADDR)");
      return;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      Fail("bind");
      return;
    }
    socklen_t length = sizeof(address);
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      Fail("getsockname");
      return;
    }
    port_ = ntohs(address.sin_port);
    if (port_ == 0) {
      error_ = "the loopback port bound reads as 0";
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  // True when a port is held; port() is then never 0.
  bool ok() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }

 private:
  void Fail(const char* call) {
    const int error = errno;
    if (error == EADDRINUSE || error == EADDRNOTAVAIL) {
      error_ =
          "no free loopback port: the machine's loopback ports are exhausted (other programs "
          "hold them all); run the tests in a network namespace of their own, as "
          "scripts/test.sh does where the system allows it";
    } else {
      error_ = std::string("cannot hold a loopback port: ") + call + ": " + strerror(error);
    }
  }

  int fd_;
  uint16_t port_ = 0;
  std::string error_;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_LOOPBACK_PORT_H_
