#include "client/Comms/RVListener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "library/hx/HXException.h"
#include "library/hxcom/HXComClientConnectPacket.h"
#include "library/hxcom/HXComDataSocket.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "platform/base/log_limiter.h"
#include "platform/time/caller_deadline.h"
#include "platform/time/clock.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/support/loopback_port.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using comms_test::CaptureLog;
using comms_test::MapStore;

// Answers every verb with a success reply carrying its code and its name.
class RecordingHandler final : public RVVerbHandler {
 public:
  explicit RecordingHandler(const char* name) : name_(name) {}

  std::unique_ptr<HXComEncodePacket> HandleVerb(uint32_t verb,
                                                HXComDecodePacket& request) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.emplace_back(verb, request.GetVerbName().ToUtf8());
    }
    if (!failure_.empty()) {
      throw HXException(failure_.c_str());
    }
    if (!foreign_failure_.empty()) {
      throw std::runtime_error(foreign_failure_);
    }
    auto reply = std::make_unique<HXComServerSuccessPacket>(request);
    reply->EncodeInteger32(0);
    reply->EncodeUInteger32(verb);
    reply->EncodeString(name_);
    return reply;
  }

  std::vector<std::pair<uint32_t, std::string>> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void FailWith(const std::string& message) { failure_ = message; }
  // Fails with an exception from outside the HX family.
  void FailForeignWith(const std::string& message) { foreign_failure_ = message; }

 private:
  const char* name_;
  std::string failure_;
  std::string foreign_failure_;
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, std::string>> calls_;
};

struct VerbCode {
  const char* verb;
  uint32_t code;
};

constexpr VerbCode kVerbs[] = {
    {"cancelsession", kVerbCancelSession},
    {"changecontrol", kVerbChangeControl},
    {"changeduration", kVerbChangeDuration},
    {"enablecomputer", kVerbEnableComputer},
    {"newblockreservation", kVerbNewBlockReservation},
    {"deleteblockreservation", kVerbDeleteBlockReservation},
    {"queuereservation", kVerbQueueReservation},
    {"queuestate", kVerbQueueState},
    {"quotachanged", kVerbQuotaChanged},
    {"scheduledreservation", kVerbScheduledReservation},
    {"sendmessage", kVerbSendMessage},
    {"servercontact", kVerbServerContact},
    {"startup", kVerbStartup},
};

// A plain TCP connection from |source| to the listener; what the listener
// sends first, or "" when it closes without a word.
std::string FirstBytesFrom(const char* source, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)));
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)));
  timeval timeout{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  char buffer[64];
  const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
  close(fd);
  EXPECT_GE(count, 0) << "neither data nor a close within 3 seconds";
  return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
}

// The test's name server: every look-up passes through here, and waits while
// the gate is closed, as one would behind a name server that does not answer.
class LookupGate {
 public:
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Called by the resolver; returns once the gate is open.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  // Waits, at most 5 seconds, until |count| look-ups wait at the gate.
  bool WaitForWaiting(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ >= count; });
  }
  int Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

class RVListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { comms_test::InstallIdStringLoader(); }

  void TearDown() override {
    // A look-up still waiting would hold the listener's stop.
    lookup_gate_.Open();
    listener_.reset();
  }

  // What the test's name server answers for |host| from now on.
  void SetName(const std::string& host, std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(names_mutex_);
    names_[host] = std::move(addresses);
  }

  // Starts a listener on a free port (or on the "Client Port" already set)
  // and waits until it listens, unless |expect_listening| is false.
  void StartListener(bool expect_listening = true) {
    if (!store_.GetString("Client Port")) {
      ASSERT_TRUE(held_port_.ok()) << held_port_.error();
      port_ = held_port_.port();
      store_.Set("Client Port", std::to_string(port_));
    }
    info_ = std::make_unique<CRVServerInfo>(&store_);
    info_->SetTimeoutMillis(timeout_ms_);
    RVListener::Collaborators collaborators;
    collaborators.server_info = info_.get();
    collaborators.preferences = &store_;
    collaborators.verb_manager = &verbs_;
    collaborators.resolver = [this](const std::string& host) {
      ++lookups_;
      lookup_gate_.Pass();
      if (lookup_raises_) {
        throw std::runtime_error("no thread for the look-up");
      }
      {
        std::lock_guard<std::mutex> lock(names_mutex_);
        const auto found = names_.find(host);
        if (found != names_.end()) {
          return found->second;
        }
      }
      return RVSingleListener::ResolveIPv4(host);
    };
    collaborators.exit_process = [this](int status) { exit_status_ = status; };
    collaborators.bind_address = "127.0.0.1";
    collaborators.pause_after_failed_accept = pause_;
    collaborators.max_connections = max_connections_;
    listener_ = std::make_unique<RVListener>(collaborators);
    ASSERT_TRUE(listener_->Start());
    if (expect_listening) {
      ASSERT_TRUE(listener_->WaitUntilListening(5000)) << log_.Text();
    }
  }

  test_server::PushResult Push(const char* verb) {
    return test_server::Push("127.0.0.1", port_, verb, {}, 3000);
  }

  // Waits, briefly and boundedly, for a log line written by the listener
  // thread.
  bool WaitForLog(const std::string& part, size_t count = 1) {
    for (int i = 0; i < 300; ++i) {
      if (log_.Count(part) >= count) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Starts the listener and has one "cancelsession" pushed and handled.
  void ServeOnePush() {
    RecordingHandler handler("recording");
    RegisterForAllVerbs(&handler);
    ASSERT_NO_FATAL_FAILURE(StartListener());
    const test_server::PushResult result = Push("cancelsession");
    ASSERT_TRUE(result.replied) << result.ToText();
    EXPECT_FALSE(result.error_reply);
    EXPECT_EQ(1u, handler.Calls().size());
    listener_.reset();  // The handler goes; nothing may call it any more.
  }

  void RegisterForAllVerbs(RecordingHandler* handler) {
    for (const VerbCode& verb : kVerbs) {
      verbs_.RegisterHandler(verb.code, handler);
    }
  }

  CaptureLog log_;
  // The server time-out: each receive's, and each request's as a whole.
  int64_t timeout_ms_ = 3000;
  size_t max_connections_ = RVListener::kMaxConnections;
  // Empty: the listener's own pause.
  std::function<void(int64_t)> pause_;
  // Held for the whole test; the listener shares it through SO_REUSEADDR.
  ravelo_test::LoopbackPort held_port_{ravelo_test::LoopbackPort::kForListener};
  MapStore store_{{"Server Address", "127.0.0.1"}};
  // Set before the listener starts, or through SetName.
  std::map<std::string, std::vector<std::string>> names_;
  std::mutex names_mutex_;
  LookupGate lookup_gate_;
  std::atomic<bool> lookup_raises_{false};
  // A handler that outlives the listener, even when a test ends early.
  RecordingHandler recorded_{"recording"};
  std::atomic<int> lookups_{0};
  std::atomic<int> exit_status_{-1};
  RVVerbManager verbs_;
  uint16_t port_ = 0;
  std::unique_ptr<CRVServerInfo> info_;
  std::unique_ptr<RVListener> listener_;
};

TEST_F(RVListenerTest, AnswersEveryVerbThroughItsHandler) {
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  for (const VerbCode& verb : kVerbs) {
    SCOPED_TRACE(verb.verb);
    const test_server::PushResult result = Push(verb.verb);
    ASSERT_TRUE(result.replied) << result.ToText();
    EXPECT_FALSE(result.error_reply) << result.ToText();
    ASSERT_EQ(3u, result.fields.size()) << result.ToText();
    EXPECT_EQ(verb.code, static_cast<uint32_t>(result.fields[1].integer));
  }
  const std::vector<std::pair<uint32_t, std::string>> calls = handler.Calls();
  ASSERT_EQ(13u, calls.size());
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(kVerbs[i].code, calls[i].first);
    EXPECT_EQ(kVerbs[i].verb, calls[i].second);
  }
  // The server's name was resolved once, not per connection.
  EXPECT_EQ(1, lookups_.load());
  EXPECT_EQ(-1, exit_status_.load());
}

TEST_F(RVListenerTest, UnknownVerbGetsText60032AndKeepsTheServerAddress) {
  names_["ravelo.library.example"] = {"127.0.0.1"};
  store_.Set("Server Address", "ravelo.library.example");
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());

  const test_server::PushResult result = Push("CancelSession");
  ASSERT_TRUE(result.replied) << result.ToText();
  EXPECT_TRUE(result.error_reply);
  EXPECT_EQ("text 60032", result.text);
  EXPECT_TRUE(WaitForLog("Received an unknown verb: CancelSession")) << log_.Text();
  EXPECT_TRUE(handler.Calls().empty());
  EXPECT_STREQ("ravelo.library.example", info_->PeekHostAddress().c_str());
  EXPECT_FALSE(info_->HasHostChanged());
  EXPECT_TRUE(store_.Writes().empty());
}

TEST_F(RVListenerTest, UnregisteredVerbGetsText60032AndTheLogLine) {
  RecordingHandler handler("recording");
  verbs_.RegisterHandler(kVerbCancelSession, &handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  const test_server::PushResult result = Push("sendmessage");
  ASSERT_TRUE(result.replied) << result.ToText();
  EXPECT_TRUE(result.error_reply);
  EXPECT_EQ("text 60032", result.text);
  EXPECT_TRUE(WaitForLog("No handler for verb: sendmessage")) << log_.Text();
  EXPECT_TRUE(handler.Calls().empty());
  // The connection stayed up for the verb: the next one on a new
  // connection is served as usual.
  EXPECT_FALSE(Push("cancelsession").error_reply);
}

TEST_F(RVListenerTest, SecondRegistrationTakesOver) {
  RecordingHandler first("first");
  RecordingHandler second("second");
  verbs_.RegisterHandler(kVerbChangeControl, &first);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  verbs_.RegisterHandler(kVerbChangeControl, &second);
  const test_server::PushResult result = Push("changecontrol");
  ASSERT_EQ(3u, result.fields.size()) << result.ToText();
  EXPECT_EQ("second", result.fields[2].text);
  EXPECT_TRUE(first.Calls().empty());
}

TEST_F(RVListenerTest, RefusesAPeerThatIsNotTheServerBeforeAnyHandshake) {
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  // The server (127.0.0.1) gets the challenge at once...
  EXPECT_FALSE(FirstBytesFrom("127.0.0.1", port_).empty());
  // ...another address is closed without a word.
  EXPECT_EQ("", FirstBytesFrom("127.0.0.2", port_));
  EXPECT_TRUE(WaitForLog("Refused a connection from 127.0.0.2")) << log_.Text();
  // And the listener goes on serving the server.
  EXPECT_FALSE(Push("servercontact").error_reply);
  EXPECT_EQ(1u, handler.Calls().size());
}

TEST_F(RVListenerTest, TenThousandRefusedConnectionsAddAFewLinesAndThenACount) {
  platform::ScopedManualClock clock;
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  constexpr int kPeers = 10000;
  for (int i = 0; i < kPeers; ++i) {
    ASSERT_EQ("", FirstBytesFrom("127.0.0.2", port_)) << i;
  }
  // The listener serves one peer at a time: once the server is served, every
  // refusal before it has been logged or counted.
  EXPECT_FALSE(Push("servercontact").error_reply);
  const size_t limit = platform::LogLineLimiter::kDefaultLinesPerWindow;
  EXPECT_EQ(log_.Count("Refused a connection from 127.0.0.2"), limit) << log_.Text();

  clock->Advance(platform::LogLineLimiter::kDefaultWindowMicros);
  EXPECT_EQ("", FirstBytesFrom("127.0.0.2", port_));
  EXPECT_TRUE(WaitForLog("Refused " + std::to_string(kPeers - limit) + " more connections"))
      << log_.Text();
  EXPECT_TRUE(WaitForLog("Refused a connection from 127.0.0.2", limit + 1));
  EXPECT_EQ(1u, handler.Calls().size());
}

TEST_F(RVListenerTest, PushFromAnUnlistedAddressIsRefused) {
  // The edge case of a push from another host: refused unless listed.
  store_.Set("Server Address", "127.0.0.2");
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  const test_server::PushResult result = Push("cancelsession");
  EXPECT_FALSE(result.replied) << result.ToText();
  EXPECT_TRUE(handler.Calls().empty());
  EXPECT_STREQ("127.0.0.2", info_->PeekHostAddress().c_str());
  EXPECT_TRUE(WaitForLog("Refused a connection from 127.0.0.1")) << log_.Text();
}

TEST_F(RVListenerTest, PushFromAListedAddressIsServedAndAdopted) {
  store_.Set("Server Address", "127.0.0.2");
  store_.Set("Server Push Addresses", "10.9.9.9 127.0.0.1");
  ASSERT_NO_FATAL_FAILURE(ServeOnePush());
  EXPECT_STREQ("127.0.0.1", info_->PeekHostAddress().c_str());
  EXPECT_TRUE(info_->HasHostChanged());
  EXPECT_EQ("127.0.0.1", store_.GetString("Server Address"));
}

// The name already leads to the peer: adopting its dotted address would lose
// the name, and with it the way to a server that moves.
TEST_F(RVListenerTest, PushFromTheNamesOwnAddressLeavesTheServerAddressAsTheName) {
  store_.Set("Server Address", "ravelo.library.example");
  names_["ravelo.library.example"] = {"127.0.0.1"};
  ASSERT_NO_FATAL_FAILURE(ServeOnePush());
  EXPECT_STREQ("ravelo.library.example", info_->PeekHostAddress().c_str());
  EXPECT_FALSE(info_->HasHostChanged());
  EXPECT_TRUE(store_.Writes().empty());
  EXPECT_EQ("ravelo.library.example", store_.GetString("Server Address"));
}

TEST_F(RVListenerTest, ServesTheNextPeerAfterOneCloses) {
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  ASSERT_FALSE(Push("queuestate").error_reply);
  EXPECT_TRUE(WaitForLog("Server closed the connection.")) << log_.Text();
  ASSERT_FALSE(Push("queuestate").error_reply);
  EXPECT_TRUE(WaitForLog("Server closed the connection.", 2)) << log_.Text();
  EXPECT_EQ(2u, handler.Calls().size());
  // A push closed after its reply is the normal end of one: no error.
  EXPECT_FALSE(log_.Contains("Connection closed")) << log_.Text();
  EXPECT_FALSE(log_.Contains("Failed to accept server connection")) << log_.Text();
}

// A connection from the server's address that sends nothing; closed when
// the object goes.
class SilentPeer {
 public:
  explicit SilentPeer(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
  }
  ~SilentPeer() { close(fd_); }
  int fd() const { return fd_; }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(RVListenerTest, SilentPeersDoNotHoldBackAPushFromTheServer) {
  // Each silent peer would hold a lone connection for the whole time-out.
  timeout_ms_ = 60000;
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  std::vector<std::unique_ptr<SilentPeer>> silent;
  for (size_t i = 0; i + 1 < RVListener::kMaxConnections; ++i) {
    silent.push_back(std::make_unique<SilentPeer>(port_));
    ASSERT_TRUE(silent.back()->connected());
  }
  // Accepted, and waiting for their handshakes, before the push connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const test_server::PushResult result = Push("cancelsession");
  ASSERT_TRUE(result.replied) << result.ToText();
  EXPECT_FALSE(result.error_reply);
  EXPECT_EQ(1u, handler.Calls().size());
}

// Holds each call until released, and counts how many run at once.
class BlockingHandler final : public RVVerbHandler {
 public:
  std::unique_ptr<HXComEncodePacket> HandleVerb(uint32_t verb,
                                                HXComDecodePacket& request) override {
    std::unique_lock<std::mutex> lock(mutex_);
    deadlines_.push_back(platform::CurrentCallerDeadline());
    started_at_.push_back(platform::GetClock().MonotonicMicros());
    ++running_;
    ++calls_;
    most_at_once_ = std::max(most_at_once_, running_);
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
    --running_;
    auto reply = std::make_unique<HXComServerSuccessPacket>(request);
    reply->EncodeInteger32(0);
    reply->EncodeUInteger32(verb);
    return reply;
  }
  // Waits, at most 5 seconds, until |count| calls have begun.
  bool WaitForCalls(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_ >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int MostAtOnce() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_at_once_;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Each call's caller deadline, and the clock's reading as it began.
  std::vector<int64_t> Deadlines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deadlines_;
  }
  std::vector<int64_t> StartedAt() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int calls_ = 0;
  int most_at_once_ = 0;
  bool released_ = false;
  std::vector<int64_t> deadlines_;
  std::vector<int64_t> started_at_;
};

TEST_F(RVListenerTest, PushesOnSeveralConnectionsAreHandledOneAtATime) {
  BlockingHandler handler;
  for (const VerbCode& verb : kVerbs) {
    verbs_.RegisterHandler(verb.code, &handler);
  }
  ASSERT_NO_FATAL_FAILURE(StartListener());
  std::vector<std::thread> pushes;
  std::atomic<int> replied{0};
  for (int i = 0; i < 3; ++i) {
    pushes.emplace_back([&] {
      if (Push("changeduration").replied) {
        ++replied;
      }
    });
  }
  ASSERT_TRUE(handler.WaitForCalls(1));
  // The others have had time to be read and to reach the handler.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  handler.Release();
  for (std::thread& push : pushes) {
    push.join();
  }
  EXPECT_EQ(replied.load(), 3);
  EXPECT_EQ(handler.MostAtOnce(), 1);
}

// Waits, at most 5 seconds of real time, until |done| holds.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// True when the listener closes |fd| within 5 seconds of real time (what it
// sent before is read and dropped).
bool ClosedByListener(int fd) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) {
      return false;
    }
    char buffer[4096];
    const ssize_t count = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (count <= 0) {
      return true;
    }
  }
}

// True when |fd| is still open at the listener's end: nothing closed it.
bool StillOpen(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (count == 0) {
      return false;
    }
    if (count < 0) {
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }
}

// A connection from the server's address that speaks the protocol by hand,
// in clear, so that a test can stop anywhere in an exchange.
class HandClient {
 public:
  explicit HandClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  }
  ~HandClient() { close(fd_); }
  HandClient(const HandClient&) = delete;
  HandClient& operator=(const HandClient&) = delete;

  int fd() const { return fd_; }
  bool connected() const { return connected_; }

  // The challenge of the listener's AUTHENTICATE; -1 when none came.
  int32_t ReadChallenge() {
    HXBlob packet = ReadPacket();
    if (packet.GetSize() == 0) {
      return -1;
    }
    HXComDecodePacket auth(packet);
    int32_t challenge = -1;
    auth.DecodeInteger32(&challenge);
    return challenge;
  }
  // The CONNECT that answers |challenge|, in clear.
  static HXBlob ConnectBytes(int32_t challenge) {
    HXComClientConnectPacket connect("HandClient", HXComDataSocket::Response(challenge), HXBlob());
    return connect.GetPacketData(false, nullptr);
  }
  // The handshake; true when the listener accepted it.
  bool Handshake() {
    const int32_t challenge = ReadChallenge();
    if (challenge < 0 || !SendBytes(ConnectBytes(challenge), 0, SIZE_MAX)) {
      return false;
    }
    HXBlob packet = ReadPacket();
    if (packet.GetSize() == 0) {
      return false;
    }
    HXComDecodePacket reply(packet);
    reply.DecodeResponseStatus();
    return !reply.IsErrorResponse();
  }
  // Bytes [from, to) of |bytes|.
  bool SendBytes(const HXBlob& bytes, size_t from, size_t to) {
    to = std::min<size_t>(to, bytes.GetSize());
    return send(fd_, bytes.GetData() + from, to - from, MSG_NOSIGNAL) ==
           static_cast<ssize_t>(to - from);
  }
  // One whole packet; empty when the listener closed first.
  HXBlob ReadPacket() {
    uint8_t header[13];
    if (!ReadAll(header, sizeof(header))) {
      return HXBlob();
    }
    const uint32_t length =
        header[5] | (header[6] << 8) | (header[7] << 16) | (static_cast<uint32_t>(header[8]) << 24);
    if (length < 13 || length > 65536) {
      return HXBlob();
    }
    std::vector<uint8_t> bytes(header, header + 13);
    bytes.resize(length);
    if (!ReadAll(bytes.data() + 13, length - 13)) {
      return HXBlob();
    }
    return HXBlob(bytes.data(), length);
  }

 private:
  bool ReadAll(uint8_t* out, size_t length) {
    for (size_t done = 0; done < length;) {
      const ssize_t count = recv(fd_, out + done, length - done, 0);
      if (count <= 0) {
        return false;
      }
      done += static_cast<size_t>(count);
    }
    return true;
  }

  int fd_;
  bool connected_ = false;
};

HXBlob RequestBytes(const char* verb, uint32_t* message_id) {
  HXComEncodePacket request(verb);
  request.SetComplete();
  *message_id = request.GetMessageId();
  return request.GetPacketData(false, nullptr);
}

TEST_F(RVListenerTest, SilentConnectionsFromTheServersAddressDoNotHoldBackAPush) {
  // Virtual time stands still: no silent connection ever reaches its
  // deadline, so each stays open for as long as the push takes.
  platform::ScopedManualClock clock;
  timeout_ms_ = 30000;
  for (const size_t silent_count : {size_t{4}, size_t{16}}) {
    SCOPED_TRACE(std::to_string(silent_count) + " silent connections");
    RecordingHandler handler("recording");
    RegisterForAllVerbs(&handler);
    ASSERT_NO_FATAL_FAILURE(StartListener());
    std::vector<std::unique_ptr<SilentPeer>> silent;
    for (size_t i = 0; i < silent_count; ++i) {
      silent.push_back(std::make_unique<SilentPeer>(port_));
      ASSERT_TRUE(silent.back()->connected());
    }
    // Accepted, and waiting for their handshakes, before the push connects.
    ASSERT_TRUE(WaitUntil([&] { return listener_->OpenConnectionCount() == silent_count; }));
    const test_server::PushResult result = Push("cancelsession");
    ASSERT_TRUE(result.replied) << result.ToText();
    EXPECT_FALSE(result.error_reply);
    EXPECT_EQ(1u, handler.Calls().size());
    // Served beside them: every silent connection is still open.
    EXPECT_TRUE(WaitUntil([&] { return listener_->OpenConnectionCount() == silent_count; }));
    listener_.reset();
  }
}

TEST_F(RVListenerTest, AHalfSentHandshakeIsClosedAtItsDeadlineAndTheOthersGoOn) {
  platform::ScopedManualClock clock;
  timeout_ms_ = 30000;
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  HandClient half(port_);
  const int32_t challenge = half.ReadChallenge();
  ASSERT_GE(challenge, 0);
  const HXBlob connect = HandClient::ConnectBytes(challenge);
  ASSERT_TRUE(half.SendBytes(connect, 0, connect.GetSize() / 2));
  // A second connection, a third of the time-out later, with its handshake
  // half sent too.
  clock->Advance(10 * 1000 * 1000);
  HandClient later(port_);
  const int32_t later_challenge = later.ReadChallenge();
  ASSERT_GE(later_challenge, 0);
  const HXBlob later_connect = HandClient::ConnectBytes(later_challenge);
  ASSERT_TRUE(later.SendBytes(later_connect, 0, 20));

  // The first one's time-out runs out: it alone is closed.
  clock->Advance(20 * 1000 * 1000);
  EXPECT_TRUE(ClosedByListener(half.fd())) << log_.Text();
  EXPECT_TRUE(WaitForLog("Failed to accept server connection: Timed out waiting for the client."))
      << log_.Text();
  ASSERT_TRUE(WaitUntil([&] { return listener_->OpenConnectionCount() == 1; }));
  EXPECT_TRUE(StillOpen(later.fd()));
  // The other finishes its handshake in time and pushes; so does the server.
  ASSERT_TRUE(later.SendBytes(later_connect, 20, SIZE_MAX));
  HXComDecodePacket accepted(later.ReadPacket());
  accepted.DecodeResponseStatus();
  EXPECT_FALSE(accepted.IsErrorResponse());
  EXPECT_FALSE(Push("cancelsession").error_reply);
  EXPECT_EQ(1u, handler.Calls().size());
  listener_.reset();
}

TEST_F(RVListenerTest, AFullListenerClosesTheConnectionIdleLongestAndNeverOneInARequest) {
  platform::ScopedManualClock clock;
  timeout_ms_ = 30000;
  max_connections_ = 3;
  BlockingHandler handler;
  for (const VerbCode& verb : kVerbs) {
    verbs_.RegisterHandler(verb.code, &handler);
  }
  ASSERT_NO_FATAL_FAILURE(StartListener());
  // The oldest connection is in the middle of a request: its handler holds.
  test_server::PushResult held;
  std::thread push([&] { held = Push("changeduration"); });
  ASSERT_TRUE(handler.WaitForCalls(1));
  // Two that have said nothing, one after the other.
  SilentPeer first(port_);
  ASSERT_TRUE(WaitUntil([&] { return listener_->OpenConnectionCount() == 2; }));
  clock->Advance(1000 * 1000);
  SilentPeer second(port_);
  ASSERT_TRUE(WaitUntil([&] { return listener_->OpenConnectionCount() == 3; }));
  clock->Advance(1000 * 1000);

  // Full: each newcomer takes the place of the one idle longest.
  HandClient third(port_);
  EXPECT_GE(third.ReadChallenge(), 0);
  EXPECT_TRUE(ClosedByListener(first.fd()));
  EXPECT_TRUE(StillOpen(second.fd()));
  HandClient fourth(port_);
  EXPECT_GE(fourth.ReadChallenge(), 0);
  EXPECT_TRUE(ClosedByListener(second.fd()));
  EXPECT_TRUE(StillOpen(third.fd()));
  EXPECT_EQ(3u, listener_->OpenConnectionCount());
  EXPECT_TRUE(WaitForLog("closed the one idle longest")) << log_.Text();

  // The push in its request was never closed: its reply comes, on the
  // connection that brought it (a client sends a request again on a new
  // connection when its first is closed, and the handler would run twice).
  handler.Release();
  push.join();
  EXPECT_TRUE(held.replied) << held.ToText();
  EXPECT_FALSE(held.error_reply);
  EXPECT_EQ(1, handler.Calls());
  listener_.reset();
}

TEST_F(RVListenerTest, APushThatCannotStartBeforeTheServersTimeOutIsAnsweredWithAnError) {
  // The server gives up after 30 s; a push must start within 25 s of its
  // arrival, counting its wait behind the others.
  EXPECT_EQ(25000, RVListener::PushStartWindowMs(30000));
  struct Case {
    int64_t waited_micros;
    bool handled;
  };
  const Case cases[] = {{24 * 1000 * 1000, true}, {25 * 1000 * 1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.waited_micros) + " us behind the push before it");
    platform::ScopedManualClock clock;
    timeout_ms_ = 30000;
    BlockingHandler handler;
    for (const VerbCode& verb : kVerbs) {
      verbs_.RegisterHandler(verb.code, &handler);
    }
    ASSERT_NO_FATAL_FAILURE(StartListener());
    test_server::PushResult first;
    test_server::PushResult second;
    std::thread first_push([&] { first = Push("changeduration"); });
    ASSERT_TRUE(handler.WaitForCalls(1));
    std::thread second_push([&] { second = Push("cancelsession"); });
    ASSERT_TRUE(WaitUntil([&] { return listener_->QueuedPushCount() == 2; }));
    clock->Advance(c.waited_micros);
    handler.Release();
    first_push.join();
    second_push.join();
    EXPECT_FALSE(first.error_reply) << first.ToText();
    ASSERT_TRUE(second.replied) << second.ToText();
    EXPECT_EQ(!c.handled, second.error_reply) << second.ToText();
    if (!c.handled) {
      EXPECT_EQ("text 60033", second.text);
      EXPECT_TRUE(WaitForLog("could not start before the server's time-out")) << log_.Text();
    }
    EXPECT_EQ(c.handled ? 2 : 1, handler.Calls());
    // The handler runs within the push's own deadline, which the engine's
    // queue keeps to.
    ASSERT_FALSE(handler.Deadlines().empty());
    EXPECT_EQ(handler.Deadlines()[0], handler.StartedAt()[0] + 25 * 1000 * 1000);
    listener_.reset();
  }
}

TEST_F(RVListenerTest, RequestsSentTogetherOnOneConnectionAreAnsweredInTheirOrder) {
  BlockingHandler handler;
  for (const VerbCode& verb : kVerbs) {
    verbs_.RegisterHandler(verb.code, &handler);
  }
  ASSERT_NO_FATAL_FAILURE(StartListener());
  HandClient client(port_);
  ASSERT_TRUE(client.Handshake());
  uint32_t ids[3] = {};
  const HXBlob requests[] = {RequestBytes("changeduration", &ids[0]),
                             RequestBytes("cancelsession", &ids[1]),
                             RequestBytes("queuestate", &ids[2])};
  for (const HXBlob& request : requests) {
    ASSERT_TRUE(client.SendBytes(request, 0, SIZE_MAX));
  }
  // A push on another connection goes on meanwhile.
  ASSERT_TRUE(handler.WaitForCalls(1));
  handler.Release();
  EXPECT_FALSE(Push("servercontact").error_reply);
  for (const uint32_t id : ids) {
    HXBlob packet = client.ReadPacket();
    ASSERT_NE(0u, packet.GetSize());
    HXComDecodePacket reply(packet);
    EXPECT_EQ(id, reply.GetMessageId());
  }
  EXPECT_EQ(4, handler.Calls());
}

// A connection from the server's address that sends |chunk| every |every_ms|
// for at most |limit_ms|. True when the listener closed it first.
bool ClosedWhileSending(uint16_t port, const std::string& chunk, int every_ms, int limit_ms) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    close(fd);
    return false;
  }
  bool closed = false;
  for (int spent = 0; spent < limit_ms && !closed; spent += every_ms) {
    if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) {
      closed = true;
      break;
    }
    // Drain the challenge; a close or a reset shows here.
    pollfd ready{fd, POLLIN, 0};
    while (!closed && poll(&ready, 1, every_ms) > 0) {
      char buffer[4096];
      closed = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) <= 0;
      ready.revents = 0;
      if (!closed) {
        break;
      }
    }
  }
  close(fd);
  return closed;
}

TEST_F(RVListenerTest, ATricklingPeerIsCutAtTheRequestDeadlineAndTheServerIsServedThen) {
  // Each byte comes well within the receive time-out, so only the deadline
  // of the request as a whole can end the connection.
  timeout_ms_ = 400;
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  EXPECT_TRUE(ClosedWhileSending(port_, "x", 40, 20000)) << log_.Text();
  EXPECT_TRUE(WaitForLog("Timed out waiting for the client.")) << log_.Text();
  const test_server::PushResult result = Push("cancelsession");
  ASSERT_TRUE(result.replied) << result.ToText();
  EXPECT_FALSE(result.error_reply);
  EXPECT_EQ(1u, handler.Calls().size());
}

TEST_F(RVListenerTest, APeerSendingNoPacketIsCutAfterABoundedCountOfBytes) {
  // A deadline far away: only the count of skipped bytes can end it soon.
  timeout_ms_ = 60000;
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  const std::string garbage(16 * 1024, 'x');
  EXPECT_TRUE(ClosedWhileSending(port_, garbage, 10, 20000)) << log_.Text();
  EXPECT_TRUE(WaitForLog("Too many bytes without a packet header")) << log_.Text();
  EXPECT_FALSE(Push("cancelsession").error_reply);
  EXPECT_EQ(1u, handler.Calls().size());
}

TEST_F(RVListenerTest, HandlerFailureBecomesAnErrorReplyAndTheNextPeerIsServed) {
  RecordingHandler handler("recording");
  handler.FailWith("The session is busy.");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  const test_server::PushResult result = Push("changeduration");
  ASSERT_TRUE(result.replied) << result.ToText();
  EXPECT_TRUE(result.error_reply);
  EXPECT_EQ("The session is busy.", result.text);
  EXPECT_TRUE(WaitForLog("Failed to accept server connection: The session is busy."))
      << log_.Text();
  handler.FailWith("");
  EXPECT_FALSE(Push("changeduration").error_reply);
}

TEST_F(RVListenerTest, AForeignHandlerFailureEndsTheConnectionAndNotTheThread) {
  RecordingHandler handler("recording");
  handler.FailForeignWith("out of luck");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  const test_server::PushResult result = Push("changeduration");
  ASSERT_TRUE(result.replied) << result.ToText();
  EXPECT_TRUE(result.error_reply);
  EXPECT_TRUE(WaitForLog("Failed to serve server connection: out of luck")) << log_.Text();
  handler.FailForeignWith("");
  const test_server::PushResult next = Push("changeduration");
  ASSERT_TRUE(next.replied) << next.ToText();
  EXPECT_FALSE(next.error_reply);
}

TEST_F(RVListenerTest, ClientPortAbove16BitsListensOnItsLowBits) {
  ASSERT_TRUE(held_port_.ok()) << held_port_.error();
  port_ = held_port_.port();
  store_.Set("Client Port", std::to_string(port_ + 65536));
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  EXPECT_FALSE(Push("startup").error_reply);
}

TEST_F(RVListenerTest, PortThatIsNotANumberEndsTheProcessWithStatus1) {
  store_.Set("Client Port", "abc");
  ASSERT_NO_FATAL_FAILURE(StartListener(false));
  EXPECT_FALSE(listener_->WaitUntilListening(5000));
  listener_->WaitForExit();
  EXPECT_EQ(1, exit_status_.load());
  EXPECT_TRUE(log_.Contains("Failed to listen for server connections: The client port is 0."))
      << log_.Text();
}

TEST_F(RVListenerTest, PortInUseEndsTheProcessWithStatus1) {
  test_server::Scenario scenario;
  test_server::TestServer holder(scenario);
  std::string error;
  ASSERT_TRUE(holder.Start(0, &error)) << error;
  port_ = holder.GetPort();
  store_.Set("Client Port", std::to_string(port_));
  ASSERT_NO_FATAL_FAILURE(StartListener(false));
  EXPECT_FALSE(listener_->WaitUntilListening(5000));
  listener_->WaitForExit();
  EXPECT_EQ(1, exit_status_.load());
  EXPECT_TRUE(log_.Contains("Failed to listen for server connections: ")) << log_.Text();
}

TEST_F(RVListenerTest, ClientPortSetting) {
  const std::pair<const char*, int32_t> cases[] = {
      {nullptr, 28202}, {"2600", 2600}, {"8080x", 8080}, {"abc", 0}, {"", 0},
  };
  for (const auto& [text, expected] : cases) {
    MapStore store;
    if (text != nullptr) {
      store.Set("Client Port", text);
    }
    CRVServerInfo info(&store);
    RVListener::Collaborators collaborators;
    collaborators.server_info = &info;
    collaborators.preferences = &store;
    collaborators.verb_manager = &verbs_;
    RVListener listener(collaborators);
    EXPECT_EQ(expected, listener.GetClientPort()) << (text != nullptr ? text : "(absent)");
  }
}

TEST_F(RVListenerTest, StopEndsTheThreadWhileItWaitsForAPeer) {
  ASSERT_NO_FATAL_FAILURE(StartListener());
  listener_->Stop();
  listener_->WaitForExit();
  EXPECT_EQ(-1, exit_status_.load());
  EXPECT_FALSE(log_.Contains("Failed to accept server connection"));
}

// The socket on |port| that accepts connections (the listener's), or -1.
int AcceptingSocketOn(uint16_t port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int accepting = 0;
    socklen_t length = sizeof(accepting);
    sockaddr_in address{};
    socklen_t address_length = sizeof(address);
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting != 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

TEST_F(RVListenerTest, AnAcceptThatKeepsFailingBacksOffInsteadOfSpinning) {
  // Each pause is counted; the fourth lets the socket listen again.
  std::mutex mutex;
  std::vector<int64_t> pauses;
  int accepting = -1;
  pause_ = [&](int64_t millis) {
    std::lock_guard<std::mutex> lock(mutex);
    pauses.push_back(millis);
    if (pauses.size() == 4) {
      listen(accepting, SOMAXCONN);
    }
  };
  ASSERT_NO_FATAL_FAILURE(StartListener());
  {
    std::lock_guard<std::mutex> lock(mutex);
    accepting = AcceptingSocketOn(port_);
  }
  ASSERT_GE(accepting, 0);
  // The socket stops listening behind the listener's back: every accept
  // fails at once (EINVAL), as one would while descriptors are out.
  ASSERT_EQ(shutdown(accepting, SHUT_RD), 0);

  bool paused = false;
  for (int i = 0; i < 500 && !paused; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(mutex);
    paused = pauses.size() >= 4;
  }
  ASSERT_TRUE(paused) << log_.Text();
  EXPECT_TRUE(WaitForLog("Failed to accept server connection", 4)) << log_.Text();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(pauses, (std::vector<int64_t>{50, 100, 200, 400}));
  }
  // Listening again: a push goes through, and no pause follows it.
  RecordingHandler handler("recording");
  RegisterForAllVerbs(&handler);
  EXPECT_FALSE(Push("cancelsession").error_reply);
  EXPECT_EQ(handler.Calls().size(), 1u);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(pauses.size(), 4u);
}

// A connection from |source| that connects at once and reads what the
// listener sends first when asked; closed when the object goes.
class PeerFrom {
 public:
  PeerFrom(const char* source, uint16_t port)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = bound_ && connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
  }
  ~PeerFrom() { close(fd_); }
  PeerFrom(const PeerFrom&) = delete;
  PeerFrom& operator=(const PeerFrom&) = delete;
  bool connected() const { return connected_; }

  // What the listener sends first, "" when it closes without a word, or
  // "(nothing)" when neither comes within 3 seconds.
  std::string FirstBytes() {
    timeval timeout{3, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[64];
    const ssize_t count = recv(fd_, buffer, sizeof(buffer), 0);
    if (count < 0) {
      return "(nothing)";
    }
    return std::string(buffer, static_cast<size_t>(count));
  }

 private:
  int fd_;
  bool bound_ = false;
  bool connected_ = false;
};

struct HeldPeerCase {
  const char* name;
  // What the server's name resolves to once the hung look-up returns.
  std::vector<std::string> answer;
  bool allowed;
};

void PrintTo(const HeldPeerCase& c, std::ostream* out) {
  *out << c.name;
}

class RVListenerLookupTest : public RVListenerTest,
                             public ::testing::WithParamInterface<HeldPeerCase> {};

// A look-up that hangs (a name server that does not answer) holds only the
// peers that wait for it: the server, already known, is served meanwhile, and
// every stranger that comes during the look-up waits for that one look-up and
// is judged by its answer.
TEST_P(RVListenerLookupTest, AStrangerWaitsForTheLookUpWhileTheServerIsServed) {
  constexpr size_t kStrangers = 5;
  platform::ScopedManualClock clock;
  SetName("ravelo.library.example", {"127.0.0.1"});
  store_.Set("Server Address", "ravelo.library.example");
  RegisterForAllVerbs(&recorded_);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  ASSERT_FALSE(Push("cancelsession").error_reply);
  ASSERT_EQ(1, lookups_.load());
  ASSERT_TRUE(WaitUntil([&] { return listener_->OpenConnectionCount() == 0; }));

  // Due again for a stranger: the last look-up is 10 seconds old.
  lookup_gate_.Close();
  clock->Advance(RVSingleListener::kResolveAgainAfterMicros);
  std::vector<std::unique_ptr<PeerFrom>> strangers;
  strangers.push_back(std::make_unique<PeerFrom>("127.0.0.2", port_));
  ASSERT_TRUE(strangers.back()->connected());
  ASSERT_TRUE(lookup_gate_.WaitForWaiting(1)) << log_.Text();

  const test_server::PushResult result = Push("servercontact");
  ASSERT_TRUE(result.replied) << result.ToText();
  EXPECT_FALSE(result.error_reply);
  EXPECT_EQ(2u, recorded_.Calls().size());

  while (strangers.size() < kStrangers) {
    strangers.push_back(std::make_unique<PeerFrom>("127.0.0.2", port_));
    ASSERT_TRUE(strangers.back()->connected());
  }
  // Every stranger is held, counted among the open connections, and waits
  // for the look-up in flight: none starts one of its own.
  ASSERT_TRUE(WaitUntil([&] { return listener_->OpenConnectionCount() == kStrangers; }))
      << listener_->OpenConnectionCount();
  EXPECT_EQ(2, lookups_.load());
  EXPECT_EQ(1, lookup_gate_.Waiting());
  EXPECT_FALSE(log_.Contains("Refused a connection")) << log_.Text();

  SetName("ravelo.library.example", GetParam().answer);
  lookup_gate_.Open();
  for (const std::unique_ptr<PeerFrom>& stranger : strangers) {
    const std::string first = stranger->FirstBytes();
    if (GetParam().allowed) {
      EXPECT_NE("", first) << "an allowed peer gets the handshake's challenge";
      EXPECT_NE("(nothing)", first);
    } else {
      EXPECT_EQ("", first) << "a refused peer is closed without a word";
    }
  }
  if (GetParam().allowed) {
    EXPECT_FALSE(log_.Contains("Refused a connection")) << log_.Text();
  } else {
    EXPECT_TRUE(WaitForLog("Refused a connection from 127.0.0.2", kStrangers)) << log_.Text();
  }
  EXPECT_EQ(2, lookups_.load());
  EXPECT_EQ(2u, recorded_.Calls().size());
}

INSTANTIATE_TEST_SUITE_P(
    Answers,
    RVListenerLookupTest,
    ::testing::Values(HeldPeerCase{"StillElsewhere", {"127.0.0.1"}, false},
                      HeldPeerCase{"MovedThere", {"127.0.0.1", "127.0.0.2"}, true},
                      HeldPeerCase{"DoesNotResolve", {}, false}),
    [](const ::testing::TestParamInfo<HeldPeerCase>& info) { return info.param.name; });

// The push address adopted by a push changes the host; the next push from it
// needs no look-up, neither at its accept nor in its handler.
TEST_F(RVListenerTest, APushFromTheAdoptedPushAddressWaitsForNoLookUp) {
  store_.Set("Server Address", "127.0.0.2");
  store_.Set("Server Push Addresses", "127.0.0.1");
  RegisterForAllVerbs(&recorded_);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  ASSERT_FALSE(Push("cancelsession").error_reply);
  ASSERT_STREQ("127.0.0.1", info_->PeekHostAddress().c_str());
  const int lookups = lookups_.load();

  lookup_gate_.Close();
  const test_server::PushResult result = Push("servercontact");
  ASSERT_TRUE(result.replied) << result.ToText();
  EXPECT_FALSE(result.error_reply);
  EXPECT_EQ(2u, recorded_.Calls().size());
  EXPECT_EQ(lookups, lookups_.load());
  EXPECT_EQ(0, lookup_gate_.Waiting());
}

// Stopping while a look-up hangs waits for it and leaves no thread behind:
// a look-up thread not joined would end the process.
TEST_F(RVListenerTest, StopsWhileALookUpHangs) {
  // The peer is refused by the answer, so that it is closed without a word
  // whether the answer or the stop comes first.
  SetName("ravelo.library.example", {"127.0.0.3"});
  store_.Set("Server Address", "ravelo.library.example");
  ASSERT_NO_FATAL_FAILURE(StartListener());
  lookup_gate_.Close();
  PeerFrom peer("127.0.0.1", port_);
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(lookup_gate_.WaitForWaiting(1));
  EXPECT_EQ(1u, listener_->OpenConnectionCount());
  std::thread stopper([this] { listener_.reset(); });
  lookup_gate_.Open();
  stopper.join();
  EXPECT_EQ(nullptr, listener_);
  EXPECT_EQ("", peer.FirstBytes());
}

// A resolver that raises fails its look-up, never the process: the peer
// waiting for it is judged by what is known (nothing yet) and refused.
TEST_F(RVListenerTest, ALookUpThatRaisesRefusesThePeerAndTheListenerGoesOn) {
  platform::ScopedManualClock clock;
  store_.Set("Server Address", "ravelo.library.example");
  lookup_raises_ = true;
  RegisterForAllVerbs(&recorded_);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  EXPECT_FALSE(Push("cancelsession").replied);
  EXPECT_TRUE(WaitForLog("Looking up the server's addresses failed: no thread for the look-up"))
      << log_.Text();
  EXPECT_TRUE(WaitForLog("Refused a connection from 127.0.0.1")) << log_.Text();
  EXPECT_TRUE(recorded_.Calls().empty());

  // Ten seconds on, the failed look-up is tried again, and the name now
  // resolves.
  lookup_raises_ = false;
  SetName("ravelo.library.example", {"127.0.0.1"});
  clock->Advance(RVSingleListener::kResolveAgainAfterMicros);
  const test_server::PushResult result = Push("cancelsession");
  EXPECT_TRUE(result.replied) << result.ToText();
  EXPECT_EQ(1u, recorded_.Calls().size());
  EXPECT_EQ(2, lookups_.load());
  EXPECT_EQ(-1, exit_status_.load());
}

}  // namespace
