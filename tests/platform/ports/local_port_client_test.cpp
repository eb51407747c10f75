#include "platform/ports/local_port_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ports/local_port.h"
#include "tests/platform/ports/local_port_test_support.h"

namespace {

using platform::LocalPortClient;
using platform::LocalPortError;
using platform::LocalPortResult;
using platform::LocalPortStatus;
using ravelo_test::RawBind;
using ravelo_test::RawConnect;

constexpr char kPort[] = "com.halvex.ravelo.test";

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// An owner that follows a script instead of the protocol: for each
// connection it reads one whole request, writes |reply| and then closes the
// connection or leaves it open until the test ends.
class ScriptedOwner {
 public:
  ScriptedOwner(std::string reply, bool close_after)
      : reply_(std::move(reply)), close_after_(close_after) {
    listen_fd_ = RawBind(kPort, 4);
    thread_ = std::thread([this] { Serve(); });
  }

  ~ScriptedOwner() {
    shutdown(listen_fd_, SHUT_RDWR);  // wakes accept()
    thread_.join();
    close(listen_fd_);
    for (int fd : open_)
      close(fd);
  }

  bool listening() const { return listen_fd_ >= 0; }

 private:
  void Serve() {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0)
      return;
    std::string header;
    std::string body;
    if (ravelo_test::RawRead(fd, platform::kLocalPortRequestHeaderBytes, 2000, &header)) {
      auto decoded = platform::DecodeLocalPortRequestHeader(header.data());
      ravelo_test::RawRead(fd, decoded.length, 2000, &body);
      ravelo_test::RawSendAll(fd, reply_);
    }
    if (close_after_)
      close(fd);
    else
      open_.push_back(fd);
  }

  std::string reply_;
  bool close_after_;
  int listen_fd_ = -1;
  std::vector<int> open_;
  std::thread thread_;
};

TEST(LocalPortClientTest, AnOwnerThatIsNotThereIsAFailureNotACrash) {
  // Nothing of an earlier test of the binary (they share its root).
  unlink(platform::LocalPortSocketPath(kPort).c_str());
  LocalPortClient client(kPort);
  LocalPortResult result = client.Send(0, "", 100, 100);
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(result.error, LocalPortError::kNotFound);
  EXPECT_NE(result.error_text.find(kPort), std::string::npos) << result.error_text;
  EXPECT_FALSE(client.IsConnected());

  // A socket file nobody listens on (an owner that died).
  int stale = RawBind(kPort, -1);
  ASSERT_GE(stale, 0);
  close(stale);
  EXPECT_EQ(client.Send(0, "", 100, 100).error, LocalPortError::kRefused);
  EXPECT_FALSE(client.IsConnected());
}

TEST(LocalPortClientTest, AGivenSocketPathIsUsedAsItStands) {
  // An owner under the process's root, reached by the path alone under a
  // name the client never resolves.
  const std::string path = platform::LocalPortSocketPath(kPort);
  LocalPortClient elsewhere(kPort, path + ".elsewhere");
  EXPECT_EQ(elsewhere.Send(0, "", 100, 100).error, LocalPortError::kNotFound);
  int stale = RawBind(kPort, -1);
  ASSERT_GE(stale, 0);
  close(stale);
  LocalPortClient direct("any name", path);
  EXPECT_EQ(direct.Send(0, "", 100, 100).error, LocalPortError::kRefused);
  // A path too long for a Unix socket is refused before any system call.
  LocalPortClient too_long(kPort, "/" + std::string(200, 'p'));
  EXPECT_EQ(too_long.Send(0, "", 100, 100).error, LocalPortError::kBadName);
}

TEST(LocalPortClientTest, ReceiveTimeOut) {
  // Listening, but never accepting: the request goes into the backlog and no
  // reply ever comes.
  int listener = RawBind(kPort, 4);
  ASSERT_GE(listener, 0);
  LocalPortClient client(kPort);
  auto start = std::chrono::steady_clock::now();
  LocalPortResult result = client.Send(0, "ping", 1000, 30);
  EXPECT_EQ(result.error, LocalPortError::kTimedOut) << result.error_text;
  EXPECT_NE(result.error_text.find("waiting for a reply"), std::string::npos) << result.error_text;
  EXPECT_GE(ElapsedMs(start), 30);
  EXPECT_FALSE(client.IsConnected());
  close(listener);
}

TEST(LocalPortClientTest, SendTimeOutCoversConnecting) {
  // A backlog of 0 holds one waiting connection; the next has to wait.
  int listener = RawBind(kPort, 0);
  ASSERT_GE(listener, 0);
  int waiting = RawConnect(kPort);
  ASSERT_GE(waiting, 0);
  LocalPortClient client(kPort);
  auto start = std::chrono::steady_clock::now();
  LocalPortResult result = client.Send(0, "", 30, 5000);
  EXPECT_EQ(result.error, LocalPortError::kTimedOut) << result.error_text;
  EXPECT_NE(result.error_text.find("connecting"), std::string::npos) << result.error_text;
  EXPECT_GE(ElapsedMs(start), 30);
  close(waiting);
  close(listener);
}

TEST(LocalPortClientTest, RepliesThatAreNotReplyFramesFail) {
  using std::string_literals::operator""s;
  struct Case {
    const char* name;
    std::string reply;
    bool close_after;
    LocalPortStatus status;
    LocalPortError error;
    std::string data;
  } cases[] = {
      {"well formed", "\x01\x02\x00\x00\x00ok"s, false, LocalPortStatus::kReply,
       LocalPortError::kNone, "ok"},
      {"none", "\x00\x00\x00\x00\x00"s, false, LocalPortStatus::kNoReply, LocalPortError::kNone,
       ""},
      {"unknown kind", "\x07\x00\x00\x00\x00"s, false, LocalPortStatus::kFailed,
       LocalPortError::kBadReply, ""},
      {"none with bytes", "\x00\x05\x00\x00\x00hello"s, false, LocalPortStatus::kFailed,
       LocalPortError::kBadReply, ""},
      {"over the limit", "\x01\x01\x00\x01\x00"s, false, LocalPortStatus::kFailed,
       LocalPortError::kBadReply, ""},
      {"closed mid-header", "\x01\x05"s, true, LocalPortStatus::kFailed, LocalPortError::kClosed,
       ""},
      {"closed mid-body", "\x01\x05\x00\x00\x00he"s, true, LocalPortStatus::kFailed,
       LocalPortError::kClosed, ""},
      {"closed without a word", ""s, true, LocalPortStatus::kFailed, LocalPortError::kClosed, ""},
      {"silent mid-body", "\x01\x05\x00\x00\x00he"s, false, LocalPortStatus::kFailed,
       LocalPortError::kTimedOut, ""},
  };
  for (const Case& c : cases) {
    ScriptedOwner owner(c.reply, c.close_after);
    ASSERT_TRUE(owner.listening());
    LocalPortClient client(kPort);
    LocalPortResult result = client.Send(3, "request", 1000, 50);
    EXPECT_EQ(result.status, c.status) << c.name << " " << result.error_text;
    EXPECT_EQ(result.error, c.error) << c.name << " " << result.error_text;
    EXPECT_EQ(result.data, c.data) << c.name;
    // A failure leaves nothing half-read behind for the next request.
    EXPECT_EQ(client.IsConnected(), !result.failed()) << c.name;
    client.Disconnect();
    unlink(platform::LocalPortSocketPath(kPort).c_str());
  }
}

TEST(LocalPortClientTest, AnOwnerThatStopsReadingIsNoSignal) {
  // After one exchange the owner shuts its reading side: the next write hits
  // a broken pipe, which must come back as an error, not SIGPIPE.
  int listener = RawBind(kPort, 4);
  ASSERT_GE(listener, 0);
  std::promise<void> answered;
  std::promise<void> done;
  std::thread owner([&] {
    int fd = accept(listener, nullptr, nullptr);
    std::string request;
    ravelo_test::RawRead(fd, platform::kLocalPortRequestHeaderBytes, 2000, &request);
    ravelo_test::RawSendAll(fd, std::string("\x01\x00\x00\x00\x00", 5));
    shutdown(fd, SHUT_RD);
    answered.set_value();
    done.get_future().wait();
    close(fd);
  });
  LocalPortClient client(kPort);
  EXPECT_EQ(client.Send(0, "", 1000, 1000).status, LocalPortStatus::kReply);
  answered.get_future().wait();
  LocalPortResult result = client.Send(0, std::string(1000, 'x'), 1000, 1000);
  EXPECT_EQ(result.error, LocalPortError::kClosed) << result.error_text;
  done.set_value();
  owner.join();
  close(listener);
}

TEST(LocalPortClientTest, NextSendReachesARestartedOwner) {
  ravelo_test::LoopThread loop;
  std::unique_ptr<platform::LocalPortOwner> owner;
  int generation = 0;
  auto open = [&] {
    loop.Call([&] {
      ++generation;
      platform::LocalPortOptions options;
      options.allow = [](const platform::PeerCredentials&, int32_t) { return true; };
      std::string reply = "generation " + std::to_string(generation);
      owner = platform::LocalPortOwner::Open(
          kPort, options, [reply](const platform::LocalPortRequest&) { return reply; }, nullptr,
          nullptr);
    });
  };
  open();
  LocalPortClient client(kPort);
  EXPECT_EQ(client.Send(0, "", 1000, 1000).data, "generation 1");

  loop.Call([&] { owner.reset(); });
  EXPECT_EQ(client.Send(0, "", 1000, 1000).error, LocalPortError::kNotFound);

  // The same client, on its next tick, finds the new owner.
  open();
  EXPECT_EQ(client.Send(0, "", 1000, 1000).data, "generation 2");
  // And a connection the owner dropped while idle is replaced unnoticed.
  loop.Call([&] { owner.reset(); });
  open();
  EXPECT_EQ(client.Send(0, "", 1000, 1000).data, "generation 3");
  loop.Call([&] { owner.reset(); });
}

}  // namespace
