/*
 * End-to-end tests of the HXCom server on loopback sockets. LoopbackServer runs a listener with
 * the handlers from StandardHandlers. HXComClient drives encrypted exchanges, while RawClient
 * writes and reads packets itself so the handshake and malformed input can be checked byte by
 * byte. The handshake is AUTHENTICATE with a challenge and the process RSA key, then CONNECT with
 * the challenge's response and an optional wrapped session key. FedServer drives one
 * HXComSingleServer in fed mode: the test reads the socket, feeds the bytes in pieces, collects
 * requests through a sink, answers them with AnswerRequest and QueueReply, and flushes with
 * SendQueued.
 */
#include "library/hxcom/HXComServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library/hx/HXException.h"
#include "library/hx/RsaCrypt.h"
#include "library/hxcom/HXComClient.h"
#include "library/hxcom/HXComClientConnectPacket.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "library/hxcom/HXComSingleListener.h"
#include "library/hxcom/HXComSingleServer.h"
#include "tests/hxcom/HXComTestUtil.h"
#include "tests/support/loopback_port.h"

namespace {

using hxcom_test::Bytes;

using hxcom_test::FnListener;
using hxcom_test::FnServer;
using hxcom_test::LoopbackServer;

// The returned setup installs five verbs on a FnServer. "echo" returns its text scrambled plus a
// flag for an encrypted connection. "whoami" returns the client id and the single client name, or
// "?" if the list does not hold exactly one. "fail" throws an HXException, "crash" throws a
// std::runtime_error, and "silent" returns no reply.
std::function<void(FnServer&)> StandardHandlers() {
  return [](FnServer& server) {
    // Handlers capture the server they are registered on, so they can ask it about the connection
    // currently being served.
    FnServer* self = &server;
    server.AddHandler("echo", [self](HXComDecodePacket& request) {
      CString text;
      request.DecodeString(&text);
      auto reply = std::make_unique<HXComServerSuccessPacket>(request);
      reply->EncodeString(text.c_str(), true);
      reply->EncodeInteger8(self->IsEncrypted() ? 1 : 0);
      return std::unique_ptr<HXComEncodePacket>(std::move(reply));
    });
    server.AddHandler("whoami", [self](HXComDecodePacket& request) {
      std::vector<CString> list;
      self->GetClientList(&list);
      auto reply = std::make_unique<HXComServerSuccessPacket>(request);
      reply->EncodeUInteger32(self->GetClientId());
      reply->EncodeString(list.size() == 1 ? list[0].c_str() : "?");
      return std::unique_ptr<HXComEncodePacket>(std::move(reply));
    });
    server.AddHandler("fail", [](HXComDecodePacket&) -> std::unique_ptr<HXComEncodePacket> {
      throw HXException("handler failed");
    });
    server.AddHandler("crash", [](HXComDecodePacket&) -> std::unique_ptr<HXComEncodePacket> {
      throw std::runtime_error("not ours");
    });
    server.AddHandler("silent",
                      [](HXComDecodePacket&) { return std::unique_ptr<HXComEncodePacket>(); });
  };
}

// --- A client speaking raw bytes. ---

class RawClient {
 public:
  // Connects synchronously to the loopback port. The 5-second receive limit makes a missing reply
  // end a read with a failure instead of hanging the test.
  explicit RawClient(uint32_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(0, connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    timeval limit = {5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  }
  ~RawClient() { Close(); }
  void Close() {
    if (fd_ != -1) {
      close(fd_);
      fd_ = -1;
    }
  }

  // Packets go out in clear, with no key. MSG_NOSIGNAL turns a write to a closed peer into an
  // error return rather than SIGPIPE, and the whole packet must go out in one call.
  void Send(const HXComEncodePacket& packet) {
    const HXBlob wire = packet.GetPacketData(false, nullptr);
    ASSERT_EQ(static_cast<ssize_t>(wire.GetSize()),
              send(fd_, wire.GetData(), wire.GetSize(), MSG_NOSIGNAL));
  }

  // One whole packet; an empty blob when the server closed first.
  HXBlob ReadPacket() {
    // The fixed 13-byte header is "HXCOM", the little-endian total length at bytes 5 to 8, and the
    // message id. The length counts the header too: 0x23 means 35 bytes, so 22 more are read.
    uint8_t header[13];
    if (!ReadAll(header, 13)) {
      return HXBlob();
    }
    const uint32_t length =
        header[5] | (header[6] << 8) | (header[7] << 16) | (static_cast<uint32_t>(header[8]) << 24);
    std::vector<uint8_t> bytes(header, header + 13);
    bytes.resize(length);
    // A length below 13 cannot be a packet, so it is treated like a close and an empty blob comes
    // back.
    if (length < 13 || !ReadAll(bytes.data() + 13, length - 13)) {
      return HXBlob();
    }
    return HXBlob(bytes.data(), length);
  }

  // True when the server closed the connection without sending a byte.
  bool ClosedWithoutReply() {
    // recv returns 0 only on an orderly close. A byte of reply or the 5-second timeout (-1) both
    // give false.
    uint8_t byte;
    return recv(fd_, &byte, 1, 0) == 0;
  }

  // True when something arrives within |ms|.
  bool Readable(int ms) {
    // A close also makes the socket readable, so true means data or end of stream arrived within
    // the limit.
    pollfd entry = {fd_, POLLIN, 0};
    return poll(&entry, 1, ms) == 1;
  }

  // Reads AUTHENTICATE and returns its challenge.
  int32_t ReadChallenge() {
    // The challenge is the first field of AUTHENTICATE.
    HXComDecodePacket auth(ReadPacket());
    int32_t challenge = 0;
    auth.DecodeInteger32(&challenge);
    return challenge;
  }

  // The handshake without a session key; true when the server said 'S'.
  bool ConnectInClear() {
    // The empty blob sends no wrapped session key, so the connection stays in clear. Success also
    // needs the reply to be CONNECT's and to carry the same message id.
    HXComClientConnectPacket connect("RawClient", HXComDataSocket::Response(ReadChallenge()),
                                     HXBlob());
    Send(connect);
    HXComDecodePacket reply(ReadPacket());
    reply.DecodeResponseStatus();
    return reply.GetVerbName() == "CONNECT" && reply.GetMessageId() == connect.GetMessageId() &&
           !reply.IsErrorResponse();
  }

 private:
  // Loops over short reads. False on close, error or the receive timeout, leaving out partly
  // filled.
  bool ReadAll(uint8_t* out, size_t length) {
    size_t done = 0;
    while (done < length) {
      ssize_t count = recv(fd_, out + done, length - done, 0);
      if (count <= 0) {
        return false;
      }
      done += static_cast<size_t>(count);
    }
    return true;
  }

  int fd_;
};

// The text is sent scrambled. The echo reply's second field is 1 only when the server saw the
// connection as encrypted.
std::string Echo(HXComClient& client, const char* text, bool* encrypted = nullptr) {
  HXComEncodePacket request("echo");
  request.EncodeString(text, true);
  request.SetComplete();
  std::unique_ptr<HXComDecodePacket> reply = client.SendSyncPacket(request);
  CString answer;
  reply->DecodeString(&answer);
  int8_t flag = 0;
  reply->DecodeInteger8(&flag);
  if (encrypted != nullptr) {
    *encrypted = flag == 1;
  }
  return answer.c_str();
}

TEST(HXComServerTest, OurClientExchangesEncryptedRequestsAndIdsCountUp) {
  LoopbackServer server(StandardHandlers());
  ASSERT_TRUE(server.started()) << server.start_error();
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 5);

  bool encrypted = false;
  EXPECT_EQ("secret text", Echo(client, "secret text", &encrypted));
  // HXComClient wraps a session key in CONNECT, so the server treats the connection as encrypted.
  EXPECT_TRUE(encrypted);

  uint32_t ids[3] = {};
  for (int i = 0; i < 3; ++i) {
    HXComEncodePacket request("whoami");
    request.SetComplete();
    std::unique_ptr<HXComDecodePacket> reply = client.SendSyncPacket(request);
    reply->DecodeUInteger32(&ids[i]);
    CString name;
    reply->DecodeString(&name);
    CString expected;
    // The listed name must contain ".RaveloClient." and the id as eight zero-padded digits; id 7
    // gives ".RaveloClient.00000007".
    expected.Format(".RaveloClient.%08u", ids[i]);
    EXPECT_NE(-1, name.Find(expected.c_str())) << name.c_str();
    // A new connection for the next one; earlier ones have ended.
    client.Disconnect();
    // Waiting for this connection to end keeps the next whoami's client list down to the one new
    // entry.
    server.WaitForEnded(static_cast<size_t>(i + 1));
  }
  // Each new connection takes the next id.
  EXPECT_EQ(ids[0] + 1, ids[1]);
  EXPECT_EQ(ids[1] + 1, ids[2]);

  // Every ended connection has left the listener's list.
  const auto ended = server.WaitForEnded(3);
  ASSERT_EQ(3u, ended.size());
  // The client's own disconnects end each session with the disconnect exception's message.
  EXPECT_EQ("Server closed connection.", ended[2]);
  std::vector<CString> list;
  server.listener().GetClientList(&list);
  EXPECT_TRUE(list.empty());
}

TEST(HXComServerTest, AuthenticateOffersTheProcessKeyAndConnectWithoutKeyStaysInClear) {
  LoopbackServer server(StandardHandlers());
  ASSERT_TRUE(server.started()) << server.start_error();
  RawClient raw(server.port());

  HXComDecodePacket auth(raw.ReadPacket());
  EXPECT_EQ("AUTHENTICATE", std::string(auth.GetVerbName().c_str()));
  int32_t challenge = -1;
  int32_t version = 0;
  HXBlob exponent;
  HXBlob modulus;
  // The challenge is read first and must be non-negative, followed by version 1 and the process
  // key's public exponent and modulus.
  EXPECT_FALSE(auth.DecodeInteger32(&challenge));
  EXPECT_GE(challenge, 0);
  auth.DecodeInteger32(&version);
  auth.DecodeBinary(&exponent);
  auth.DecodeBinary(&modulus);
  EXPECT_EQ(1, version);
  ASSERT_NE(nullptr, RsaCrypt::GetProcessKey());
  EXPECT_TRUE(exponent == RsaCrypt::GetProcessKey()->GetPublicExponent());
  EXPECT_TRUE(modulus == RsaCrypt::GetProcessKey()->GetPublicModulus());

  // Answering with the correct response and no key completes the handshake in clear.
  HXComClientConnectPacket connect("RawClient", HXComDataSocket::Response(challenge), HXBlob());
  raw.Send(connect);
  HXComDecodePacket ok(raw.ReadPacket());
  ok.DecodeResponseStatus();
  EXPECT_FALSE(ok.IsErrorResponse());
  EXPECT_EQ(connect.GetMessageId(), ok.GetMessageId());

  // Requests and replies go on in clear.
  HXComEncodePacket request("echo");
  request.EncodeString("plain", true);
  request.SetComplete();
  raw.Send(request);
  HXComDecodePacket reply(raw.ReadPacket());
  reply.DecodeResponseStatus();
  CString text;
  reply.DecodeString(&text);
  int8_t encrypted = -1;
  reply.DecodeInteger8(&encrypted);
  EXPECT_STREQ("plain", text.c_str());
  // The echo flag 0 confirms the server did not switch to encryption.
  EXPECT_EQ(0, encrypted);
}

// Each bad handshake must end with the server closing without a byte of reply. WaitForEnded counts
// the ended sessions, and the last client proves the listener still serves after four failures.
TEST(HXComServerTest, BadHandshakesAreDisconnectedWithoutReplyAndTheNextPeerIsServed) {
  LoopbackServer server(StandardHandlers());
  ASSERT_TRUE(server.started()) << server.start_error();
  struct Case {
    const char* name;
    std::function<void(RawClient&)> send;
    const char* ended;  // null: any message
  };
  const Case cases[] = {
      {"wrong response",
       [](RawClient& raw) {
         const int32_t challenge = raw.ReadChallenge();
         // One more than the correct response.
         raw.Send(HXComClientConnectPacket("RawClient", HXComDataSocket::Response(challenge) + 1,
                                           HXBlob()));
       },
       nullptr},
      {"request before CONNECT",
       [](RawClient& raw) {
         raw.ReadChallenge();
         HXComEncodePacket request("echo");
         request.EncodeString("early");
         request.SetComplete();
         raw.Send(request);
       },
       nullptr},
      {"CONNECT without names",
       [](RawClient& raw) {
         const int32_t challenge = raw.ReadChallenge();
         // Both names are null fields of type 10, the String code in the packet layout, while the
         // response itself is right.
         HXComEncodePacket connect("CONNECT");
         connect.EncodeNull(10);
         connect.EncodeNull(10);
         connect.EncodeInteger32(HXComDataSocket::Response(challenge), true);
         connect.SetComplete();
         raw.Send(connect);
       },
       nullptr},
      {"wrapped key that does not decrypt to 16 bytes",
       [](RawClient& raw) {
         const int32_t challenge = raw.ReadChallenge();
         // Three bytes cannot unwrap to a 16-byte session key; this is the only case whose end
         // message is checked.
         const uint8_t garbage[3] = {1, 2, 3};
         raw.Send(HXComClientConnectPacket("RawClient", HXComDataSocket::Response(challenge),
                                           HXBlob(garbage, 3)));
       },
       "Invalid decryption key"},
  };
  size_t ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient raw(server.port());
    c.send(raw);
    EXPECT_TRUE(raw.ClosedWithoutReply());
    const auto messages = server.WaitForEnded(++ended);
    ASSERT_EQ(ended, messages.size());
    if (c.ended != nullptr) {
      EXPECT_EQ(c.ended, messages.back());
    }
  }
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 5);
  EXPECT_EQ("next", Echo(client, "next"));
}

TEST(HXComServerTest, UnknownVerbGetsTheUnknownVerbReplyAndTheConnectionStays) {
  LoopbackServer server(StandardHandlers());
  ASSERT_TRUE(server.started()) << server.start_error();
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 5);
  EXPECT_EQ("first", Echo(client, "first"));

  HXComEncodePacket request("nosuchverb");
  request.SetComplete();
  try {
    client.SendSyncPacket(request);
    ADD_FAILURE() << "no exception";
  } catch (const HXComServerException& e) {
    EXPECT_STREQ("Unknown verb.", e.GetMessageText());
  }
  // An unchanged session key after the next echo shows the same connection was kept, since a new
  // connection gets a new key.
  const Bytes key(client.GetSessionKey(), client.GetSessionKey() + 16);
  EXPECT_EQ("after", Echo(client, "after"));
  EXPECT_EQ(key, Bytes(client.GetSessionKey(), client.GetSessionKey() + 16));
}

// A failing handler still sends an error reply before the server drops the connection. An
// HXException replies with its own text; any other exception gets a general text, and its end
// message carries "std: " and what().
TEST(HXComServerTest, HandlerFailureGetsAnErrorReplyAndEndsTheConnection) {
  LoopbackServer server(StandardHandlers());
  ASSERT_TRUE(server.started()) << server.start_error();
  struct Case {
    const char* verb;
    const char* reply;
    const char* ended;
  };
  const Case cases[] = {
      {"fail", "handler failed", "handler failed"},
      {"crash", "General exception.", "std: not ours"},
  };
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 5);
  size_t ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    EXPECT_EQ("before", Echo(client, "before"));
    const Bytes key(client.GetSessionKey(), client.GetSessionKey() + 16);
    HXComEncodePacket request(c.verb);
    request.SetComplete();
    try {
      client.SendSyncPacket(request);
      ADD_FAILURE() << "no exception";
    } catch (const HXComServerException& e) {
      EXPECT_STREQ(c.reply, e.GetMessageText());
    }
    const auto messages = server.WaitForEnded(++ended);
    ASSERT_EQ(ended, messages.size());
    EXPECT_EQ(c.ended, messages.back());
    // The next request finds the connection closed and opens another.
    EXPECT_EQ("again", Echo(client, "again"));
    // A different key shows that Echo had to open a new connection.
    EXPECT_NE(key, Bytes(client.GetSessionKey(), client.GetSessionKey() + 16));
  }
}

// The handshake is done in clear so the raw client can read the reply.
TEST(HXComServerTest, HandlerWithoutReplySendsNothingAndTheConnectionStays) {
  LoopbackServer server(StandardHandlers());
  ASSERT_TRUE(server.started()) << server.start_error();
  RawClient raw(server.port());
  ASSERT_TRUE(raw.ConnectInClear());

  HXComEncodePacket silent("silent");
  silent.SetComplete();
  raw.Send(silent);
  HXComEncodePacket echo("echo");
  echo.EncodeString("heard");
  echo.SetComplete();
  raw.Send(echo);
  HXComDecodePacket reply(raw.ReadPacket());
  // The first reply read carries echo's id, so "silent" produced no packet and the connection went
  // on.
  EXPECT_EQ(echo.GetMessageId(), reply.GetMessageId());
}

TEST(HXComServerTest, SilentPeerIsDroppedAfterTheIdleTimeOut) {
  // The second argument is the idle limit in milliseconds, so the silent peer is dropped after
  // about 100 ms.
  LoopbackServer server(StandardHandlers(), 100);
  ASSERT_TRUE(server.started()) << server.start_error();
  RawClient raw(server.port());
  raw.ReadChallenge();
  EXPECT_TRUE(raw.ClosedWithoutReply());
  const auto ended = server.WaitForEnded(1);
  ASSERT_EQ(1u, ended.size());
  EXPECT_EQ("Timed out waiting for the client.", ended[0]);
}

// Connections are served one at a time. The second peer's connect completes in the backlog, but it
// gets no AUTHENTICATE until the first connection ends.
TEST(HXComServerTest, SecondPeerWaitsInTheBacklogUntilTheFirstEnds) {
  LoopbackServer server(StandardHandlers());
  ASSERT_TRUE(server.started()) << server.start_error();
  RawClient first(server.port());
  first.ReadChallenge();
  RawClient second(server.port());
  EXPECT_FALSE(second.Readable(100));
  first.Close();
  EXPECT_TRUE(second.Readable(5000));
  EXPECT_TRUE(second.ConnectInClear());
}

// The first, scoped server is destroyed while waiting in accept; the second is stopped
// mid-session. Both must return rather than wait out the 60-second idle limit.
TEST(HXComServerTest, ShutdownEndsTheWaitInAcceptAndTheConnectionBeingServed) {
  {
    // Waiting in accept.
    LoopbackServer server(StandardHandlers(), 60000);
    ASSERT_TRUE(server.started()) << server.start_error();
  }
  LoopbackServer server(StandardHandlers(), 60000);
  ASSERT_TRUE(server.started()) << server.start_error();
  RawClient raw(server.port());
  raw.ReadChallenge();
  const auto start = std::chrono::steady_clock::now();
  server.Stop();
  // Guards against a hang, not a performance figure.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(raw.ClosedWithoutReply());
}

// The held port keeps other processes off it, and the second listener must bind it even though the
// closed connection is in TIME_WAIT.
TEST(HXComServerTest, RestartedListenerListensAgainAtOnce) {
  // Held across both listeners, so nobody else takes it in between.
  ravelo_test::LoopbackPort held(ravelo_test::LoopbackPort::kForListener);
  ASSERT_TRUE(held.ok()) << held.error();
  const uint32_t port = held.port();
  auto server = std::make_unique<LoopbackServer>(StandardHandlers(), 5000, port);
  ASSERT_TRUE(server->started()) << server->start_error();
  {
    // The server closes first, which leaves its end of the connection in
    // TIME_WAIT on the listening port.
    RawClient raw(port);
    raw.ReadChallenge();
    HXComEncodePacket early("echo");
    early.SetComplete();
    // A request before CONNECT makes the server close first, which puts its end in TIME_WAIT.
    raw.Send(early);
    EXPECT_TRUE(raw.ClosedWithoutReply());
    server->WaitForEnded(1);
  }
  server.reset();
  LoopbackServer again(StandardHandlers(), 5000, port);
  ASSERT_TRUE(again.started()) << again.start_error();
  HXComClient client("RaveloClient", "127.0.0.1", port, 5);
  EXPECT_EQ("again", Echo(client, "again"));
}

// --- The same server end fed from a poll loop's reads. ---

// A server from AcceptServer, fed the bytes the test reads from its socket in
// pieces of a set size, and its requests kept rather than answered.
class FedServer {
 public:
  // AcceptServer takes the next connection from the listener. SetFed makes the test the source of
  // the server's bytes, and the sink stores each complete request instead of answering it. The
  // destructor hands the server back to the listener.
  explicit FedServer(FnListener& listener) : listener_(listener) {
    server_ = listener.AcceptServer();
    server_->SetFed();
    server_->SetRequestSink([this](std::unique_ptr<HXComDecodePacket> request) {
      requests_.push_back(std::move(request));
    });
  }
  ~FedServer() { listener_.ReleaseClient(std::move(server_)); }

  HXComSingleServer& server() { return *server_; }
  std::vector<std::unique_ptr<HXComDecodePacket>>& requests() { return requests_; }

  // Reads |count| bytes the peer sent (blocking, bounded) and feeds them in
  // pieces of |piece|, running the machine after each; the pieces after
  // which a packet was handed on, counted from 1.
  std::vector<size_t> FeedFromSocket(size_t count, size_t piece) {
    // All count bytes are read first, each wait bounded by 5 seconds, so feeding does not depend
    // on how the network split them.
    std::vector<uint8_t> bytes(count);
    size_t done = 0;
    while (done < count) {
      pollfd entry = {server_->GetSocket(), POLLIN, 0};
      if (poll(&entry, 1, 5000) != 1) {
        ADD_FAILURE() << "the peer's bytes did not come";
        return {};
      }
      const ssize_t got = recv(server_->GetSocket(), bytes.data() + done, count - done, 0);
      if (got <= 0) {
        ADD_FAILURE() << "the peer closed";
        return {};
      }
      done += static_cast<size_t>(got);
    }
    std::vector<size_t> handed;
    size_t pieces = 0;
    for (size_t at = 0; at < count; at += piece) {
      server_->Feed(bytes.data() + at, std::min(piece, count - at));
      ++pieces;
      // One piece can complete more than one packet, so ProcessFed runs until it reports nothing
      // more, recording the piece number once per packet.
      while (server_->ProcessFed()) {
        handed.push_back(pieces);
      }
    }
    return handed;
  }

 private:
  FnListener& listener_;
  std::unique_ptr<HXComSingleServer> server_;
  std::vector<std::unique_ptr<HXComDecodePacket>> requests_;
};

// The size of a packet sent in clear, which is what RawClient puts on the wire.
size_t WireSize(const HXComEncodePacket& packet) {
  return packet.GetPacketData(false, nullptr).GetSize();
}

TEST(HXComServerTest, AFedServerTakesPacketsInAnyPiecesAndAnswersRequestsInTheirOrder) {
  ravelo_test::LoopbackPort held(ravelo_test::LoopbackPort::kForListener);
  ASSERT_TRUE(held.ok()) << held.error();
  FnListener listener(held.port(), 5000, StandardHandlers());
  listener.SetBindAddress("127.0.0.1");
  listener.Start();
  // Whole packets, byte by byte, a header split before its length, a header
  // whole and alone, and a header with one body byte.
  for (const size_t piece : {size_t{100000}, size_t{1}, size_t{5}, size_t{13}, size_t{14}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    RawClient raw(listener.GetListenPort());
    FedServer fed(listener);
    // Begin queues AUTHENTICATE and SendQueued writes it, so both must come before the raw client
    // reads the challenge.
    fed.server().Begin();
    ASSERT_TRUE(fed.server().SendQueued());

    HXComClientConnectPacket connect("RawClient", HXComDataSocket::Response(raw.ReadChallenge()),
                                     HXBlob());
    raw.Send(connect);
    const size_t connect_size = WireSize(connect);
    const std::vector<size_t> handshake = fed.FeedFromSocket(connect_size, piece);
    // The handshake is answered as it is fed, and only once it is whole.
    ASSERT_EQ(handshake, std::vector<size_t>{(connect_size + piece - 1) / piece});
    EXPECT_TRUE(fed.requests().empty());
    EXPECT_TRUE(fed.server().IsClientConnected());
    EXPECT_FALSE(fed.server().IsMidRequest());
    ASSERT_TRUE(fed.server().SendQueued());
    HXComDecodePacket ok(raw.ReadPacket());
    ok.DecodeResponseStatus();
    EXPECT_FALSE(ok.IsErrorResponse());

    // Two requests sent back to back: each is handed on by itself, in order.
    HXComEncodePacket first("echo");
    first.EncodeString("first", true);
    first.SetComplete();
    HXComEncodePacket second("echo");
    second.EncodeString("second", true);
    second.SetComplete();
    raw.Send(first);
    raw.Send(second);
    const std::vector<size_t> handed =
        fed.FeedFromSocket(WireSize(first) + WireSize(second), piece);
    ASSERT_EQ(2u, handed.size());
    ASSERT_EQ(2u, fed.requests().size());
    EXPECT_EQ(first.GetMessageId(), fed.requests()[0]->GetMessageId());
    EXPECT_EQ(second.GetMessageId(), fed.requests()[1]->GetMessageId());
    EXPECT_FALSE(fed.server().IsMidRequest());

    // Answered elsewhere, the replies go out in the requests' order.
    for (auto& request : fed.requests()) {
      // AnswerRequest runs the handler and returns the reply together with any failure. Queuing in
      // request order makes SendQueued write the replies in that order.
      HXComServer::Answer answer = fed.server().AnswerRequest(*request);
      EXPECT_FALSE(answer.failure);
      fed.server().QueueReply(answer.reply);
    }
    ASSERT_TRUE(fed.server().SendQueued());
    for (const char* expected : {"first", "second"}) {
      HXComDecodePacket reply(raw.ReadPacket());
      reply.DecodeResponseStatus();
      CString text;
      reply.DecodeString(&text);
      EXPECT_STREQ(expected, text.c_str());
    }
  }
}

TEST(HXComServerTest, AFedServerShowsAPartRequestAndAnswersAFailingHandlerWithItsError) {
  ravelo_test::LoopbackPort held(ravelo_test::LoopbackPort::kForListener);
  ASSERT_TRUE(held.ok()) << held.error();
  FnListener listener(held.port(), 5000, StandardHandlers());
  listener.SetBindAddress("127.0.0.1");
  listener.Start();
  RawClient raw(listener.GetListenPort());
  FedServer fed(listener);
  fed.server().Begin();
  ASSERT_TRUE(fed.server().SendQueued());
  HXComClientConnectPacket connect("RawClient", HXComDataSocket::Response(raw.ReadChallenge()),
                                   HXBlob());
  raw.Send(connect);
  ASSERT_EQ(1u, fed.FeedFromSocket(WireSize(connect), 100000).size());
  ASSERT_TRUE(fed.server().SendQueued());
  raw.ReadPacket();

  HXComEncodePacket request("fail");
  request.SetComplete();
  raw.Send(request);
  const size_t size = WireSize(request);
  EXPECT_FALSE(fed.server().IsMidRequest());
  // RequestStartMicros is -1 while no request is in progress.
  EXPECT_EQ(-1, fed.server().RequestStartMicros());
  // All but the last byte: in the middle of a request, nothing handed on.
  EXPECT_TRUE(fed.FeedFromSocket(size - 1, 100000).empty());
  EXPECT_TRUE(fed.server().IsMidRequest());
  // Once part of a request has arrived, the server is mid-request and records a start time.
  EXPECT_GE(fed.server().RequestStartMicros(), 0);
  EXPECT_EQ(1u, fed.FeedFromSocket(1, 1).size());
  EXPECT_FALSE(fed.server().IsMidRequest());
  ASSERT_EQ(1u, fed.requests().size());

  // The failure carries the handler's exception for the caller, and the reply is still an error
  // reply carrying its message.
  HXComServer::Answer answer = fed.server().AnswerRequest(*fed.requests()[0]);
  ASSERT_TRUE(answer.failure);
  EXPECT_THROW(std::rethrow_exception(answer.failure), HXException);
  fed.server().QueueReply(answer.reply);
  ASSERT_TRUE(fed.server().SendQueued());
  HXComDecodePacket reply(raw.ReadPacket());
  reply.DecodeResponseStatus();
  EXPECT_TRUE(reply.IsErrorResponse());
  EXPECT_STREQ("handler failed", reply.GetErrorReason().c_str());
}

}  // namespace
