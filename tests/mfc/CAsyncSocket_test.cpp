#include "library/mfc/CAsyncSocket.h"
#include "tests/support/refusing_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A socket's local IPv4 address as dotted text and its port in host order; an empty address with
// port 0 means the lookup failed.
struct Endpoint {
  std::string address;
  uint32_t port = 0;
};

// Asks getsockname for the bound address, which assumes an IPv4 socket since only a sockaddr_in is
// offered. On failure it records a non-fatal test failure and returns the empty Endpoint.
Endpoint LocalEndpoint(int fd) {
  sockaddr_in address = {};
  socklen_t length = sizeof(address);
  Endpoint endpoint;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "getsockname: " << errno;
    return endpoint;
  }
  // Sized for the longest dotted address plus terminator, and zeroed so the text stays empty if
  // inet_ntop fails.
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  endpoint.address = text;
  // ntohs turns network order into a number, e.g. port bytes 0x1F 0x90 give 8080.
  endpoint.port = ntohs(address.sin_port);
  return endpoint;
}

// F_GETFD returns -1 for a number that is not an open descriptor of this process; this reports any
// open descriptor, not only sockets.
bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

// Counts the entries of /proc/self/fd, which is Linux-specific. The listing may include the
// descriptor used to read the directory itself, the same on every call, so only the difference
// between two counts is meaningful.
size_t OpenDescriptorCount() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// A port free right now: bound once by the system's choice, then given
// back; 0 when none could be bound.
uint32_t FreePort() {
  // The port is read while probe still holds its descriptor, before probe is destroyed at the end
  // of the function.
  CAsyncSocket probe;
  if (!probe.Create(0, SOCK_STREAM, 0, "127.0.0.1")) {
    return 0;
  }
  return LocalEndpoint(probe.GetSocket()).port;
}

// A listener on an ephemeral loopback port.
class SocketTest : public ::testing::Test {
 protected:
  // An ASSERT failing here stops the test before its body runs, so each test body may rely on
  // port_ being a live listening port.
  void SetUp() override {
    ASSERT_TRUE(listener_.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
    ASSERT_TRUE(listener_.Listen());
    port_ = LocalEndpoint(listener_.GetSocket()).port;
    ASSERT_NE(port_, 0u);
  }

  // Connects |client| to the listener and accepts into |server|.
  void ConnectPair(CAsyncSocket& client, CAsyncSocket& server) {
    // Binds the client on every interface with an ephemeral port, the same form the Create tests
    // check below.
    ASSERT_TRUE(client.Create(0, SOCK_STREAM, 63, nullptr));
    ASSERT_TRUE(client.Connect("127.0.0.1", port_)) << CAsyncSocket::GetLastError();
    // Connect can finish before Accept because the kernel completes the handshake and queues the
    // connection on the listener; Accept then takes it from that queue.
    ASSERT_TRUE(listener_.Accept(server));
    ASSERT_NE(server.GetSocket(), -1);
  }

  // Shared by every test of a derived fixture; port_ is its kernel-chosen port, filled in by
  // SetUp.
  CAsyncSocket listener_;
  uint32_t port_ = 0;
};

// How the object gives up its descriptor the second time.
struct SecondRelease {
  // Used as the suffix of the generated test name.
  const char* name;
  // True releases the second time by destroying the object, false by a second Close.
  bool by_destructor;
};

// Google Test calls this to print the parameter in failure messages instead of its raw bytes.
void PrintTo(const SecondRelease& c, std::ostream* os) {
  *os << c.name;
}

class CloseOnceTest : public ::testing::TestWithParam<SecondRelease> {};

// After the first Close the number fd is free; an unrelated descriptor is put on it, and the
// second release must leave that descriptor open.
TEST_P(CloseOnceTest, DescriptorIsClosedExactlyOnce) {
  auto socket = std::make_unique<CAsyncSocket>();
  ASSERT_TRUE(socket->Create());
  const int fd = socket->GetSocket();
  ASSERT_NE(fd, -1);

  socket->Close();
  EXPECT_EQ(socket->GetSocket(), -1);
  EXPECT_FALSE(IsOpen(fd));

  // Put an unrelated descriptor at the same number: a second close of the
  // old number would take it away.
  int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_NE(placeholder, -1);
  // open returns the lowest free number, so it is usually fd already; otherwise dup2 puts a copy
  // on fd and the original is closed.
  if (placeholder != fd) {
    ASSERT_EQ(dup2(placeholder, fd), fd);
    close(placeholder);
  }

  if (GetParam().by_destructor) {
    socket.reset();
  } else {
    socket->Close();
  }
  // Still open shows the second release left the number alone; the test then closes it itself.
  EXPECT_TRUE(IsOpen(fd));
  close(fd);
}

// The name lambda turns each case into a test name, e.g.
// Releases/CloseOnceTest.DescriptorIsClosedExactlyOnce/CloseTwice.
INSTANTIATE_TEST_SUITE_P(Releases,
                         CloseOnceTest,
                         ::testing::Values(SecondRelease{"CloseTwice", false},
                                           SecondRelease{"CloseThenDestroy", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pipe supplies two open descriptors that an object never created must leave open through
// Close and its destructor.
TEST(CAsyncSocketTest, ObjectNeverCreatedHoldsAndClosesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    CAsyncSocket socket;
    EXPECT_EQ(socket.GetSocket(), -1);
    socket.Close();
    EXPECT_EQ(socket.GetSocket(), -1);
  }
  EXPECT_TRUE(IsOpen(fds[0]));
  EXPECT_TRUE(IsOpen(fds[1]));
  close(fds[0]);
  close(fds[1]);
}

TEST(CAsyncSocketTest, CreateWithPortZeroBindsEphemeralPortOnEveryInterface) {
  CAsyncSocket socket;
  ASSERT_TRUE(socket.Create(0, SOCK_STREAM, 63, nullptr));
  Endpoint local = LocalEndpoint(socket.GetSocket());
  EXPECT_EQ(local.address, "0.0.0.0");
  EXPECT_NE(local.port, 0u);

  int type = 0;
  socklen_t length = sizeof(type);
  ASSERT_EQ(getsockopt(socket.GetSocket(), SOL_SOCKET, SO_TYPE, &type, &length), 0);
  EXPECT_EQ(type, SOCK_STREAM);
  // Helper programs the daemon starts must not inherit its connections.
  EXPECT_TRUE(fcntl(socket.GetSocket(), F_GETFD) & FD_CLOEXEC);
}

TEST(CAsyncSocketTest, CreateWithGivenPortBindsThatPortOnEveryInterface) {
  // The port cannot stay held while the socket under test binds it on every
  // interface: another process may take it in between, so try a few.
  uint32_t port = 0;
  CAsyncSocket socket;
  // Each attempt probes a fresh port, so a port taken by another process between the probe and
  // Create only costs one of the five attempts.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = FreePort();
    ASSERT_NE(0u, port) << ravelo_test::RefusingPort().error();
    if (socket.Create(port, SOCK_STREAM, 63, nullptr)) {
      break;
    }
  }
  ASSERT_NE(-1, socket.GetSocket()) << CAsyncSocket::GetLastError();
  Endpoint local = LocalEndpoint(socket.GetSocket());
  EXPECT_EQ(local.address, "0.0.0.0");
  EXPECT_EQ(local.port, port);
}

TEST(CAsyncSocketTest, CreateDatagramSocket) {
  CAsyncSocket socket;
  ASSERT_TRUE(socket.Create(0, SOCK_DGRAM, 0, "127.0.0.1"));
  int type = 0;
  socklen_t length = sizeof(type);
  ASSERT_EQ(getsockopt(socket.GetSocket(), SOL_SOCKET, SO_TYPE, &type, &length), 0);
  EXPECT_EQ(type, SOCK_DGRAM);
}

// ok is the expected result of Create; bound_address is the address getsockname must then report
// and is read only when ok.
struct BindAddressCase {
  const char* name;
  const char* address;
  bool ok;
  const char* bound_address;  // When ok.
};

void PrintTo(const BindAddressCase& c, std::ostream* os) {
  *os << c.name;
}

class CreateAddressTest : public ::testing::TestWithParam<BindAddressCase> {};

// The descriptor is expected to survive a failed bind, so both outcomes end with an open
// descriptor that the object's destructor releases.
TEST_P(CreateAddressTest, BindsTheResolvedAddressOrFailsKeepingTheDescriptor) {
  const BindAddressCase& c = GetParam();
  CAsyncSocket socket;
  bool created = socket.Create(0, SOCK_STREAM, 63, c.address);
  ASSERT_EQ(created, c.ok);
  // Whether or not binding worked, the descriptor is held until Close.
  ASSERT_NE(socket.GetSocket(), -1);
  EXPECT_TRUE(IsOpen(socket.GetSocket()));
  if (c.ok) {
    EXPECT_EQ(LocalEndpoint(socket.GetSocket()).address, c.bound_address);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses,
    CreateAddressTest,
    ::testing::Values(BindAddressCase{"Dotted", "127.0.0.1", true, "127.0.0.1"},
                      BindAddressCase{"HostName", "localhost", true, "127.0.0.1"},
                      BindAddressCase{"UnknownName", "no-such-host.invalid", false, nullptr},
                      BindAddressCase{"NotLocal", "192.0.2.1", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketTest, CreateOnPortInUseFailsAndKeepsTheDescriptorUntilClose) {
  CAsyncSocket socket;
  EXPECT_FALSE(socket.Create(port_, SOCK_STREAM, 63, nullptr));
  EXPECT_EQ(CAsyncSocket::GetLastError(), EADDRINUSE);
  const int fd = socket.GetSocket();
  ASSERT_NE(fd, -1);
  EXPECT_TRUE(IsOpen(fd));
  socket.Close();
  EXPECT_FALSE(IsOpen(fd));
}

// The count is taken with the first socket already open, e.g. 10 descriptors; after the second
// Create it must still be 10, one closed and one opened.
TEST(CAsyncSocketTest, CreateAgainReleasesTheDescriptorHeldBefore) {
  CAsyncSocket socket;
  ASSERT_TRUE(socket.Create());
  const size_t open_before = OpenDescriptorCount();
  ASSERT_TRUE(socket.Create());
  EXPECT_EQ(OpenDescriptorCount(), open_before);
  EXPECT_TRUE(IsOpen(socket.GetSocket()));
}

struct HostCase {
  const char* name;
  const char* host;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

// Combines the listener fixture with a host-name parameter.
class ConnectHostTest : public SocketTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(ConnectHostTest, ConnectsToTheLoopbackListener) {
  CAsyncSocket client;
  ASSERT_TRUE(client.Create());
  ASSERT_TRUE(client.Connect(GetParam().host, port_)) << CAsyncSocket::GetLastError();
  CString peer;
  uint32_t peer_port = 0;
  // GetPeerName gives the peer's dotted address and host-order port; both must match the listener.
  ASSERT_TRUE(client.GetPeerName(peer, peer_port));
  EXPECT_STREQ(peer.c_str(), "127.0.0.1");
  EXPECT_EQ(peer_port, port_);
}

INSTANTIATE_TEST_SUITE_P(Hosts,
                         ConnectHostTest,
                         ::testing::Values(HostCase{"Dotted", "127.0.0.1"},
                                           HostCase{"HostName", "localhost"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Connect call expected to fail, with the errno GetLastError must report afterwards.
struct RefusedConnectCase {
  const char* name;
  const char* host;
  uint32_t port_offset;  // Added to the listener's port; see below.
  int error;
};

void PrintTo(const RefusedConnectCase& c, std::ostream* os) {
  *os << c.name;
}

class ConnectRefusedTest : public SocketTest,
                           public ::testing::WithParamInterface<RefusedConnectCase> {};

// A host or port that cannot be used gives false, and the descriptor is left
// as it was: the same socket then connects to the listener.
TEST_P(ConnectRefusedTest, FailsWithoutTouchingTheDescriptor) {
  const RefusedConnectCase& c = GetParam();
  CAsyncSocket client;
  ASSERT_TRUE(client.Create());
  const int fd = client.GetSocket();
  // With port_ 40000 (0x9C40), the offset gives 105536 (0x19C40), whose low 16 bits are 40000
  // again; the test expects EINVAL rather than a connection to the listener.
  EXPECT_FALSE(client.Connect(c.host, port_ + c.port_offset));
  EXPECT_EQ(CAsyncSocket::GetLastError(), c.error);
  EXPECT_EQ(client.GetSocket(), fd);
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_TRUE(client.Connect("127.0.0.1", port_)) << CAsyncSocket::GetLastError();
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ConnectRefusedTest,
    ::testing::Values(RefusedConnectCase{"UnknownName", "no-such-host.invalid", 0, EHOSTUNREACH},
                      RefusedConnectCase{"EmptyName", "", 0, EHOSTUNREACH},
                      // Same low 16 bits as the listener: must not be cut down
                      // to a port that works.
                      RefusedConnectCase{"PortAbove16Bits", "127.0.0.1", 0x10000, EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

// Connect only returns false on a port above 16 bits and keeps the descriptor, while Create with
// such a port stops the process, as the death tests show.
TEST(CAsyncSocketTest, ConnectToPort70000Fails) {
  CAsyncSocket client;
  ASSERT_TRUE(client.Create());
  EXPECT_FALSE(client.Connect("127.0.0.1", 70000));
  EXPECT_NE(client.GetSocket(), -1);
}

// The port comes from RefusingPort and the test expects ECONNREFUSED from the plain, unbounded
// Connect.
TEST(CAsyncSocketTest, ConnectWithNobodyListeningIsRefused) {
  ravelo_test::RefusingPort refusing;
  ASSERT_TRUE(refusing.ok()) << refusing.error();
  const uint32_t port = refusing.port();
  CAsyncSocket client;
  ASSERT_TRUE(client.Create());
  EXPECT_FALSE(client.Connect("127.0.0.1", port));
  EXPECT_EQ(CAsyncSocket::GetLastError(), ECONNREFUSED);
}

TEST(CAsyncSocketTest, BoundedConnectWithNobodyListeningIsRefusedNotTimedOut) {
  ravelo_test::RefusingPort refusing;
  ASSERT_TRUE(refusing.ok()) << refusing.error();
  const uint32_t port = refusing.port();
  CAsyncSocket client;
  // Set before Create and kept by it; the test expects the refusal to be reported as ECONNREFUSED,
  // not turned into a time-out.
  client.SetTimeouts(5000, 5000);
  ASSERT_TRUE(client.Create());
  EXPECT_FALSE(client.Connect("127.0.0.1", port));
  EXPECT_EQ(CAsyncSocket::GetLastError(), ECONNREFUSED);
  // The socket is blocking again afterwards.
  EXPECT_FALSE(fcntl(client.GetSocket(), F_GETFL) & O_NONBLOCK);
}

TEST_F(SocketTest, DataTravelsBothWaysAndPeersSeeEachOther) {
  CAsyncSocket client, server;
  ConnectPair(client, server);

  // Send and Receive return byte counts; on loopback these small writes arrive whole in one
  // Receive.
  ASSERT_EQ(client.Send("ping", 4), 4);
  char buffer[16] = {};
  ASSERT_EQ(server.Receive(buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  ASSERT_EQ(server.Send("pong!", 5), 5);
  ASSERT_EQ(client.Receive(buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, 5), "pong!");

  CString peer;
  uint32_t peer_port = 0;
  ASSERT_TRUE(server.GetPeerName(peer, peer_port));
  EXPECT_STREQ(peer.c_str(), "127.0.0.1");
  // The server's view of its peer must be the client's own ephemeral port.
  EXPECT_EQ(peer_port, LocalEndpoint(client.GetSocket()).port);
  // Descriptors made by Accept also carry close-on-exec.
  EXPECT_TRUE(fcntl(server.GetSocket(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(SocketTest, AcceptFillsInThePeerAddress) {
  CAsyncSocket client, server;
  ASSERT_TRUE(client.Create());
  ASSERT_TRUE(client.Connect("127.0.0.1", port_));
  sockaddr_in peer = {};
  socklen_t length = sizeof(peer);
  ASSERT_TRUE(listener_.Accept(server, reinterpret_cast<sockaddr*>(&peer), &length));
  EXPECT_EQ(ntohs(peer.sin_port), LocalEndpoint(client.GetSocket()).port);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST_F(SocketTest, GetPeerNameFailsWhenNotConnected) {
  CAsyncSocket socket;
  CString peer("unchanged");
  uint32_t peer_port = 7;
  ASSERT_TRUE(socket.Create());
  // Without a peer the call fails with ENOTCONN and leaves both out-parameters as they were.
  EXPECT_FALSE(socket.GetPeerName(peer, peer_port));
  EXPECT_EQ(CAsyncSocket::GetLastError(), ENOTCONN);
  EXPECT_STREQ(peer.c_str(), "unchanged");
  EXPECT_EQ(peer_port, 7u);
}

TEST_F(SocketTest, ReceiveGivesZeroWhenThePeerClosesInOrder) {
  CAsyncSocket client, server;
  ConnectPair(client, server);
  ASSERT_EQ(client.Send("last", 4), 4);
  client.Close();
  char buffer[16];
  // Bytes sent before the close are delivered first; only the next Receive reports the orderly end
  // as 0.
  EXPECT_EQ(server.Receive(buffer, sizeof(buffer)), 4);
  EXPECT_EQ(server.Receive(buffer, sizeof(buffer)), 0);
}

TEST_F(SocketTest, FailedAcceptLeavesTheOtherObjectWithoutDescriptor) {
  CAsyncSocket not_listening, target;
  ASSERT_TRUE(not_listening.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
  ASSERT_TRUE(target.Create());
  const int old_fd = target.GetSocket();

  // accept on a socket that never called Listen fails with EINVAL, and target ends up without any
  // descriptor.
  EXPECT_FALSE(not_listening.Accept(target));
  EXPECT_EQ(CAsyncSocket::GetLastError(), EINVAL);
  EXPECT_EQ(target.GetSocket(), -1);
  // The descriptor it held before is released, not leaked.
  EXPECT_FALSE(IsOpen(old_fd));
}

// Every call on an object holding -1 fails with EBADF; SetSockOpt is only checked for its false
// result.
TEST(CAsyncSocketTest, CallsWithoutDescriptorFailWithBadDescriptor) {
  CAsyncSocket socket, target;
  char buffer[4] = {};
  CString peer;
  uint32_t peer_port = 0;
  int one = 1;
  EXPECT_EQ(socket.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(CAsyncSocket::GetLastError(), EBADF);
  EXPECT_EQ(socket.Send(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(CAsyncSocket::GetLastError(), EBADF);
  EXPECT_FALSE(socket.Listen());
  EXPECT_EQ(CAsyncSocket::GetLastError(), EBADF);
  EXPECT_FALSE(socket.Accept(target));
  EXPECT_EQ(CAsyncSocket::GetLastError(), EBADF);
  EXPECT_FALSE(socket.SetSockOpt(SO_KEEPALIVE, &one, sizeof(one)));
  EXPECT_FALSE(socket.GetPeerName(peer, peer_port));
  EXPECT_EQ(CAsyncSocket::GetLastError(), EBADF);

  // Bounded calls do not wait out their time-out on a missing descriptor.
  socket.SetTimeouts(60000, 60000);
  EXPECT_EQ(socket.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(CAsyncSocket::GetLastError(), EBADF);
  EXPECT_EQ(socket.Send(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(CAsyncSocket::GetLastError(), EBADF);
}

TEST(CAsyncSocketTest, SetSockOptSetsTheOption) {
  CAsyncSocket socket;
  ASSERT_TRUE(socket.Create());
  int one = 1;
  // The option is set at socket level, which is where the getsockopt below reads it back.
  ASSERT_TRUE(socket.SetSockOpt(SO_KEEPALIVE, &one, sizeof(one)));
  int value = 0;
  socklen_t length = sizeof(value);
  ASSERT_EQ(getsockopt(socket.GetSocket(), SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
  EXPECT_NE(value, 0);
  // A negative length is rejected with EINVAL.
  EXPECT_FALSE(socket.SetSockOpt(SO_KEEPALIVE, &one, -1));
  EXPECT_EQ(CAsyncSocket::GetLastError(), EINVAL);
}

// With the default disposition SIGPIPE would end this test process.
class SigpipeTest : public SocketTest {
 protected:
  // Forcing SIG_DFL, rather than keeping whatever the runner set, makes any SIGPIPE raised by Send
  // fatal, so these tests cannot pass through an ignored signal; TearDown restores the previous
  // disposition.
  void SetUp() override {
    SocketTest::SetUp();
    previous_ = signal(SIGPIPE, SIG_DFL);
  }
  void TearDown() override { signal(SIGPIPE, previous_); }

  sighandler_t previous_ = SIG_DFL;
};

TEST_F(SigpipeTest, SendAfterShutdownGivesBrokenPipeWithoutSignal) {
  CAsyncSocket client, server;
  ConnectPair(client, server);
  // Shutting down the client's own write side makes its next send fail at once with EPIPE.
  ASSERT_EQ(shutdown(client.GetSocket(), SHUT_WR), 0);
  EXPECT_EQ(client.Send("x", 1), -1);
  EXPECT_EQ(CAsyncSocket::GetLastError(), EPIPE);
}

TEST_F(SigpipeTest, SendToAClosedPeerFailsWithoutSignal) {
  CAsyncSocket client, server;
  ConnectPair(client, server);
  server.Close();
  // The first sends may still be queued before the peer's reset arrives.
  int result = 0;
  // At most 1000 tries with 1 ms pauses, about a second; each send that still succeeds is followed
  // by a pause so the peer's reset can arrive.
  for (int i = 0; i < 1000 && result != -1; ++i) {
    result = client.Send("data", 4);
    if (result != -1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(result, -1);
  const int error = CAsyncSocket::GetLastError();
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

TEST_F(SocketTest, BoundedReceiveTimesOutAndKeepsTheConnection) {
  CAsyncSocket client, server;
  ConnectPair(client, server);
  // The second argument bounds Send and Receive in milliseconds; here a Receive waits at most 30
  // ms.
  server.SetTimeouts(0, 30);
  char buffer[8];
  EXPECT_EQ(server.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(CAsyncSocket::GetLastError(), ETIMEDOUT);
  EXPECT_NE(server.GetSocket(), -1);

  // Data that is there is read at once.
  ASSERT_EQ(client.Send("late", 4), 4);
  EXPECT_EQ(server.Receive(buffer, sizeof(buffer)), 4);
  // So is the peer's close.
  client.Close();
  EXPECT_EQ(server.Receive(buffer, sizeof(buffer)), 0);
}

// Reads SO_RCVTIMEO and converts it to milliseconds, e.g. {1 s, 500000 us} gives 1000 + 500 =
// 1500. 0 means no time-out; -1 means getsockopt failed and a test failure was recorded.
int ReceiveTimeoutMs(int fd) {
  timeval bound = {};
  socklen_t length = sizeof(bound);
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, &length) != 0) {
    ADD_FAILURE() << "getsockopt: " << errno;
    return -1;
  }
  return static_cast<int>(bound.tv_sec * 1000 + bound.tv_usec / 1000);
}

// A bounded receive waits in the system's own receive time-out, set on the
// descriptor by the first receive and again only when the bound changes or
// the descriptor is a new one.
TEST_F(SocketTest, BoundedReceiveSetsTheDescriptorsTimeOutOnce) {
  CAsyncSocket client, server;
  ConnectPair(client, server);
  char buffer[8];
  // An accepted descriptor starts without a receive time-out.
  EXPECT_EQ(ReceiveTimeoutMs(server.GetSocket()), 0);
  server.SetTimeouts(0, 1500);
  ASSERT_EQ(client.Send("one", 3), 3);
  EXPECT_EQ(server.Receive(buffer, sizeof(buffer)), 3);
  EXPECT_EQ(ReceiveTimeoutMs(server.GetSocket()), 1500);

  // Not set again while the bound stays: a value changed behind the object's
  // back stays as it is.
  timeval other = {7, 0};
  // Seven seconds, set directly on the descriptor so the object does not know of it.
  ASSERT_EQ(setsockopt(server.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &other, sizeof(other)), 0);
  ASSERT_EQ(client.Send("two", 3), 3);
  EXPECT_EQ(server.Receive(buffer, sizeof(buffer)), 3);
  EXPECT_EQ(ReceiveTimeoutMs(server.GetSocket()), 7000);

  // Unbounded again: the descriptor waits as long as the system does.
  server.SetTimeouts(0, 0);
  ASSERT_EQ(client.Send("six", 3), 3);
  EXPECT_EQ(server.Receive(buffer, sizeof(buffer)), 3);
  // The bound of 0 is written to the descriptor again, clearing the 7 seconds set behind the
  // object's back.
  EXPECT_EQ(ReceiveTimeoutMs(server.GetSocket()), 0);
}

// A socket made after Close may get the same descriptor number; it starts
// without a time-out and must be given its own.
TEST_F(SocketTest, BoundedReceiveSetsTheTimeOutOfANewDescriptor) {
  CAsyncSocket client, server;
  // Set before ConnectPair creates the socket, so the bound is kept across Create.
  client.SetTimeouts(0, 40);
  ConnectPair(client, server);
  char buffer[8];
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(CAsyncSocket::GetLastError(), ETIMEDOUT);

  client.Close();
  server.Close();
  ConnectPair(client, server);
  // The object's bound is still 40 ms, but the fresh descriptor has none until the next Receive
  // sets it.
  EXPECT_EQ(ReceiveTimeoutMs(client.GetSocket()), 0);
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(CAsyncSocket::GetLastError(), ETIMEDOUT);
  EXPECT_EQ(ReceiveTimeoutMs(client.GetSocket()), 40);
}

// Asking not to wait still means not waiting: nothing there is EAGAIN, not a
// time-out.
TEST_F(SocketTest, BoundedReceiveWithoutWaitingGivesWouldBlock) {
  CAsyncSocket client, server;
  ConnectPair(client, server);
  server.SetTimeouts(0, 60000);
  char buffer[8];
  // MSG_DONTWAIT is passed through; without it the 60000 ms bound would make this call wait a full
  // minute.
  EXPECT_EQ(server.Receive(buffer, sizeof(buffer), MSG_DONTWAIT), -1);
  const int error = CAsyncSocket::GetLastError();
  EXPECT_TRUE(error == EAGAIN || error == EWOULDBLOCK) << error;
  EXPECT_NE(server.GetSocket(), -1);
}

TEST_F(SocketTest, BoundedSendTimesOutWhenThePeerDoesNotRead) {
  CAsyncSocket client, server;
  ConnectPair(client, server);
  // Small buffers make the connection fill after few bytes; the kernel may adjust the sizes
  // actually used.
  int small = 4096;
  ASSERT_TRUE(client.SetSockOpt(SO_SNDBUF, &small, sizeof(small)));
  ASSERT_TRUE(server.SetSockOpt(SO_RCVBUF, &small, sizeof(small)));
  client.SetTimeouts(0, 30);

  std::vector<char> chunk(65536, 'x');
  int result = 0;
  long total = 0;
  // Bounded: the buffers fill long before this many bytes.
  for (int i = 0; i < 4096 && result != -1; ++i) {
    result = client.Send(chunk.data(), static_cast<int>(chunk.size()));
    if (result > 0) {
      total += result;
    }
  }
  ASSERT_EQ(result, -1);
  EXPECT_EQ(CAsyncSocket::GetLastError(), ETIMEDOUT);
  EXPECT_GT(total, 0);
}

// A listener that never accepts, with a backlog of 0, whose queue fills after a few connections.
TEST_F(SocketTest, BoundedConnectTimesOutWhenTheListenerQueueIsFull) {
  CAsyncSocket full;
  ASSERT_TRUE(full.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
  ASSERT_TRUE(full.Listen(0));
  const uint32_t port = LocalEndpoint(full.GetSocket()).port;

  // Nobody accepts: once the queue is full, further connection requests go
  // unanswered and only the time-out ends the wait.
  std::vector<std::unique_ptr<CAsyncSocket>> clients;
  bool timed_out = false;
  for (int i = 0; i < 16 && !timed_out; ++i) {
    clients.push_back(std::make_unique<CAsyncSocket>());
    CAsyncSocket& client = *clients.back();
    client.SetTimeouts(30, 30);
    ASSERT_TRUE(client.Create());
    if (!client.Connect("127.0.0.1", port)) {
      ASSERT_EQ(CAsyncSocket::GetLastError(), ETIMEDOUT);
      timed_out = true;
      // After a time-out the socket is back in blocking mode.
      EXPECT_FALSE(fcntl(client.GetSocket(), F_GETFL) & O_NONBLOCK);
    }
  }
  EXPECT_TRUE(timed_out);
}

// An empty handler, not SIG_IGN, is needed: an ignored signal never interrupts the waiting system
// call, whereas a caught one makes it return EINTR.
void IgnoreSignal(int) {}

// A signal arriving while a call waits must not end the call: the call goes
// on and returns what the peer sends afterwards.
struct InterruptCase {
  const char* name;
  // 0 means the Receive is unbounded.
  int io_timeout_ms;
  bool accept;  // Else a receive.
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.name;
}

class InterruptTest : public SocketTest, public ::testing::WithParamInterface<InterruptCase> {
 protected:
  // Installs the handler for SIGUSR1 for this test only; previous_ keeps the old action and
  // TearDown puts it back.
  void SetUp() override {
    SocketTest::SetUp();
    struct sigaction action = {};
    action.sa_handler = IgnoreSignal;
    action.sa_flags = 0;  // No SA_RESTART: the system call sees EINTR.
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
  }
  void TearDown() override { sigaction(SIGUSR1, &previous_, nullptr); }

  struct sigaction previous_ = {};
};

// The helper signals the waiting thread after 30 ms and only 30 ms later sends data or connects,
// so the call must survive EINTR before it can return. The helper captures by reference, which
// join keeps valid.
TEST_P(InterruptTest, CallIsResumedAfterASignal) {
  const InterruptCase& c = GetParam();
  CAsyncSocket client, server;
  if (!c.accept) {
    ConnectPair(client, server);
    server.SetTimeouts(0, c.io_timeout_ms);
  }
  const pthread_t waiter = pthread_self();
  std::thread helper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // pthread_kill targets the waiting thread; a signal sent to the whole process could be taken
    // by the helper thread instead.
    pthread_kill(waiter, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (c.accept) {
      CAsyncSocket late;
      // The late client stays connected for a further 30 ms while the main thread accepts it.
      if (late.Create() && late.Connect("127.0.0.1", port_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    } else {
      client.Send("wake", 4);
    }
  });
  if (c.accept) {
    EXPECT_TRUE(listener_.Accept(server)) << CAsyncSocket::GetLastError();
  } else {
    char buffer[8];
    EXPECT_EQ(server.Receive(buffer, sizeof(buffer)), 4) << CAsyncSocket::GetLastError();
  }
  helper.join();
}

// The bounded case uses 10 s, far longer than the 30 ms before the signal, so only EINTR handling
// is tested, not the time-out.
INSTANTIATE_TEST_SUITE_P(Calls,
                         InterruptTest,
                         ::testing::Values(InterruptCase{"Receive", 0, false},
                                           InterruptCase{"BoundedReceive", 10000, false},
                                           InterruptCase{"Accept", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Puts a backslash before each regex special character so the expected text matches literally,
// e.g. "a|b" becomes "a\|b" and "(x)" becomes "\(x\)".
std::string EscapeRegex(const std::string& text) {
  std::string escaped;
  for (char ch : text) {
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) {
      escaped += '\\';
    }
    escaped += ch;
  }
  return escaped;
}

// call runs in the death-test child; operation and condition joined by ": " must appear in its
// output.
struct MisuseCase {
  const char* name;
  std::function<void()> call;
  const char* operation;
  const char* condition;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
  *os << c.name;
}

class MisuseDeathTest : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(MisuseDeathTest, StopsNamingTheOperationAndCondition) {
  // The threadsafe style makes the child re-execute the test binary up to this test instead of
  // continuing a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const MisuseCase& c = GetParam();
  // E.g. the expected text "CAsyncSocket::Bind: mSocket != -1", escaped so "!", "-" and "1" stay
  // literal and nothing is read as a pattern.
  EXPECT_DEATH(c.call(), EscapeRegex(std::string(c.operation) + ": " + c.condition));
}

sockaddr_in LoopbackAddress() {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

const sockaddr* AsSockaddr(const sockaddr_in& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions,
    MisuseDeathTest,
    ::testing::Values(MisuseCase{"CreateOfRawSocket",
                                 [] {
                                   CAsyncSocket s;
                                   s.Create(0, SOCK_RAW);
                                 },
                                 "CAsyncSocket::Create",
                                 "nSocketType == SOCK_STREAM || nSocketType == SOCK_DGRAM"},
                      MisuseCase{"CreateOnPortAbove16Bits",
                                 [] {
                                   CAsyncSocket s;
                                   // 70000 is 0x11170; masked with 0xFFFF0000 it gives 0x10000,
                                   // not 0, and the failure is reported from Bind, which Create
                                   // calls.
                                   s.Create(70000);
                                 },
                                 "CAsyncSocket::Bind", "(nSocketPort & 0xFFFF0000) == 0"},
                      MisuseCase{"BindPortWithoutSocket",
                                 [] {
                                   CAsyncSocket s;
                                   // 0u selects the overload taking a port and an address text.
                                   s.Bind(0u, nullptr);
                                 },
                                 "CAsyncSocket::Bind", "mSocket != -1"},
                      MisuseCase{"BindNullAddress",
                                 [] {
                                   CAsyncSocket s;
                                   s.Create();
                                   s.Bind(nullptr, sizeof(sockaddr_in));
                                 },
                                 "CAsyncSocket::Bind", "lpSockAddr != nullptr"},
                      MisuseCase{"BindAddressWithoutSocket",
                                 [] {
                                   CAsyncSocket s;
                                   sockaddr_in a = LoopbackAddress();
                                   s.Bind(AsSockaddr(a), sizeof(a));
                                 },
                                 "CAsyncSocket::Bind", "mSocket != -1"},
                      MisuseCase{"BindZeroLength",
                                 [] {
                                   CAsyncSocket s;
                                   s.Create();
                                   sockaddr_in a = LoopbackAddress();
                                   s.Bind(AsSockaddr(a), 0);
                                 },
                                 "CAsyncSocket::Bind", "nSockAddrLen > 0"},
                      MisuseCase{"ConnectNullHost",
                                 [] {
                                   CAsyncSocket s;
                                   s.Create();
                                   // The cast picks the host-name overload of Connect rather than
                                   // the sockaddr one.
                                   s.Connect(static_cast<const char*>(nullptr), 80u);
                                 },
                                 "CAsyncSocket::Connect", "lpszHostAddress != nullptr"},
                      MisuseCase{"ConnectHostWithoutSocket",
                                 [] {
                                   CAsyncSocket s;
                                   s.Connect("127.0.0.1", 80u);
                                 },
                                 "CAsyncSocket::Connect", "mSocket != -1"},
                      MisuseCase{"ConnectNullAddress",
                                 [] {
                                   CAsyncSocket s;
                                   s.Create();
                                   // The cast picks the sockaddr overload, which takes a length,
                                   // here 16.
                                   s.Connect(static_cast<const sockaddr*>(nullptr), 16);
                                 },
                                 "CAsyncSocket::Connect", "lpSockAddr != nullptr"},
                      MisuseCase{"ConnectAddressWithoutSocket",
                                 [] {
                                   CAsyncSocket s;
                                   sockaddr_in a = LoopbackAddress();
                                   s.Connect(AsSockaddr(a), sizeof(a));
                                 },
                                 "CAsyncSocket::Connect", "mSocket != -1"},
                      MisuseCase{"ConnectZeroLength",
                                 [] {
                                   CAsyncSocket s;
                                   s.Create();
                                   sockaddr_in a = LoopbackAddress();
                                   s.Connect(AsSockaddr(a), 0);
                                 },
                                 "CAsyncSocket::Connect", "nSockAddrLen > 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
