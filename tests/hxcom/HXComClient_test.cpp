/*
 * Drives HXComClient against a loopback server with scripted verb handlers, and against raw socket
 * servers that write hand-built bytes. A Seen record, filled on the server thread under its mutex,
 * lets the tests check which requests arrived, their message ids, and the session key each
 * connection used. These cover the lazy connect, the encrypted and in-clear handshakes, a single
 * resend after a server close, error and wrong-verb replies, stale replies, timeouts, oversized
 * headers and keys, and failures to connect. A new session key between two recorded requests is
 * the sign that a fresh connection was made.
 */
#include "library/hxcom/HXComClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/hx/HXException.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComServerErrorPacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "library/hxcom/HXComSingleListener.h"
#include "library/hxcom/HXComSingleServer.h"
#include "tests/hxcom/HXComTestUtil.h"
#include "tests/support/refusing_port.h"

namespace {

using hxcom_test::Bytes;

using hxcom_test::FnServer;
using hxcom_test::LoopbackServer;

// What the server's handlers saw, read by the test thread.
struct Seen {
  // Handlers run on the server's thread, so each request is copied into a plain record under the
  // mutex.
  struct Request {
    std::string verb;
    uint32_t id;
    std::string session_key;
    bool encrypted;
  };
  // Records the verb, the message id, the server's 16-byte session key as hex, and whether the
  // connection is encrypted.
  void Add(const HXComDecodePacket& request, const HXComServer& server) {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back({request.GetVerbName().c_str(), request.GetMessageId(),
                        hxcom_test::ToHex(server.GetSessionKey(), 16), server.IsEncrypted()});
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }
  std::mutex mutex;
  std::vector<Request> requests;
  // The number of upcoming "close" requests the server answers by dropping the connection instead
  // of echoing. Both sides touch it under the mutex.
  int closes_left = 0;
};

// Reads one string from the request and sends it back in a success reply that keeps the request's
// verb and id.
std::unique_ptr<HXComEncodePacket> EchoReply(HXComDecodePacket& request) {
  CString text;
  request.DecodeString(&text);
  auto reply = std::make_unique<HXComServerSuccessPacket>(request);
  reply->EncodeString(text.c_str(), true);
  return reply;
}

// The handlers every client test finds on our server.
std::function<void(FnServer&)> StandardHandlers(Seen* seen) {
  // Handlers capture a pointer to the server so they can disconnect or transmit extra packets.
  // Only echo, close and silent record into Seen, so refuse, otherverb and stale requests never
  // show up in Requests().
  return [seen](FnServer& server) {
    FnServer* self = &server;
    server.AddHandler("echo", [seen, self](HXComDecodePacket& request) {
      seen->Add(request, *self);
      return EchoReply(request);
    });
    server.AddHandler("close", [seen, self](HXComDecodePacket& request) {
      seen->Add(request, *self);
      {
        std::lock_guard<std::mutex> lock(seen->mutex);
        if (seen->closes_left > 0) {
          --seen->closes_left;
          // Returning no reply after Disconnect makes the client see a closed connection rather
          // than an answer.
          self->Disconnect();
          return std::unique_ptr<HXComEncodePacket>();
        }
      }
      return EchoReply(request);
    });
    server.AddHandler("silent", [seen, self](HXComDecodePacket& request) {
      seen->Add(request, *self);
      return std::unique_ptr<HXComEncodePacket>();
    });
    server.AddHandler("refuse", [](HXComDecodePacket& request) {
      // The % signs in the text check that the error message reaches the client verbatim and is
      // not treated as a format.
      return std::make_unique<HXComServerErrorPacket>(request, CString("Nope: 100% %s wrong"));
    });
    server.AddHandler("otherverb", [](HXComDecodePacket& request) {
      // A reply under a different verb name, which the client must reject while matching replies
      // to requests.
      auto reply = std::make_unique<HXComEncodePacket>("other", request.GetMessageId());
      reply->EncodeInteger8('S');
      return reply;
    });
    server.AddHandler("stale", [self](HXComDecodePacket& request) {
      // An older reply in front of the one asked for.
      HXComEncodePacket old("stale", request.GetMessageId() - 1);
      old.EncodeInteger8('S');
      old.EncodeInteger32(666);
      old.SetComplete();
      self->Transmit(old);
      auto reply = std::make_unique<HXComServerSuccessPacket>(request);
      reply->EncodeInteger32(42);
      return std::unique_ptr<HXComEncodePacket>(std::move(reply));
    });
  };
}

// Sends one string under the given verb and returns the string the server sends back. The test
// expects DecodeString to return false on that reply.
std::string Echo(HXComClient& client, const char* verb, const char* text) {
  HXComEncodePacket request(verb);
  request.EncodeString(text, true);
  request.SetComplete();
  std::unique_ptr<HXComDecodePacket> reply = client.SendSyncPacket(request);
  CString answer;
  EXPECT_FALSE(reply->DecodeString(&answer));
  return answer.c_str();
}

TEST(HXComClientTest, ExchangesEncryptedRequestsWithOurServer) {
  Seen seen;
  LoopbackServer server(StandardHandlers(&seen));
  ASSERT_TRUE(server.started()) << server.start_error();
  // The client does not connect when built. The first SendSyncPacket connects, and the encrypted
  // handshake sets up a session key.
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 5);
  EXPECT_FALSE(client.IsConnected());

  // Never connected: the first request connects first.
  EXPECT_EQ("hello", Echo(client, "echo", "hello"));
  EXPECT_TRUE(client.IsConnected());
  EXPECT_TRUE(client.IsEncrypted());
  EXPECT_EQ("second", Echo(client, "echo", "second"));

  const auto requests = seen.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_TRUE(requests[0].encrypted);
  EXPECT_EQ(hxcom_test::ToHex(client.GetSessionKey(), 16), requests[0].session_key);
  EXPECT_EQ(requests[0].session_key, requests[1].session_key);

  client.Disconnect();
  EXPECT_FALSE(client.IsConnected());
  // The server saw one connection, ended when the client went.
  EXPECT_EQ(1u, server.WaitForEnded(1).size());
}

TEST(HXComClientTest, ServerClosingAfterRequestGetsOneResendOnANewConnection) {
  Seen seen;
  seen.closes_left = 1;
  LoopbackServer server(StandardHandlers(&seen));
  ASSERT_TRUE(server.started()) << server.start_error();
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 5);

  HXComEncodePacket request("close");
  request.EncodeString("again", true);
  request.SetComplete();
  // The first attempt meets a close, so the client reconnects and resends the same packet once.
  // Both records carry the same message id under two different session keys.
  std::unique_ptr<HXComDecodePacket> reply = client.SendSyncPacket(request);
  CString answer;
  reply->DecodeString(&answer);
  EXPECT_STREQ("again", answer.c_str());

  auto requests = seen.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(request.GetMessageId(), requests[0].id);
  EXPECT_EQ(request.GetMessageId(), requests[1].id);
  EXPECT_NE(requests[0].session_key, requests[1].session_key);

  // Two closes in a row: the second reaches the caller.
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.closes_left = 2;
  }
  // With two closes in a row, the resend also meets a close. The disconnect reaches the caller,
  // and the server has then seen four requests in all.
  EXPECT_THROW(client.SendSyncPacket(request), HXComDisconnectException);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(4u, seen.Requests().size());
}

TEST(HXComClientTest, ErrorAndWrongVerbRepliesRaiseAndKeepTheConnection) {
  Seen seen;
  LoopbackServer server(StandardHandlers(&seen));
  ASSERT_TRUE(server.started()) << server.start_error();
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 5);

  HXComEncodePacket refuse("refuse");
  refuse.SetComplete();
  try {
    client.SendSyncPacket(refuse);
    ADD_FAILURE() << "no exception";
  } catch (const HXComServerException& e) {
    EXPECT_STREQ("Nope: 100% %s wrong", e.GetMessageText());
  }
  EXPECT_TRUE(client.IsConnected());

  HXComEncodePacket other("otherverb");
  other.SetComplete();
  try {
    client.SendSyncPacket(other);
    ADD_FAILURE() << "no exception";
  } catch (const HXComPacketException& e) {
    EXPECT_STREQ("Incorrect Verb Name. Expected: otherverb, Received: other", e.GetMessageText());
  }
  EXPECT_EQ("still here", Echo(client, "echo", "still here"));
  // All on the first connection.
  const auto requests = seen.Requests();
  // The refuse and otherverb requests are not recorded, so one entry here means the echo ran on
  // the first connection's session key.
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(hxcom_test::ToHex(client.GetSessionKey(), 16), requests[0].session_key);
}

TEST(HXComClientTest, OlderReplyInFrontOfTheExpectedOneIsDropped) {
  Seen seen;
  LoopbackServer server(StandardHandlers(&seen));
  ASSERT_TRUE(server.started()) << server.start_error();
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 5);
  HXComEncodePacket request("stale");
  request.SetComplete();
  std::unique_ptr<HXComDecodePacket> reply = client.SendSyncPacket(request);
  EXPECT_EQ(request.GetMessageId(), reply->GetMessageId());
  int32_t value = 0;
  reply->DecodeInteger32(&value);
  EXPECT_EQ(42, value);
}

// A timed-out request is not resent, because the server may already have acted on it. The client
// drops the socket (-1), and the next request opens a new connection with a new key.
TEST(HXComClientTest, ServerThatNeverAnswersTimesOutWithoutResend) {
  Seen seen;
  LoopbackServer server(StandardHandlers(&seen));
  ASSERT_TRUE(server.started()) << server.start_error();
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 5);
  client.SetTimeoutMillis(100);
  EXPECT_EQ("up", Echo(client, "echo", "up"));

  HXComEncodePacket request("silent");
  request.SetComplete();
  try {
    client.SendSyncPacket(request);
    ADD_FAILURE() << "no exception";
  } catch (const HXComException& e) {
    EXPECT_STREQ("Timed out waiting for the server.", e.GetMessageText());
  }
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(-1, client.GetSocket());
  // The next request connects afresh.
  EXPECT_EQ("back", Echo(client, "echo", "back"));
  // The silent one was sent once only: the server may have acted on it.
  const auto requests = seen.Requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("silent", requests[1].verb);
  EXPECT_EQ("echo", requests[2].verb);
  EXPECT_NE(requests[1].session_key, requests[2].session_key);
}

// --- Fake servers speaking raw bytes. ---

void WriteAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. Any
    // error ends the write quietly.
    ssize_t count = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (count <= 0) {
      return;
    }
    done += static_cast<size_t>(count);
  }
}

bool ReadAll(int fd, uint8_t* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    // Returns false on end of stream, on an error, or when the receive timeout set in Serve
    // expires.
    ssize_t count = recv(fd, out + done, length - done, 0);
    if (count <= 0) {
      return false;
    }
    done += static_cast<size_t>(count);
  }
  return true;
}

// One whole packet, or an empty blob when the peer closed.
HXBlob ReadPacket(int fd) {
  uint8_t header[13];
  if (!ReadAll(fd, header, 13)) {
    return HXBlob();
  }
  // Bytes 5 to 8 of the 13-byte header hold the packet's whole length, little-endian and including
  // the header itself. For a length of 20, seven more bytes are read after the header.
  const uint32_t length =
      header[5] | (header[6] << 8) | (header[7] << 16) | (static_cast<uint32_t>(header[8]) << 24);
  std::vector<uint8_t> bytes(header, header + 13);
  bytes.resize(length);
  // A length under 13 cannot cover its own header, so it is treated like a closed peer.
  if (length < 13 || !ReadAll(fd, bytes.data() + 13, length - 13)) {
    return HXBlob();
  }
  return HXBlob(bytes.data(), length);
}

// Bytes a raw server writes or compares. These servers never encrypt, so every packet travels in
// clear.
Bytes Wire(const HXComEncodePacket& packet) {
  return hxcom_test::ToBytes(packet.GetPacketData(false, nullptr));
}

// A listening socket on the loopback address; Serve runs |body| on the first
// connection, on a thread of its own.
class RawServer {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one, which getsockname
  // reads back.
  RawServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    EXPECT_EQ(0, listen(fd_, 4));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // The serving thread is joined before the listening socket is closed, because that thread may
  // still be polling or accepting on it.
  ~RawServer() {
    if (thread_.joinable()) {
      thread_.join();
    }
    close(fd_);
  }

  void Serve(std::function<void(int)> body) {
    // The thread waits up to 5 s for one connection. The 5 s receive timeout keeps a body blocked
    // in recv from hanging the test when the client stops talking.
    thread_ = std::thread([this, body] {
      pollfd entry = {fd_, POLLIN, 0};
      if (poll(&entry, 1, 5000) != 1) {
        return;
      }
      int connection = accept(fd_, nullptr, nullptr);
      timeval limit = {5, 0};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      body(connection);
      close(connection);
    });
  }
  // Only valid after Serve, and only once: joining a thread that is not joinable throws.
  void Join() { thread_.join(); }

  // True when a connection waits in the backlog.
  bool HasPendingConnection() const {
    pollfd entry = {fd_, POLLIN, 0};
    // A zero timeout makes poll report the current state without waiting.
    return poll(&entry, 1, 0) == 1;
  }

  uint32_t port() const { return port_; }

 private:
  int fd_;
  uint32_t port_;
  std::thread thread_;
};

// AUTHENTICATE with the challenge only: no key is offered.
Bytes AuthenticateWithoutKey(int32_t challenge) {
  HXComEncodePacket auth("AUTHENTICATE");
  auth.EncodeInteger32(challenge, true);
  auth.SetComplete();
  return Wire(auth);
}

TEST(HXComClientTest, ServerWithoutKeyFieldsGetsFourFieldConnectAndStaysInClear) {
  RawServer raw;
  int fields_after_response = -1;
  int32_t response = 0;
  std::string machine;
  std::string app;
  std::string echoed;
  raw.Serve([&](int fd) {
    // Two junk bytes first: the client finds the header behind them.
    Bytes stream = {'x', 'y'};
    const Bytes auth = AuthenticateWithoutKey(-77);
    stream.insert(stream.end(), auth.begin(), auth.end());
    WriteAll(fd, stream);

    HXComDecodePacket connect(ReadPacket(fd));
    CString text;
    connect.DecodeString(&text);
    machine = text.c_str();
    connect.DecodeString(&text);
    app = text.c_str();
    connect.DecodeInteger32(&response);
    uint8_t type = 0;
    // PeekField reports whether another field follows the challenge response. No field means the
    // client offered no key of its own.
    fields_after_response = connect.PeekField(&type) ? 1 : 0;
    HXComServerSuccessPacket ok(connect);
    ok.SetComplete();
    WriteAll(fd, Wire(ok));

    // The next request travels in clear, and so does its reply.
    HXComDecodePacket request(ReadPacket(fd));
    request.DecodeString(&text);
    echoed = text.c_str();
    HXComServerSuccessPacket reply(request);
    reply.EncodeString(text.c_str(), true);
    reply.SetComplete();
    WriteAll(fd, Wire(reply));
  });

  HXComClient client("RaveloClient", "127.0.0.1", raw.port(), 5);
  EXPECT_EQ("in clear", Echo(client, "echo", "in clear"));
  EXPECT_FALSE(client.IsEncrypted());
  raw.Join();
  // Response computes the answer expected for the challenge the raw server sent.
  EXPECT_EQ(HXComDataSocket::Response(-77), response);
  EXPECT_EQ("RaveloClient", app);
  EXPECT_FALSE(machine.empty());
  EXPECT_EQ(0, fields_after_response);
  EXPECT_EQ("in clear", echoed);
}

TEST(HXComClientTest, ConnectMeetingAClosedConnectionIsNotRetried) {
  RawServer raw;
  raw.Serve([](int fd) {
    WriteAll(fd, AuthenticateWithoutKey(5));
    ReadPacket(fd);  // the CONNECT, then close without a reply
  });
  HXComClient client("RaveloClient", "127.0.0.1", raw.port(), 5);
  // The CONNECT meets a closed connection. The client raises instead of retrying, and no second
  // connection waits in the backlog afterwards.
  EXPECT_THROW(client.Connect(1), HXComDisconnectException);
  EXPECT_FALSE(client.IsConnected());
  raw.Join();
  EXPECT_FALSE(raw.HasPendingConnection());
}

TEST(HXComClientTest, UnusableServerKeyIsRefusedRatherThanGoingOnInClear) {
  RawServer raw;
  raw.Serve([](int fd) {
    HXComEncodePacket auth("AUTHENTICATE");
    auth.EncodeInteger32(5, true);
    // The modulus is 4096 bytes, which is 32768 bits, so the client must refuse it and close its
    // socket rather than fall back to clear text.
    auth.EncodeInteger32(1);
    // A modulus far beyond any real key: refused rather than computed.
    const std::vector<uint8_t> huge(4096, 0xFF);
    const uint8_t exponent = 17;
    auth.EncodeBinary(HXBlob(&exponent, 1));
    auth.EncodeBinary(HXBlob(huge.data(), static_cast<uint32_t>(huge.size())));
    auth.SetComplete();
    WriteAll(fd, Wire(auth));
    ReadPacket(fd);
  });
  HXComClient client("RaveloClient", "127.0.0.1", raw.port(), 5);
  try {
    client.Connect(1);
    ADD_FAILURE() << "connected";
  } catch (const HXComException& e) {
    EXPECT_STREQ("The server's public key is unusable.", e.GetMessageText());
  }
  EXPECT_EQ(-1, client.GetSocket());
}

TEST(HXComClientTest, ReplyHeaderWithLengthOutOfBoundsDisconnectsBeforeRaising) {
  struct Case {
    uint32_t length;
    const char* message;
  };
  // A length of 13 covers the header alone, and 5242881 is one more than 5 × 1024 × 1024. The
  // header is 5 name bytes, 4 length bytes and 4 more bytes, followed by junk.
  const Case cases[] = {{13, "Packet header too short."}, {5242881, "Received packet too long."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    RawServer raw;
    raw.Serve([&](int fd) {
      Bytes header = {'H', 'X', 'C', 'O', 'M'};
      for (int i = 0; i < 4; ++i) {
        header.push_back(static_cast<uint8_t>(c.length >> (8 * i)));
      }
      header.insert(header.end(), {1, 0, 0, 0, 'j', 'u', 'n', 'k'});
      WriteAll(fd, header);
      uint8_t byte;
      // This blocks until the client closes its side, or until the receive timeout runs out.
      ReadAll(fd, &byte, 1);  // until the client closes
    });
    HXComClient client("RaveloClient", "127.0.0.1", raw.port(), 5);
    try {
      client.Connect(1);
      ADD_FAILURE() << "connected";
    } catch (const HXComException& e) {
      EXPECT_STREQ(c.message, e.GetMessageText());
    }
    EXPECT_EQ(-1, client.GetSocket());
    EXPECT_FALSE(client.IsConnected());
  }
}

TEST(HXComClientTest, ServerThatAcceptsAndNeverAnswersFailsWithinTheTimeOut) {
  // Serve is never called, so the kernel completes the connection into the backlog but nothing
  // ever writes. The pending connection afterwards shows it was never accepted.
  RawServer raw;  // listens, never writes
  HXComClient client("RaveloClient", "127.0.0.1", raw.port(), 5);
  client.SetTimeoutMillis(100);
  HXComEncodePacket request("echo");
  request.EncodeString("x");
  request.SetComplete();
  const auto start = std::chrono::steady_clock::now();
  try {
    client.SendSyncPacket(request);
    ADD_FAILURE() << "no exception";
  } catch (const HXComException& e) {
    EXPECT_STREQ("Timed out waiting for the server.", e.GetMessageText());
  }
  // Guards against a hang, not a performance figure.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(-1, client.GetSocket());
  EXPECT_TRUE(raw.HasPendingConnection());
}

TEST(HXComClientTest, ConnectFailuresSayWhatWentWrong) {
  {
    // Names under the reserved .invalid top-level domain never resolve, so the lookup itself must
    // fail.
    HXComClient client("RaveloClient", "no-such-host.invalid", 28202, 5);
    try {
      client.Connect(1);
      ADD_FAILURE() << "connected";
    } catch (const HXComException& e) {
      EXPECT_STREQ("Could not resolve the server's host name.", e.GetMessageText());
    }
    EXPECT_EQ(-1, client.GetSocket());
  }
  {
    // RefusingPort supplies a port where the connect attempt is refused.
    ravelo_test::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok()) << refusing.error();
    HXComClient client("RaveloClient", "127.0.0.1", refusing.port(), 5);
    try {
      client.Connect(1);
      ADD_FAILURE() << "connected";
    } catch (const HXComSocketException& e) {
      EXPECT_STREQ("Connection refused.", e.GetMessageText());
    }
    EXPECT_EQ(-1, client.GetSocket());
    EXPECT_FALSE(client.IsConnected());
  }
}

TEST(HXComClientTest, TimeOutSettingsOfZeroOrLessMeanTheDefault) {
  struct Case {
    int64_t seconds;
    int expected_ms;
  };
  // Seconds are turned into milliseconds, and zero or less gives the 30000 ms default. INT64_MAX
  // seconds is clamped to INT32_MAX milliseconds. Port 1 is never contacted, because nothing here
  // connects.
  const Case cases[] = {{0, 30000}, {-4, 30000}, {2, 2000}, {30, 30000}, {INT64_MAX, INT32_MAX}};
  for (const Case& c : cases) {
    HXComClient client("RaveloClient", "127.0.0.1", 1, c.seconds);
    EXPECT_EQ(c.expected_ms, client.GetTimeoutMillis()) << c.seconds;
  }
  HXComClient client("RaveloClient", "127.0.0.1", 1, 5);
  client.SetTimeoutMillis(40);
  EXPECT_EQ(40, client.GetTimeoutMillis());
  // Zero given to SetTimeoutMillis also brings back the default.
  client.SetTimeoutMillis(0);
  EXPECT_EQ(30000, client.GetTimeoutMillis());
}

}  // namespace
