#include "platform/ports/local_port.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/ports/local_port_client.h"
#include "platform/time/clock.h"
#include "tests/platform/ports/local_port_test_support.h"
#include "tests/support/test_root.h"

namespace {

using platform::LocalPortClient;
using platform::LocalPortError;
using platform::LocalPortHandler;
using platform::LocalPortOpenError;
using platform::LocalPortOptions;
using platform::LocalPortOwner;
using platform::LocalPortRequest;
using platform::LocalPortResult;
using platform::LocalPortStatus;
using platform::PeerCredentials;
using ravelo_test::LoopThread;
using ravelo_test::PeerCloses;
using ravelo_test::PortLogCapture;
using ravelo_test::RawConnect;
using ravelo_test::RawReadReply;
using ravelo_test::RawSendAll;
using ravelo_test::RequestFrame;
using ravelo_test::RunAsNobody;

constexpr char kPort[] = "com.halvex.ravelo.test";
constexpr int64_t kTimeoutMs = 2000;

// Message ids the scripted handler answers.
constexpr int32_t kEcho = 1;   // reply "echo:" + data
constexpr int32_t kEmpty = 2;  // a reply of no bytes
constexpr int32_t kNone = 3;   // no reply
constexpr int32_t kBig = 4;    // a reply of 64 KiB
constexpr int32_t kThrow = 5;  // the handler throws

LocalPortOptions AllowAll() {
  LocalPortOptions options;
  options.allow = [](const PeerCredentials&, int32_t) { return true; };
  return options;
}

// A handler that answers by message id and remembers what it saw. It runs on
// the port's thread while the test reads from its own.
class Recorder {
 public:
  LocalPortHandler Handler() {
    return [this](const LocalPortRequest& request) -> std::optional<std::string> {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      switch (request.message_id) {
        case kEmpty:
          return std::string();
        case kNone:
          return std::nullopt;
        case kBig:
          return std::string(platform::kLocalPortMaxMessageBytes, 'b');
        case kThrow:
          throw std::runtime_error("bad\nthing");
        default:
          return "echo:" + request.data;
      }
    };
  }

  std::vector<LocalPortRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  size_t count() { return requests().size(); }

 private:
  std::mutex mutex_;
  std::vector<LocalPortRequest> requests_;
};

// Each case starts without a file at the port's path (one case leaves a
// plain file there on purpose), so the binary passes run whole.
void RemovePortFile() {
  std::error_code ignored;
  std::filesystem::remove(platform::LocalPortSocketPath(kPort), ignored);
}

class LocalPortTest : public ::testing::Test {
 protected:
  void SetUp() override { RemovePortFile(); }
  void TearDown() override { CloseOwner(); }

  LocalPortOwner* Open(LocalPortOptions options = AllowAll(), const std::string& name = kPort) {
    return loop_.Call([&] {
      owner_ = LocalPortOwner::Open(name, options, recorder_.Handler(), &error_, &error_text_);
      return owner_.get();
    });
  }

  void CloseOwner() {
    loop_.Call([&] { owner_.reset(); });
  }

  size_t Connections() {
    return loop_.Call([&] { return owner_->connection_count(); });
  }

  // The owner notices closes on its own time: wait (briefly) for it.
  bool WaitForConnections(size_t expected) {
    for (int i = 0; i < 2000; ++i) {
      if (Connections() == expected)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  LocalPortResult Send(LocalPortClient& client, int32_t id, std::string_view data = {}) {
    return client.Send(id, data, kTimeoutMs, kTimeoutMs);
  }

  // Declared before the loop so that it outlives every log call.
  PortLogCapture log_;
  Recorder recorder_;
  LoopThread loop_;
  std::unique_ptr<LocalPortOwner> owner_;
  LocalPortOpenError error_ = LocalPortOpenError::kNone;
  std::string error_text_;
};

TEST_F(LocalPortTest, RepliesEmptyRepliesAndNoneComeBackAsSent) {
  ASSERT_TRUE(Open()) << error_text_;
  const std::string binary("a\0b\xff", 4);
  const std::string largest(platform::kLocalPortMaxMessageBytes - 5, 'x');
  struct Case {
    int32_t id;
    std::string data;
    LocalPortStatus status;
    std::string reply;
  } cases[] = {
      {kEcho, "hello", LocalPortStatus::kReply, "echo:hello"},
      {kEcho, "", LocalPortStatus::kReply, "echo:"},
      {kEcho, binary, LocalPortStatus::kReply, "echo:" + binary},
      {kEcho, largest, LocalPortStatus::kReply, "echo:" + largest},
      {-7, "negative id", LocalPortStatus::kReply, "echo:negative id"},
      {kEmpty, "x", LocalPortStatus::kReply, ""},
      {kNone, "x", LocalPortStatus::kNoReply, ""},
      {kBig, "", LocalPortStatus::kReply, std::string(platform::kLocalPortMaxMessageBytes, 'b')},
  };
  LocalPortClient client(kPort);
  for (const Case& c : cases) {
    LocalPortResult result = Send(client, c.id, c.data);
    EXPECT_EQ(result.status, c.status) << c.id << " " << result.error_text;
    EXPECT_EQ(result.data, c.reply) << c.id;
  }
  std::vector<LocalPortRequest> seen = recorder_.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].message_id, cases[i].id);
    EXPECT_EQ(seen[i].data, cases[i].data);
  }
}

TEST_F(LocalPortTest, HandlerKnowsThePeer) {
  ASSERT_TRUE(Open()) << error_text_;
  LocalPortClient client(kPort);
  ASSERT_TRUE(Send(client, kEcho).has_reply());
  PeerCredentials peer = recorder_.requests().at(0).peer;
  EXPECT_EQ(peer.uid, getuid());
  EXPECT_EQ(peer.gid, getgid());
  EXPECT_EQ(peer.pid, getpid());
}

TEST_F(LocalPortTest, OneConnectionCarriesManyRequestsInTurn) {
  ASSERT_TRUE(Open()) << error_text_;
  LocalPortClient client(kPort);
  for (int i = 0; i < 50; ++i) {
    LocalPortResult result = Send(client, i % 2 ? kNone : kEcho, std::to_string(i));
    ASSERT_FALSE(result.failed()) << i << " " << result.error_text;
    EXPECT_EQ(result.status, i % 2 ? LocalPortStatus::kNoReply : LocalPortStatus::kReply) << i;
    EXPECT_EQ(result.data, i % 2 ? "" : "echo:" + std::to_string(i)) << i;
  }
  EXPECT_EQ(Connections(), 1u);

  // Requests written back to back, before any reply is read, are answered in
  // order, one reply each.
  int fd = RawConnect(kPort);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(RawSendAll(fd, RequestFrame(kEcho, "a") + RequestFrame(kNone, "b") +
                                 RequestFrame(kEmpty, "c") + RequestFrame(kEcho, "d")));
  auto first = RawReadReply(fd);
  auto second = RawReadReply(fd);
  auto third = RawReadReply(fd);
  auto fourth = RawReadReply(fd);
  ASSERT_TRUE(first.ok && second.ok && third.ok && fourth.ok);
  EXPECT_EQ(first.data, "echo:a");
  EXPECT_EQ(second.data, std::nullopt);
  EXPECT_EQ(third.data, "");
  EXPECT_EQ(fourth.data, "echo:d");
  close(fd);
}

TEST_F(LocalPortTest, SilentAndSlowClientsDoNotHoldUpOthers) {
  ASSERT_TRUE(Open()) << error_text_;
  // One says nothing, one stops halfway through a header, and one asks for
  // large replies without ever reading them, until its socket is full.
  int silent = RawConnect(kPort);
  int halfway = RawConnect(kPort);
  int greedy = RawConnect(kPort);
  ASSERT_TRUE(silent >= 0 && halfway >= 0 && greedy >= 0);
  ASSERT_TRUE(RawSendAll(halfway, RequestFrame(kEcho, "abc").substr(0, 3)));
  std::string flood;
  for (int i = 0; i < 64; ++i)
    flood += RequestFrame(kBig, "");
  ASSERT_TRUE(RawSendAll(greedy, flood));

  LocalPortClient client(kPort);
  for (int i = 0; i < 5; ++i) {
    LocalPortResult result = client.Send(kEcho, "still here", 500, 500);
    EXPECT_EQ(result.data, "echo:still here") << result.error_text;
  }
  EXPECT_EQ(Connections(), 4u);
  close(silent);
  close(halfway);
  close(greedy);
  EXPECT_TRUE(WaitForConnections(1));
}

TEST_F(LocalPortTest, ClientThatVanishesIsForgotten) {
  ASSERT_TRUE(Open()) << error_text_;
  const std::string frame = RequestFrame(kEcho, std::string(100, 'v'));
  struct Case {
    const char* name;
    std::string sent;
    size_t handled;
  } cases[] = {
      {"mid-header", frame.substr(0, 3), 0},
      {"mid-body", frame.substr(0, 50), 0},
      // Gone before its large reply could be written: the owner's write
      // fails (and must not raise SIGPIPE in the daemon).
      {"before reading the reply", RequestFrame(kBig, ""), 1},
  };
  size_t handled = 0;
  for (const Case& c : cases) {
    int fd = RawConnect(kPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(RawSendAll(fd, c.sent));
    close(fd);
    EXPECT_TRUE(WaitForConnections(0)) << c.name;
    handled += c.handled;
    EXPECT_EQ(recorder_.count(), handled) << c.name;
  }
  LocalPortClient client(kPort);
  EXPECT_EQ(Send(client, kEcho, "next").data, "echo:next");
}

TEST_F(LocalPortTest, RequestOverTheLimitIsRefusedAndClosed) {
  ASSERT_TRUE(Open()) << error_text_;
  int fd = RawConnect(kPort);
  ASSERT_GE(fd, 0);
  // The header alone gets the refusal: the owner never buffers the body.
  std::string header = RequestFrame(kEcho, "").substr(0, 4);
  header += std::string("\x01\x00\x01\x00", 4);  // 65537, little-endian
  ASSERT_TRUE(RawSendAll(fd, header));
  EXPECT_TRUE(PeerCloses(fd));
  close(fd);
  EXPECT_EQ(recorder_.count(), 0u);
  EXPECT_TRUE(log_.Contains("W Local port com.halvex.ravelo.test refused a request of 65537 bytes"))
      << testing::PrintToString(log_.lines());

  // The client does not even try.
  LocalPortClient client(kPort);
  LocalPortResult result =
      Send(client, kEcho, std::string(platform::kLocalPortMaxMessageBytes + 1, 'x'));
  EXPECT_EQ(result.error, LocalPortError::kTooLarge);
  EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(LocalPortTest, StaleSocketFileIsReclaimed) {
  int stale = ravelo_test::RawBind(kPort, 1);
  ASSERT_GE(stale, 0);
  close(stale);  // its file stays behind, as after a crash
  LocalPortClient client(kPort);
  EXPECT_EQ(Send(client, kEcho).error, LocalPortError::kRefused);

  ASSERT_TRUE(Open()) << error_text_;
  EXPECT_EQ(Send(client, kEcho, "x").data, "echo:x");
}

TEST_F(LocalPortTest, AFileThatIsNotASocketIsLeftAlone) {
  std::string path =
      ravelo_test::WriteFileUnderRoot(std::string("/var/run/") + kPort, "keep me", 0644);
  EXPECT_FALSE(Open());
  EXPECT_EQ(error_, LocalPortOpenError::kSystemError);
  EXPECT_EQ(ravelo_test::ReadFileUnderRoot(std::string("/var/run/") + kPort), "keep me");
  // The binary's tests share its root: the next owner finds the name free.
  unlink(path.c_str());
}

TEST_F(LocalPortTest, SecondOwnerOfANameFailsUntilTheFirstCloses) {
  ASSERT_TRUE(Open()) << error_text_;
  std::unique_ptr<LocalPortOwner> second;
  loop_.Call([&] {
    second = LocalPortOwner::Open(kPort, AllowAll(), recorder_.Handler(), &error_, &error_text_);
  });
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error_, LocalPortOpenError::kNameTaken);
  EXPECT_NE(error_text_.find("name taken"), std::string::npos) << error_text_;
  // The first owner's socket is untouched by the attempt.
  LocalPortClient client(kPort);
  EXPECT_EQ(Send(client, kEcho, "1").data, "echo:1");

  CloseOwner();
  ASSERT_TRUE(Open()) << error_text_;
  EXPECT_EQ(Send(client, kEcho, "2").data, "echo:2");
}

TEST_F(LocalPortTest, ClosingTheOwnerRemovesTheSocket) {
  ASSERT_TRUE(Open()) << error_text_;
  LocalPortClient client(kPort);
  ASSERT_TRUE(Send(client, kEcho).has_reply());
  CloseOwner();
  struct stat st;
  EXPECT_NE(lstat(platform::LocalPortSocketPath(kPort).c_str(), &st), 0);
  LocalPortResult result = Send(client, kEcho);
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(result.error, LocalPortError::kNotFound) << result.error_text;
}

TEST_F(LocalPortTest, RefusedPeerIsLoggedAndCutOff) {
  struct Case {
    const char* name;
    platform::LocalPortAllowRule rule;
    int32_t refused_id;
    const char* log;
  } cases[] = {
      {"not root", [](const PeerCredentials& peer, int32_t) { return peer.uid != 0; }, kEcho,
       "W Local port com.halvex.ravelo.test refused message 1 from uid 0"},
      {"by message id", [](const PeerCredentials&, int32_t id) { return id != kNone; }, kNone,
       "W Local port com.halvex.ravelo.test refused message 3 from uid 0"},
      {"a rule that throws",
       [](const PeerCredentials&, int32_t) -> bool { throw std::runtime_error("no console"); },
       kEcho, "W Local port com.halvex.ravelo.test refused message 1 from uid 0"},
      {"no rule at all", nullptr, kEcho,
       "W Local port com.halvex.ravelo.test refused message 1 from uid 0"},
  };
  ASSERT_EQ(getuid(), 0u) << "these cases expect the tests to run as root";
  for (const Case& c : cases) {
    LocalPortOptions options;
    options.allow = c.rule;
    ASSERT_TRUE(Open(options)) << error_text_;
    size_t handled = recorder_.count();
    size_t logged = log_.lines().size();
    LocalPortClient client(kPort);
    LocalPortResult result = Send(client, c.refused_id, "secret");
    EXPECT_TRUE(result.failed()) << c.name;
    EXPECT_EQ(result.error, LocalPortError::kClosed) << c.name << " " << result.error_text;
    EXPECT_EQ(recorder_.count(), handled) << c.name;
    EXPECT_TRUE(log_.ContainsSince(logged, c.log))
        << c.name << testing::PrintToString(log_.lines());
    EXPECT_TRUE(WaitForConnections(0)) << c.name;
    if (c.rule && c.refused_id == kNone) {
      // Other messages from the same peer still go through, on a new
      // connection.
      EXPECT_EQ(Send(client, kEcho, "ok").data, "echo:ok");
    }
    CloseOwner();
  }
}

TEST_F(LocalPortTest, HandlerThatThrowsIsLoggedAndTheOwnerServesOn) {
  ASSERT_TRUE(Open()) << error_text_;
  LocalPortClient client(kPort);
  LocalPortResult result = Send(client, kThrow);
  EXPECT_EQ(result.error, LocalPortError::kClosed) << result.error_text;
  EXPECT_TRUE(
      log_.Contains("E Local port com.halvex.ravelo.test failed to handle message 5: "
                    "bad\\nthing"))
      << testing::PrintToString(log_.lines());
  EXPECT_EQ(Send(client, kEcho, "after").data, "echo:after");
}

TEST_F(LocalPortTest, ConnectionsBeyondTheLimitAreClosed) {
  LocalPortOptions options = AllowAll();
  options.max_connections = 2;
  ASSERT_TRUE(Open(options)) << error_text_;
  int first = RawConnect(kPort);
  int second = RawConnect(kPort);
  ASSERT_TRUE(WaitForConnections(2));
  int third = RawConnect(kPort);
  EXPECT_TRUE(PeerCloses(third));
  EXPECT_TRUE(log_.Contains("has too many connections")) << testing::PrintToString(log_.lines());
  close(first);
  ASSERT_TRUE(WaitForConnections(1));
  LocalPortClient client(kPort);
  EXPECT_EQ(Send(client, kEcho, "room").data, "echo:room");
  close(second);
  close(third);
}

TEST_F(LocalPortTest, SocketModesAndFolder) {
  struct Case {
    mode_t mode;
    mode_t umask_value;
  } cases[] = {{0666, 077}, {0600, 022}, {0600, 0}, {0666, 022}};
  for (const Case& c : cases) {
    mode_t saved = umask(c.umask_value);
    LocalPortOptions options = AllowAll();
    options.socket_mode = c.mode;
    ASSERT_TRUE(Open(options)) << error_text_;
    umask(saved);
    struct stat st;
    ASSERT_EQ(lstat(platform::LocalPortSocketPath(kPort).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode << " umask " << c.umask_value;
    ASSERT_EQ(stat(platform::LocalPortFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(platform::LocalPortLockPath(kPort).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    CloseOwner();
  }
}

TEST_F(LocalPortTest, BadNamesAreRefused) {
  for (std::string name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                           std::string("../x"), std::string("a\0b", 3), std::string(200, 'n')}) {
    EXPECT_FALSE(Open(AllowAll(), name)) << name;
    EXPECT_EQ(error_, LocalPortOpenError::kBadName) << name;
    LocalPortClient client(name);
    EXPECT_EQ(Send(client, kEcho).error, LocalPortError::kBadName) << name;
  }
}

TEST(LocalPortRulesTest, ReadyMadeRules) {
  std::optional<uid_t> console;
  auto plugin = platform::AllowRootOnly();
  auto status = platform::AllowStatusItemPeers([&] { return console; });
  auto status_without_console = platform::AllowStatusItemPeers(nullptr);
  const PeerCredentials root{0, 0, 10};
  const PeerCredentials user{1000, 1000, 11};
  const PeerCredentials other{1001, 1000, 12};
  struct Case {
    std::optional<uid_t> console;
    PeerCredentials peer;
    int32_t id;
    bool plugin, status;
  } cases[] = {
      {1000, root, 0, true, true},         {1000, root, 1, true, true},
      {1000, user, 0, false, true},        {1000, user, 1, false, true},
      {1000, other, 0, false, true},       {1000, other, 1, false, false},
      {1000, other, 2, false, true},       {std::nullopt, user, 1, false, false},
      {std::nullopt, root, 1, true, true}, {std::nullopt, other, 0, false, true},
  };
  for (const Case& c : cases) {
    console = c.console;
    EXPECT_EQ(plugin(c.peer, c.id), c.plugin) << c.peer.uid << " " << c.id;
    EXPECT_EQ(status(c.peer, c.id), c.status) << c.peer.uid << " " << c.id;
  }
  EXPECT_TRUE(status_without_console(root, 1));
  EXPECT_FALSE(status_without_console(user, 1));
  EXPECT_TRUE(status_without_console(user, 0));
}

// The owner's loop runs on the test thread here, driven by hand.
class LocalPortOnThisThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemovePortFile();
    loop_ = platform::RunLoop::Current();
  }

  PortLogCapture log_;
  platform::RunLoop* loop_ = nullptr;
};

TEST_F(LocalPortOnThisThreadTest, IdleConnectionsAreClosedOnTheClock) {
  platform::ScopedManualClock clock;
  LocalPortOptions options = AllowAll();
  options.idle_timeout_ms = 1000;
  auto owner = LocalPortOwner::Open(
      kPort, options, [](const LocalPortRequest&) { return std::optional<std::string>("r"); },
      nullptr, nullptr);
  ASSERT_TRUE(owner);
  int idle = RawConnect(kPort);
  int busy = RawConnect(kPort);
  ASSERT_TRUE(idle >= 0 && busy >= 0);
  loop_->RunUntilIdle();
  ASSERT_EQ(owner->connection_count(), 2u);

  clock->Advance(600 * 1000);
  loop_->RunUntilIdle();
  // An exchange starts the busy connection's time-out afresh.
  ASSERT_TRUE(RawSendAll(busy, RequestFrame(0, "")));
  loop_->RunUntilIdle();
  EXPECT_EQ(RawReadReply(busy).data, "r");

  clock->Advance(500 * 1000);
  loop_->RunUntilIdle();
  EXPECT_EQ(owner->connection_count(), 1u);
  EXPECT_TRUE(PeerCloses(idle, 0));

  clock->Advance(499 * 1000);
  loop_->RunUntilIdle();
  EXPECT_EQ(owner->connection_count(), 1u);
  clock->Advance(2 * 1000);
  loop_->RunUntilIdle();
  EXPECT_EQ(owner->connection_count(), 0u);
  EXPECT_TRUE(PeerCloses(busy, 0));
  close(idle);
  close(busy);
  owner.reset();
}

TEST_F(LocalPortOnThisThreadTest, TenThousandRefusedPeersAddAFewLinesAndThenACount) {
  platform::ScopedManualClock clock;
  LocalPortOptions options;  // no rule: every request is refused
  auto owner = LocalPortOwner::Open(kPort, options, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner);
  const size_t before = log_.lines().size();
  constexpr int kPeers = 10000;
  for (int i = 0; i < kPeers; ++i) {
    int fd = RawConnect(kPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(RawSendAll(fd, RequestFrame(1, "x")));
    loop_->RunUntilIdle();
    close(fd);
  }
  loop_->RunUntilIdle();
  EXPECT_EQ(owner->connection_count(), 0u);
  const std::vector<std::string> all = log_.lines();
  const std::vector<std::string> flood(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
  EXPECT_EQ(flood.size(), platform::LogLineLimiter::kDefaultLinesPerWindow)
      << testing::PrintToString(flood);

  // A minute on, the next refusal comes with the count of those held back.
  clock->Advance(platform::LogLineLimiter::kDefaultWindowMicros);
  int fd = RawConnect(kPort);
  ASSERT_TRUE(RawSendAll(fd, RequestFrame(1, "x")));
  loop_->RunUntilIdle();
  close(fd);
  const std::string count =
      std::to_string(kPeers - platform::LogLineLimiter::kDefaultLinesPerWindow);
  EXPECT_TRUE(log_.ContainsSince(before + flood.size(),
                                 "refused " + count + " more connections or requests"))
      << testing::PrintToString(log_.lines());
  EXPECT_TRUE(log_.ContainsSince(before + flood.size(), "refused message 1 from uid"));
  owner.reset();
}

// A client that finds the socket file connects: the file appears only once
// the socket listens. (A file bound but not yet listening refuses, and a
// login module that looked while the daemon started would report the service
// gone.) The owner opens in a child stopped, by tracing, at its listen(): a
// client connecting at that moment must not be refused.
TEST_F(LocalPortOnThisThreadTest, TheSocketFileAppearsOnlyOnceItListens) {
  std::filesystem::create_directories(platform::LocalPortFolder());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      _exit(3);
    raise(SIGSTOP);
    LocalPortOpenError error = LocalPortOpenError::kNone;
    std::string text;
    auto owner = LocalPortOwner::Open(kPort, AllowAll(), nullptr, &error, &text);
    _exit(owner ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (!WIFSTOPPED(status)) {
    // PTRACE_TRACEME refused (a sandbox without tracing).
    GTEST_SKIP() << "this machine does not allow tracing a child";
  }
  ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, child, nullptr,
                   reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)),
            0);
  const std::string path = platform::LocalPortSocketPath(kPort);
  int listens = 0;
  int refused = 0;
  for (;;) {
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, child, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) || WIFSIGNALED(status))
      break;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80))
      continue;
    __ptrace_syscall_info info = {};
    ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof(info)), &info),
              0);
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_listen)
      continue;
    ++listens;
    // The child is stopped on its way into listen().
    int fd = RawConnect(kPort);
    if (fd >= 0)
      close(fd);
    else if (errno == ECONNREFUSED)
      ++refused;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(listens, 1);
  EXPECT_EQ(refused, 0) << path << " was there before its socket listened";
  // The owner left nothing at the name it bound first.
  struct stat st;
  EXPECT_NE(lstat(platform::LocalPortBindPath(kPort).c_str(), &st), 0);
}

TEST_F(LocalPortOnThisThreadTest, NameHeldByAnotherProcessIsTaken) {
  std::filesystem::create_directories(platform::LocalPortFolder());
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    int fd = open(platform::LocalPortLockPath(kPort).c_str(), O_RDWR | O_CREAT, 0600);
    char byte = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    // Holds the lock until the parent closes its end, however the test ends.
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  EXPECT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  LocalPortOpenError error = LocalPortOpenError::kNone;
  std::string text;
  EXPECT_FALSE(LocalPortOwner::Open(kPort, AllowAll(), nullptr, &error, &text));
  EXPECT_EQ(error, LocalPortOpenError::kNameTaken);
  EXPECT_NE(text.find("name taken"), std::string::npos) << text;

  close(release[1]);
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(LocalPortOwner::Open(kPort, AllowAll(), nullptr, &error, &text)) << text;
}

TEST_F(LocalPortOnThisThreadTest, NameOfAKilledOwnerIsTakenAtOnce) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    LocalPortOpenError child_error = LocalPortOpenError::kNone;
    std::string child_text;
    auto owner = LocalPortOwner::Open(kPort, AllowAll(), nullptr, &child_error, &child_text);
    char byte = owner ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    // Holds the port until it is killed; pause() returns only on a signal.
    for (;;)
      pause();
  }
  close(ready[1]);
  char byte = 0;
  EXPECT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(byte, 'y');

  LocalPortOpenError error = LocalPortOpenError::kNone;
  std::string text;
  EXPECT_FALSE(LocalPortOwner::Open(kPort, AllowAll(), nullptr, &error, &text));
  EXPECT_EQ(error, LocalPortOpenError::kNameTaken);

  // Killed without a chance to clean up: its socket file stays behind, and the
  // kernel drops its lock with the process.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(std::filesystem::exists(platform::LocalPortSocketPath(kPort)));
  auto owner = LocalPortOwner::Open(kPort, AllowAll(), nullptr, &error, &text);
  ASSERT_TRUE(owner) << text;
}

TEST_F(LocalPortOnThisThreadTest, ThePortsServeOtherUsersAsTheirRulesSay) {
  // The temporary root is root's own (0700); others need to pass through it.
  ASSERT_EQ(chmod(ravelo_test::TestRoot().c_str(), 0711), 0);
  auto handler = [](const LocalPortRequest& request) -> std::optional<std::string> {
    if (request.message_id == 1)
      return std::nullopt;
    return "uid " + std::to_string(request.peer.uid);
  };
  LocalPortOptions plugin_options;
  plugin_options.allow = platform::AllowRootOnly();
  plugin_options.socket_mode = 0600;
  auto plugin =
      LocalPortOwner::Open(platform::kDaemonPortName, plugin_options, handler, nullptr, nullptr);
  LocalPortOptions status_options;
  status_options.allow = platform::AllowStatusItemPeers([] { return std::optional<uid_t>(1000); });
  status_options.socket_mode = 0666;
  auto status = LocalPortOwner::Open(platform::kStatusItemPortName, status_options, handler,
                                     nullptr, nullptr);
  ASSERT_TRUE(plugin && status);

  int result = RunAsNobody(loop_, [] {
    LocalPortClient client(platform::kStatusItemPortName);
    LocalPortResult asked = client.Send(0, "", 1000, 1000);
    if (asked.data != "uid 65534")
      return 10;
    // Message 1 is only for root or the console user (1000 here).
    if (client.Send(1, "", 1000, 1000).error != LocalPortError::kClosed)
      return 11;
    // The socket file itself keeps others off the plug-in port.
    LocalPortClient daemon(platform::kDaemonPortName);
    return daemon.Send(0, "", 1000, 1000).error == LocalPortError::kRefused ? 0 : 12;
  });
  if (result == 99)
    GTEST_SKIP() << "cannot change user here";
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(log_.Contains("refused message 1 from uid 65534"))
      << testing::PrintToString(log_.lines());

  // Root is served on both.
  struct Case {
    const char* port;
    int32_t id;
    std::optional<std::string> reply;
  } cases[] = {{platform::kStatusItemPortName, 1, std::nullopt},
               {platform::kDaemonPortName, 0, "uid 0"}};
  for (const Case& c : cases) {
    int fd = RawConnect(c.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(RawSendAll(fd, RequestFrame(c.id, "")));
    loop_->RunUntilIdle();
    auto reply = RawReadReply(fd);
    EXPECT_TRUE(reply.ok) << c.port;
    EXPECT_EQ(reply.data, c.reply) << c.port;
    close(fd);
  }
}

}  // namespace

namespace {

TEST_F(LocalPortOnThisThreadTest, OneUserCannotTakeEveryConnection) {
  ASSERT_EQ(chmod(ravelo_test::TestRoot().c_str(), 0711), 0);
  LocalPortOptions options = AllowAll();
  options.socket_mode = 0666;
  options.max_connections_per_uid = 2;
  auto owner = LocalPortOwner::Open(
      kPort, options, [](const LocalPortRequest&) { return std::optional<std::string>("r"); },
      nullptr, nullptr);
  ASSERT_TRUE(owner);
  int first = RawConnect(kPort);
  int second = RawConnect(kPort);
  ASSERT_TRUE(first >= 0 && second >= 0);
  loop_->RunUntilIdle();
  ASSERT_EQ(owner->ConnectionCountOf(0), 2u);

  // A third from the same user is turned away...
  int third = RawConnect(kPort);
  loop_->RunUntilIdle();
  EXPECT_TRUE(PeerCloses(third));
  EXPECT_EQ(owner->ConnectionCountOf(0), 2u);
  EXPECT_TRUE(log_.Contains("has too many connections from uid 0"))
      << testing::PrintToString(log_.lines());

  // ...while another user is still served.
  int result = RunAsNobody(loop_, [] {
    LocalPortClient client(kPort);
    return client.Send(0, "", 1000, 1000).data == "r" ? 0 : 10;
  });
  if (result == 99)
    GTEST_SKIP() << "cannot change user here";
  EXPECT_EQ(result, 0);

  // A closed connection makes room for its user again.
  close(first);
  for (int i = 0; i < 2000 && owner->ConnectionCountOf(0) != 1; ++i) {
    loop_->RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int fourth = RawConnect(kPort);
  ASSERT_TRUE(RawSendAll(fourth, RequestFrame(0, "")));
  loop_->RunUntilIdle();
  EXPECT_EQ(RawReadReply(fourth).data, std::optional<std::string>("r"));
  close(second);
  close(third);
  close(fourth);
}

}  // namespace

namespace {

using platform::LocalPortResponder;
using ravelo_test::RawReply;

constexpr int32_t kLater = 7;  // answered later, by the test

// A deferred handler: kLater is kept for the test to answer; anything else
// is echoed at once.
class Deferrer {
 public:
  platform::LocalPortDeferredHandler Handler(int64_t deadline_micros = 0) {
    return [this, deadline_micros](const LocalPortRequest& request, LocalPortResponder responder) {
      if (request.message_id != kLater) {
        responder.Reply("echo:" + request.data);
        return;
      }
      if (deadline_micros != 0)
        responder.SetDeadline(deadline_micros);
      std::lock_guard<std::mutex> lock(mutex_);
      kept_.push_back(responder);
    };
  }
  size_t Kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
  }
  LocalPortResponder Take(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.at(index);
  }

 private:
  std::mutex mutex_;
  std::vector<LocalPortResponder> kept_;
};

// Served on a thread of its own; the replies come from the test's thread.
TEST_F(LocalPortTest, ADeferredReplyKeepsItsConnectionsOrderAndHoldsUpNoOther) {
  Deferrer deferrer;
  ASSERT_TRUE(loop_.Call([&] {
    owner_ = LocalPortOwner::OpenDeferred(kPort, AllowAll(), deferrer.Handler(), nullptr, nullptr);
    return owner_ != nullptr;
  }));
  int waiting = RawConnect(kPort);
  int other = RawConnect(kPort);
  ASSERT_TRUE(waiting >= 0 && other >= 0);
  // Two requests in one write: the second must wait for the first's reply.
  ASSERT_TRUE(RawSendAll(waiting, RequestFrame(kLater, "a") + RequestFrame(kEcho, "b")));
  for (int i = 0; i < 2000 && deferrer.Kept() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(deferrer.Kept(), 1u);

  // Another connection is served meanwhile, again and again.
  for (const char* data : {"x", "y"}) {
    ASSERT_TRUE(RawSendAll(other, RequestFrame(kEcho, data)));
    EXPECT_EQ(RawReadReply(other).data, std::optional<std::string>(std::string("echo:") + data));
  }
  // Nothing went out on the waiting connection, not even the later echo.
  pollfd pfd = {waiting, POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 50), 0);

  LocalPortResponder responder = deferrer.Take(0);
  EXPECT_FALSE(responder.Abandoned());
  std::thread([responder] { responder.Reply("late:a"); }).join();
  responder.Reply("twice");  // only the first reply counts
  EXPECT_EQ(RawReadReply(waiting).data, std::optional<std::string>("late:a"));
  EXPECT_EQ(RawReadReply(waiting).data, std::optional<std::string>("echo:b"));
  // "No reply" is a reply of its own kind, late too.
  ASSERT_TRUE(RawSendAll(waiting, RequestFrame(kLater, "c")));
  for (int i = 0; i < 2000 && deferrer.Kept() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(deferrer.Kept(), 2u);
  deferrer.Take(1).Reply(std::nullopt);
  RawReply none = RawReadReply(waiting);
  EXPECT_TRUE(none.ok);
  EXPECT_FALSE(none.data.has_value());
  close(waiting);
  close(other);
}

// The reply's deadline, from the port's time-out or the handler's own: at
// it the connection closes without a reply, and the reply that comes after
// is dropped. Until then the waiting connection is not idle.
TEST_F(LocalPortOnThisThreadTest, AReplyNotInByItsDeadlineClosesTheConnectionAndIsDropped) {
  struct Case {
    const char* name;
    int64_t handler_deadline_ms;  // 0: the port's reply time-out
    int64_t expected_ms;
  };
  const Case cases[] = {{"the port's time-out", 0, 3000}, {"the handler's deadline", 1500, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemovePortFile();
    platform::ScopedManualClock clock;
    LocalPortOptions options = AllowAll();
    options.idle_timeout_ms = 1000;
    options.reply_timeout_ms = 3000;
    Deferrer deferrer;
    const int64_t start = platform::GetClock().MonotonicMicros();
    auto owner = LocalPortOwner::OpenDeferred(
        kPort, options,
        deferrer.Handler(c.handler_deadline_ms ? start + c.handler_deadline_ms * 1000 : 0), nullptr,
        nullptr);
    ASSERT_TRUE(owner);
    int fd = RawConnect(kPort);
    ASSERT_TRUE(RawSendAll(fd, RequestFrame(kLater, "a")));
    loop_->RunUntilIdle();
    ASSERT_EQ(deferrer.Kept(), 1u);
    EXPECT_EQ(deferrer.Take(0).DeadlineMicros(), start + c.expected_ms * 1000);

    // Past the idle time-out, just short of the deadline: still waiting.
    clock->Advance((c.expected_ms - 1) * 1000);
    loop_->RunUntilIdle();
    EXPECT_EQ(owner->connection_count(), 1u);
    EXPECT_FALSE(deferrer.Take(0).Abandoned());

    clock->Advance(2 * 1000);
    loop_->RunUntilIdle();
    EXPECT_EQ(owner->connection_count(), 0u);
    EXPECT_TRUE(deferrer.Take(0).Abandoned());
    RawReply reply = RawReadReply(fd, 100);
    EXPECT_FALSE(reply.ok) << "a reply frame came after the deadline";
    EXPECT_TRUE(log_.Contains("was not answered in time"));

    deferrer.Take(0).Reply("too late");
    loop_->RunUntilIdle();
    // The port serves on.
    int next = RawConnect(kPort);
    ASSERT_TRUE(RawSendAll(next, RequestFrame(kEcho, "n")));
    loop_->RunUntilIdle();
    EXPECT_EQ(RawReadReply(next).data, std::optional<std::string>("echo:n"));
    close(fd);
    close(next);
  }
}

// A client that goes away while it waits is forgotten, and its responder
// knows nobody waits; a full port never closes a waiting connection for room.
TEST_F(LocalPortOnThisThreadTest, AWaitingConnectionIsNeverIdleAndAVanishedOneIsGivenUp) {
  platform::ScopedManualClock clock;
  LocalPortOptions options = AllowAll();
  options.max_connections = 1;
  options.close_oldest_idle_when_full = true;
  Deferrer deferrer;
  auto owner = LocalPortOwner::OpenDeferred(kPort, options, deferrer.Handler(), nullptr, nullptr);
  ASSERT_TRUE(owner);
  int waiting = RawConnect(kPort);
  ASSERT_TRUE(RawSendAll(waiting, RequestFrame(kLater, "a")));
  loop_->RunUntilIdle();
  ASSERT_EQ(deferrer.Kept(), 1u);

  int newcomer = RawConnect(kPort);
  loop_->RunUntilIdle();
  EXPECT_TRUE(PeerCloses(newcomer));
  EXPECT_EQ(owner->connection_count(), 1u);
  EXPECT_FALSE(deferrer.Take(0).Abandoned());

  close(waiting);
  for (int i = 0; i < 2000 && owner->connection_count() != 0; ++i) {
    loop_->RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(owner->connection_count(), 0u);
  EXPECT_TRUE(deferrer.Take(0).Abandoned());
  deferrer.Take(0).Reply("nobody");
  loop_->RunUntilIdle();
  close(newcomer);
}

// The loop runs due timers before it reads its sockets. When a connection's
// idle time falls due after a busy spell in which its request arrived, the
// request is served; only what is still silent or half sent is closed.
TEST_F(LocalPortOnThisThreadTest, ARequestThatArrivedIsServedWhenItsIdleTimeFallsDue) {
  struct Case {
    const char* name;
    std::string sent;
    bool served;
  };
  const std::string whole = RequestFrame(kEcho, "late");
  const Case cases[] = {
      {"a whole request", whole, true},
      {"two whole requests", whole + RequestFrame(kEcho, "more"), true},
      {"half a header", whole.substr(0, 4), false},
      {"a header without its data", whole.substr(0, whole.size() - 1), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemovePortFile();
    platform::ScopedManualClock clock;
    LocalPortOptions options = AllowAll();
    options.idle_timeout_ms = 1000;
    Deferrer deferrer;
    auto owner = LocalPortOwner::OpenDeferred(kPort, options, deferrer.Handler(), nullptr, nullptr);
    ASSERT_TRUE(owner);
    int fd = RawConnect(kPort);
    loop_->RunUntilIdle();
    ASSERT_EQ(owner->connection_count(), 1u);

    // The loop is busy while the time falls due and the request comes.
    clock->Advance(1000 * 1000);
    if (!c.sent.empty()) {
      ASSERT_TRUE(RawSendAll(fd, c.sent));
    }
    loop_->RunUntilIdle();
    if (c.served) {
      EXPECT_EQ(RawReadReply(fd, 200).data, std::optional<std::string>("echo:late"));
      EXPECT_EQ(owner->connection_count(), 1u);
      // Timed afresh from the exchange, and idle again after it.
      clock->Advance(999 * 1000);
      loop_->RunUntilIdle();
      EXPECT_EQ(owner->connection_count(), 1u);
      clock->Advance(2 * 1000);
      loop_->RunUntilIdle();
    }
    EXPECT_EQ(owner->connection_count(), 0u);
    EXPECT_TRUE(PeerCloses(fd, 200));
    close(fd);
  }
}

}  // namespace
