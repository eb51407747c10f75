/*
 * Tests HXIcmpPing: the 48-byte echo request and its checksum, HostAlive's tries, time-outs,
 * errors and log lines, the transport that can be swapped in for tests, and the system transport
 * on real sockets. Most tests pass a scripted FakeTransport that records each open, send, receive
 * and close, and they compare the HostAlive log lines, with trace entry and exit lines filtered
 * out, against exact text. The fixture makes debug reports visible and resets the installed
 * transport, filter and format afterward, so tests do not leak settings into one another. Two
 * tests touch real sockets: one needs raw ICMP and is skipped without it, and one uses a loopback
 * UDP pair.
 */
#include "library/hxcom/HXIcmpPing.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/hx/Log.h"
#include "tests/support/stuck_name_server.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Filter used by the fixture. As GivingUpIsReportedAtDebugLevelFour shows, a last field of 3 hides
// a level-four debug line and 4 shows it, so 5 lets all those lines through.
constexpr ReportFilter kPassAll = {0, 0, 0, 5};

// Captures each written log line in order, for exact comparison.
class RecordingLog : public HXLog {
 public:
  RecordingLog() : HXLog("HXIcmpPingTest") {}
  void Write(const char* text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// A scripted raw socket: each receive takes the next scripted outcome (a
// datagram of some length, or a failure with an errno); nothing waits.
class FakeTransport : public HXIcmpPing::Transport {
 public:
  // One scripted receive: a datagram length, or -1 with the errno to set.
  struct Outcome {
    ssize_t result;
    int error;
  };
  // A request as sent: a copy of its bytes and the address it was sent to.
  struct Sent {
    std::vector<uint8_t> bytes;
    sockaddr_in destination;
  };

  // The default length is an arbitrary nonzero size; AnyDatagramCounts shows that any length, 0
  // included, counts as an answer.
  static Outcome Answer(ssize_t length = 84) { return {length, 0}; }
  static Outcome Fail(int error) { return {-1, error}; }

  // Counts every open. On a set error it returns -1 with errno set and no socket, which HostAlive
  // must not close.
  int Open() override {
    ++opens;
    if (open_error != 0) {
      errno = open_error;
      return -1;
    }
    return kSocket;
  }
  // Records the milliseconds asked for. A set error makes the call fail while the socket stays
  // usable.
  bool SetReceiveTimeout(int socket, int64_t milliseconds) override {
    EXPECT_EQ(kSocket, socket);
    timeouts_set.push_back(milliseconds);
    if (timeout_error != 0) {
      errno = timeout_error;
      return false;
    }
    return true;
  }
  // Records the request even when the send is made to fail, so tests see what was attempted.
  ssize_t SendTo(int socket,
                 const void* data,
                 size_t length,
                 const sockaddr_in& destination) override {
    EXPECT_EQ(kSocket, socket);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    sent.push_back({std::vector<uint8_t>(bytes, bytes + length), destination});
    if (send_error != 0) {
      errno = send_error;
      return -1;
    }
    return static_cast<ssize_t>(length);
  }
  // Records the buffer size and the wait of each receive, then plays the next scripted outcome.
  ssize_t Receive(int socket, void* buffer, size_t length, int64_t milliseconds) override {
    EXPECT_EQ(kSocket, socket);
    EXPECT_NE(nullptr, buffer);
    receive_lengths.push_back(length);
    receive_waits.push_back(milliseconds);
    // An empty script reads as a time-out (EAGAIN), so a test that scripts nothing gets every try
    // timed out.
    if (receives.empty()) {
      errno = EAGAIN;
      return -1;
    }
    Outcome outcome = receives.front();
    receives.pop_front();
    // errno is set even on success; only the result tells success from failure.
    errno = outcome.error;
    return outcome.result;
  }
  // Records the socket before failing, so a failed close still shows that close was called.
  int Close(int socket) override {
    closed.push_back(socket);
    if (close_error != 0) {
      errno = close_error;
      return -1;
    }
    return 0;
  }

  // Fixed socket number; every call checks it was handed this socket back.
  static constexpr int kSocket = 42;
  // Errors to inject; 0 means the call succeeds.
  int open_error = 0;
  int timeout_error = 0;
  int send_error = 0;
  int close_error = 0;
  std::deque<Outcome> receives;

  // What HostAlive did, read back by the tests.
  int opens = 0;
  std::vector<int64_t> timeouts_set;
  std::vector<Sent> sent;
  std::vector<size_t> receive_lengths;
  std::vector<int64_t> receive_waits;
  std::vector<int> closed;
};

// Reads a 16-bit field as stored, with no byte swap; identifier and sequence go into the request
// in host order.
uint16_t ReadHostOrder(const std::vector<uint8_t>& bytes, size_t offset) {
  uint16_t value;
  memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// RFC 1071 as the wire sees it: big-endian words.
uint16_t NetworkChecksum(const uint8_t* bytes, size_t length) {
  // Adds big-endian 16-bit words into 32 bits. A trailing odd byte counts as the high byte of a
  // word padded with zero.
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) {
    sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  }
  if (length % 2 == 1) {
    sum += static_cast<uint32_t>(bytes[length - 1] << 8);
  }
  // Folds carries back in until the sum fits 16 bits, then complements it.
  while (sum >> 16) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint16_t>(~sum);
}

// Dotted text of an IPv4 address, for comparing where a request went.
std::string Ipv4Text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return text;
}

// Fixture with a recording log, a fresh fake transport and pass-all reporting.
class HXIcmpPingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_format_ = GetReportFormat();
    SetReportFilter(kPassAll);
    SetReportFormat(kFormatType);
  }
  // Clears any installed transport so later tests get the system transport again.
  void TearDown() override {
    HXIcmpPing::SetTransportForTesting(nullptr);
    SetReportFilter(kDefaultReportFilter);
    SetReportFormat(saved_format_);
  }

  // The log lines without the trace scope's entry and exit.
  std::vector<std::string> Lines() const {
    // Keeps only lines with "HXIcmpPing::HostAlive -", which drops the "->" and "<-" trace lines.
    std::vector<std::string> lines;
    for (const std::string& line : log_.lines) {
      if (line.find("HXIcmpPing::HostAlive -") != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  RecordingLog log_;
  uint32_t saved_format_ = 0;
  FakeTransport transport_;
};

// Each identifier/sequence pair, edge values included, must give the same fixed layout and a valid
// checksum.
TEST(HXIcmpPingRequestTest, LayoutAndChecksum) {
  const struct {
    uint16_t identifier;
    uint16_t sequence;
  } cases[] = {{1, 1}, {2, 2}, {0x1234, 0xABCD}, {0xFFFF, 0}, {0, 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.identifier << "/" << c.sequence);
    uint8_t request[HXIcmpPing::kRequestSize];
    // Filling with 0xEE first shows that BuildRequest writes every one of the 48 bytes.
    memset(request, 0xEE, sizeof(request));
    HXIcmpPing::BuildRequest(request, c.identifier, c.sequence);
    std::vector<uint8_t> bytes(request, request + sizeof(request));

    EXPECT_EQ(48u, bytes.size());
    // Type 8 and code 0: an ICMP echo request.
    EXPECT_EQ(8, bytes[0]);
    EXPECT_EQ(0, bytes[1]);
    EXPECT_EQ(c.identifier, ReadHostOrder(bytes, 4));
    EXPECT_EQ(c.sequence, ReadHostOrder(bytes, 6));
    // Bytes 8 to 15 are zero, and bytes 16 to 47 hold their own index plus 16, that is 32 to 63.
    for (size_t i = 8; i < 16; ++i) {
      EXPECT_EQ(0, bytes[i]) << i;
    }
    for (size_t i = 16; i < 48; ++i) {
      EXPECT_EQ(i + 16, bytes[i]) << i;
    }
    // A correct checksum makes the sum over the whole request, checksum field included, come out
    // as 0 in both reckonings.
    EXPECT_EQ(0, HXIcmpPing::Checksum(request, sizeof(request)));
    EXPECT_EQ(0, NetworkChecksum(request, sizeof(request)));

    // The bytes on the wire are what a big-endian reckoning gives.
    std::vector<uint8_t> zeroed = bytes;
    // Zeroing the checksum field and recomputing gives the value that was stored: high byte first
    // at offset 2.
    zeroed[2] = zeroed[3] = 0;
    uint16_t wire = NetworkChecksum(zeroed.data(), zeroed.size());
    EXPECT_EQ(wire >> 8, bytes[2]);
    EXPECT_EQ(wire & 0xFF, bytes[3]);
  }
}

// Checksum's result, copied to memory as it stands, must give the wire bytes in order.
TEST(HXIcmpPingRequestTest, ChecksumKnownAnswers) {
  // The worked example of RFC 1071 (checksum 0x220d on the wire), and an odd
  // length padded with a zero byte.
  const struct {
    std::vector<uint8_t> data;
    uint8_t wire_high;
    uint8_t wire_low;
  } cases[] = {
      {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x22, 0x0d},
      {{0x01}, 0xfe, 0xff},
      {{0x00, 0x01, 0xf2}, 0x0d, 0xfe},
      {{}, 0xff, 0xff},
      {{0xff, 0xff, 0xff, 0xff}, 0x00, 0x00},
  };
  for (const auto& c : cases) {
    uint16_t checksum = HXIcmpPing::Checksum(c.data.data(), c.data.size());
    uint8_t stored[2];
    memcpy(stored, &checksum, sizeof(stored));
    EXPECT_EQ(c.wire_high, stored[0]) << c.data.size();
    EXPECT_EQ(c.wire_low, stored[1]) << c.data.size();
  }
}

// With zero or negative tries, the socket is still opened and closed but nothing is sent or
// awaited, and the count is logged as given, for example "-3 times".
TEST_F(HXIcmpPingTest, NoTriesSendsNothingAndGivesUp) {
  for (int32_t tries : {0, -3}) {
    SCOPED_TRACE(tries);
    FakeTransport transport;
    log_.lines.clear();
    EXPECT_FALSE(HXIcmpPing::HostAlive(transport, "127.0.0.1", tries, 2));
    EXPECT_THAT(transport.sent, IsEmpty());
    EXPECT_THAT(transport.receive_waits, IsEmpty());
    EXPECT_THAT(transport.closed, ElementsAre(FakeTransport::kSocket));
    std::string expected =
        "[d] HXIcmpPing::HostAlive - Ping failed " + std::to_string(tries) + " times. Giving up.\n";
    EXPECT_THAT(Lines(), ElementsAre(expected));
  }
  // Traced at level 0, category 1.
  EXPECT_EQ("[d] -> HXIcmpPing::HostAlive\n", log_.lines.front());
  EXPECT_EQ("[d] <- HXIcmpPing::HostAlive\n", log_.lines.back());
}

// The give-up line is a level-four debug report.
TEST_F(HXIcmpPingTest, GivingUpIsReportedAtDebugLevelFour) {
  SetReportFilter({0, 0, 0, 3});
  EXPECT_FALSE(HXIcmpPing::HostAlive(transport_, "127.0.0.1", 0, 2));
  EXPECT_THAT(Lines(), IsEmpty());
  SetReportFilter({0, 0, 0, 4});
  EXPECT_FALSE(HXIcmpPing::HostAlive(transport_, "127.0.0.1", 0, 2));
  EXPECT_THAT(Lines(),
              ElementsAre("[d] HXIcmpPing::HostAlive - Ping failed 0 times. Giving up.\n"));
}

// When opening fails, HostAlive returns at once: no time-out, send or close, and one error line
// carrying errno.
TEST_F(HXIcmpPingTest, SocketThatCannotBeOpenedFailsAtOnce) {
  // What a process that is not root meets.
  transport_.open_error = EPERM;
  EXPECT_FALSE(HXIcmpPing::HostAlive(transport_, "127.0.0.1", 3, 2));
  EXPECT_EQ(1, transport_.opens);
  EXPECT_THAT(transport_.timeouts_set, IsEmpty());
  EXPECT_THAT(transport_.sent, IsEmpty());
  EXPECT_THAT(transport_.receive_waits, IsEmpty());
  EXPECT_THAT(transport_.closed, IsEmpty());
  std::string expected =
      "[e] HXIcmpPing::HostAlive - Failed to open socket: " + std::to_string(EPERM) + ".\n";
  EXPECT_THAT(Lines(), ElementsAre(expected));
}

// A name that does not resolve, an empty host and a null host all stop before any send. The
// scripted answer is never used, and the open socket is closed.
TEST_F(HXIcmpPingTest, UnresolvableHostSendsNothing) {
  const char* hosts[] = {"no-such-host.invalid", "", nullptr};
  for (const char* host : hosts) {
    SCOPED_TRACE(host != nullptr ? host : "(null)");
    FakeTransport transport;
    log_.lines.clear();
    transport.receives.push_back(FakeTransport::Answer());
    EXPECT_FALSE(HXIcmpPing::HostAlive(transport, host, 3, 2));
    EXPECT_THAT(transport.sent, IsEmpty());
    EXPECT_THAT(transport.closed, ElementsAre(FakeTransport::kSocket));
    EXPECT_THAT(Lines(),
                ElementsAre("[d] HXIcmpPing::HostAlive - Could not resolve host address.\n"));
  }
}

// A name server that never answers holds the ping no longer than its own
// time-out.
TEST_F(HXIcmpPingTest, ALookUpThatNeverAnswersGivesUpAfterThePingsTimeOut) {
  // Stands in for name service with a server that never answers, and records each name it is
  // asked.
  ravelo_test::StuckNameServer names;
  FakeTransport transport;
  transport.receives.push_back(FakeTransport::Answer());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(HXIcmpPing::HostAlive(transport, "server.library.example", 3, 1));
  const auto took = std::chrono::steady_clock::now() - started;
  // A 1-second time-out: the lookup must wait at least that long and give up well before 3
  // seconds.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(names.Asked(), std::vector<std::string>{"server.library.example"});
  EXPECT_THAT(transport.sent, IsEmpty());
  EXPECT_THAT(transport.closed, ElementsAre(FakeTransport::kSocket));
}

// The first try times out and the second gets an answer, so two requests are sent and the call
// succeeds.
TEST_F(HXIcmpPingTest, SecondTryAnswered) {
  transport_.receives = {FakeTransport::Fail(EAGAIN), FakeTransport::Answer(20)};
  EXPECT_TRUE(HXIcmpPing::HostAlive(transport_, "127.0.0.1", 3, 2));

  ASSERT_EQ(2u, transport_.sent.size());
  const std::vector<uint8_t>& first = transport_.sent[0].bytes;
  const std::vector<uint8_t>& second = transport_.sent[1].bytes;
  ASSERT_EQ(48u, first.size());
  ASSERT_EQ(48u, second.size());
  // Identifier and sequence each go up by one between tries, wrapping at 16 bits through the cast.
  EXPECT_EQ(static_cast<uint16_t>(ReadHostOrder(first, 4) + 1), ReadHostOrder(second, 4));
  EXPECT_EQ(static_cast<uint16_t>(ReadHostOrder(first, 6) + 1), ReadHostOrder(second, 6));
  for (const FakeTransport::Sent& request : transport_.sent) {
    EXPECT_EQ(0, HXIcmpPing::Checksum(request.bytes.data(), request.bytes.size()));
    EXPECT_EQ(AF_INET, request.destination.sin_family);
    EXPECT_EQ("127.0.0.1", Ipv4Text(request.destination));
  }
  // The socket time-out is set once per call, and each receive waits the same 2000 ms. Receives
  // are given a 324-byte buffer.
  EXPECT_THAT(transport_.timeouts_set, ElementsAre(2000));
  EXPECT_THAT(transport_.receive_waits, ElementsAre(2000, 2000));
  EXPECT_THAT(transport_.receive_lengths, ElementsAre(324u, 324u));
  EXPECT_THAT(transport_.closed, ElementsAre(FakeTransport::kSocket));
  EXPECT_THAT(Lines(), ElementsAre("[d] HXIcmpPing::HostAlive - Timed out waiting for reply.\n",
                                   "[d] HXIcmpPing::HostAlive - Ping succeeded.\n"));
}

// No script means every receive times out: three sends, three time-out lines, then the give-up
// line.
TEST_F(HXIcmpPingTest, EveryTryTimesOut) {
  EXPECT_FALSE(HXIcmpPing::HostAlive(transport_, "127.0.0.1", 3, 2));
  EXPECT_EQ(3u, transport_.sent.size());
  EXPECT_THAT(transport_.closed, ElementsAre(FakeTransport::kSocket));
  const std::string timed_out = "[d] HXIcmpPing::HostAlive - Timed out waiting for reply.\n";
  EXPECT_THAT(Lines(),
              ElementsAre(timed_out, timed_out, timed_out,
                          "[d] HXIcmpPing::HostAlive - Ping failed 3 times. Giving up.\n"));
}

TEST_F(HXIcmpPingTest, AnyDatagramCounts) {
  // Even an empty one: the host is judged, not the reply.
  transport_.receives = {FakeTransport::Answer(0)};
  EXPECT_TRUE(HXIcmpPing::HostAlive(transport_, "127.0.0.1", 1, 2));
  EXPECT_EQ(1u, transport_.sent.size());
}

// A failed send, or a receive error other than a time-out, ends the call at once with no retry,
// and the socket is still closed.
TEST_F(HXIcmpPingTest, FailuresAfterOpeningCloseTheSocket) {
  const struct {
    const char* name;
    int send_error;
    int receive_error;
    size_t sends;
    size_t receives;
    const char* line;
  } cases[] = {
      {"send", ENETUNREACH, 0, 1, 0, "[d] HXIcmpPing::HostAlive - Ping send failed.\n"},
      {"receive EBADF", 0, EBADF, 1, 1, "[d] HXIcmpPing::HostAlive - Failed to receive reply.\n"},
      {"receive ECONNREFUSED", 0, ECONNREFUSED, 1, 1,
       "[d] HXIcmpPing::HostAlive - Failed to receive reply.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    log_.lines.clear();
    transport.send_error = c.send_error;
    // The scripted answer after the failure shows that no second try reads it.
    transport.receives = {FakeTransport::Fail(c.receive_error), FakeTransport::Answer()};
    EXPECT_FALSE(HXIcmpPing::HostAlive(transport, "127.0.0.1", 3, 2));
    EXPECT_EQ(c.sends, transport.sent.size());
    EXPECT_EQ(c.receives, transport.receive_waits.size());
    EXPECT_THAT(transport.closed, ElementsAre(FakeTransport::kSocket));
    EXPECT_THAT(Lines(), ElementsAre(c.line));
  }
}

// A failed time-out option is logged as an error but the ping goes on, and each receive is still
// handed the 3000 ms wait.
TEST_F(HXIcmpPingTest, TimeoutOptionFailureIsLoggedAndTheWaitStaysBounded) {
  transport_.timeout_error = EINVAL;
  transport_.receives = {FakeTransport::Fail(EAGAIN), FakeTransport::Answer()};
  EXPECT_TRUE(HXIcmpPing::HostAlive(transport_, "127.0.0.1", 2, 3));
  EXPECT_THAT(transport_.receive_waits, ElementsAre(3000, 3000));
  std::string expected =
      "[e] HXIcmpPing::HostAlive - Failed to set timeout options: " + std::to_string(EINVAL) + "\n";
  EXPECT_THAT(Lines(),
              ElementsAre(expected, "[d] HXIcmpPing::HostAlive - Timed out waiting for reply.\n",
                          "[d] HXIcmpPing::HostAlive - Ping succeeded.\n"));
}

// A failed close is logged without changing the result. It comes before the success line when
// answered, and after the give-up line when not.
TEST_F(HXIcmpPingTest, CloseFailureIsLogged) {
  const struct {
    bool answered;
    std::vector<std::string> lines;
  } cases[] = {
      {true,
       {"[d] HXIcmpPing::HostAlive - Failed to close socket.\n",
        "[d] HXIcmpPing::HostAlive - Ping succeeded.\n"}},
      {false,
       {"[d] HXIcmpPing::HostAlive - Timed out waiting for reply.\n",
        "[d] HXIcmpPing::HostAlive - Ping failed 1 times. Giving up.\n",
        "[d] HXIcmpPing::HostAlive - Failed to close socket.\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answered);
    FakeTransport transport;
    log_.lines.clear();
    transport.close_error = EIO;
    if (c.answered) {
      transport.receives = {FakeTransport::Answer()};
    }
    EXPECT_EQ(c.answered, HXIcmpPing::HostAlive(transport, "127.0.0.1", 1, 2));
    EXPECT_EQ(c.lines, Lines());
  }
}

// The wait is seconds × 1000 ms; zero or negative seconds fall back to 2000 ms.
TEST_F(HXIcmpPingTest, WaitPerTry) {
  // A time-out that is not positive (a setting that is not a number reads as
  // 0) waits the default rather than for ever.
  const struct {
    int32_t seconds;
    int64_t milliseconds;
  } cases[] = {{1, 1000}, {2, 2000}, {7, 7000}, {0, 2000}, {-5, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    FakeTransport transport;
    transport.receives = {FakeTransport::Answer()};
    EXPECT_TRUE(HXIcmpPing::HostAlive(transport, "127.0.0.1", 1, c.seconds));
    EXPECT_THAT(transport.timeouts_set, ElementsAre(c.milliseconds));
    EXPECT_THAT(transport.receive_waits, ElementsAre(c.milliseconds));
  }
}

// The host-only overload uses the installed transport. Installing nullptr brings back the system
// one.
TEST_F(HXIcmpPingTest, InstalledTransportServesThePlainCall) {
  transport_.open_error = EACCES;
  HXIcmpPing::SetTransportForTesting(&transport_);
  EXPECT_EQ(&transport_, &HXIcmpPing::GetTransport());
  EXPECT_FALSE(HXIcmpPing::HostAlive("127.0.0.1", 1, 1));
  EXPECT_EQ(1, transport_.opens);
  HXIcmpPing::SetTransportForTesting(nullptr);
  EXPECT_EQ(&HXIcmpPing::SystemTransport(), &HXIcmpPing::GetTransport());
}

// 8 threads × 50 pings = 400 requests, and every identifier and every sequence must be distinct,
// so the counters are shared by all calls and advanced without repeats.
TEST_F(HXIcmpPingTest, RequestsOfConcurrentCallsAreDistinct) {
  constexpr int kThreads = 8;
  constexpr int kPingsPerThread = 50;
  std::vector<std::vector<std::pair<uint16_t, uint16_t>>> seen(kThreads);
  std::vector<std::thread> threads;
  // The fixture's pass-all filter is dropped for the threaded run.
  SetReportFilter(kDefaultReportFilter);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen]() {
      for (int i = 0; i < kPingsPerThread; ++i) {
        FakeTransport transport;
        transport.receives = {FakeTransport::Answer()};
        EXPECT_TRUE(HXIcmpPing::HostAlive(transport, "127.0.0.1", 1, 1));
        ASSERT_EQ(1u, transport.sent.size());
        // Each thread writes only its own slot in seen, so the vectors need no lock.
        seen[t].push_back(
            {ReadHostOrder(transport.sent[0].bytes, 4), ReadHostOrder(transport.sent[0].bytes, 6)});
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<uint16_t> identifiers;
  std::set<uint16_t> sequences;
  for (const auto& list : seen) {
    for (const auto& [identifier, sequence] : list) {
      identifiers.insert(identifier);
      sequences.insert(sequence);
    }
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kPingsPerThread), identifiers.size());
  EXPECT_EQ(static_cast<size_t>(kThreads * kPingsPerThread), sequences.size());
}

// The real raw socket, on loopback only. Needs the right to open it (the
// tests run as root); skipped where even root lacks it.
TEST_F(HXIcmpPingTest, LoopbackAnswers) {
  // Probes for a raw ICMP socket first; without one the test is skipped rather than failed.
  int probe = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (probe < 0) {
    GTEST_SKIP() << "no raw ICMP socket here (errno " << errno << ")";
  }
  close(probe);
  // Both a numeric address and a name that must resolve get a reply on loopback.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    log_.lines.clear();
    EXPECT_TRUE(HXIcmpPing::HostAlive(host, 2, 1));
    EXPECT_EQ("[d] HXIcmpPing::HostAlive - Ping succeeded.\n", Lines().back());
  }
}

// Receive on the system transport returns -1 with EAGAIN once the wait runs out, passes data
// through unchanged, and Close returns the system's result.
TEST(HXIcmpPingSystemTransportTest, ReceiveWaitsAtMostTheTimeOut) {
  // Any datagram socket shows the wait; a UDP pair on loopback needs no
  // rights and sees no stray traffic.
  int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  ASSERT_GE(sender, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 takes a free port; getsockname then reads it back into address so the sender
  // can reach it.
  ASSERT_EQ(0, bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length));

  HXIcmpPing::Transport& transport = HXIcmpPing::SystemTransport();
  EXPECT_TRUE(transport.SetReceiveTimeout(receiver, 20));
  uint8_t buffer[HXIcmpPing::kReplyBufferSize];
  errno = 0;
  // Nothing was sent yet, so after about 20 ms this must time out.
  EXPECT_EQ(-1, transport.Receive(receiver, buffer, sizeof(buffer), 20));
  EXPECT_EQ(EAGAIN, errno);

  uint8_t request[HXIcmpPing::kRequestSize];
  HXIcmpPing::BuildRequest(request, 7, 9);
  ASSERT_EQ(static_cast<ssize_t>(sizeof(request)),
            transport.SendTo(sender, request, sizeof(request), address));
  ASSERT_EQ(static_cast<ssize_t>(sizeof(request)),
            transport.Receive(receiver, buffer, sizeof(buffer), 1000));
  EXPECT_EQ(0, memcmp(request, buffer, sizeof(request)));

  EXPECT_EQ(0, transport.Close(sender));
  EXPECT_EQ(0, transport.Close(receiver));
  // Closing the same socket again fails with EBADF, which shows Close passes the system's result
  // through.
  EXPECT_EQ(-1, transport.Close(receiver));
  EXPECT_EQ(EBADF, errno);
}

}  // namespace
