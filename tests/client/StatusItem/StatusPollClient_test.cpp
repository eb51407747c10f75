// The poll client over real local ports, with the stand-in port served on a
// thread of its own: answers come back on the owner's thread, one request
// at a time, a silent daemon never blocks the owner, and a daemon that
// restarts is found again.

#include "client/StatusItem/StatusPollClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "client/StatusItem/RVStatusItem.h"
#include "platform/ports/local_port_wire.h"
#include "platform/time/run_loop.h"
#include "tests/client/StatusItem/status_item_test_util.h"

namespace statusitem {
namespace {

using statusitem_test::PortThread;
using statusitem_test::RecordingView;
using statusitem_test::RunLoopUntil;

constexpr char kPatronReply[] = "fields 00:45:12 60 0 0 0";

StatusPollClient::PostToOwner PostToThisThread() {
  platform::RunLoop* loop = platform::RunLoop::Current();
  return [loop](std::function<void()> closure) { loop->Post(std::move(closure)); };
}

// A socket at the port's path that is listened on but never served: connect
// and send succeed, no reply ever comes.
class SilentPort {
 public:
  SilentPort() {
    std::filesystem::create_directories(platform::LocalPortFolder());
    const std::string path = platform::LocalPortSocketPath(platform::kStatusItemPortName);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listening_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 listen(fd_, 4) == 0;
  }
  ~SilentPort() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

TEST(StatusPollClientTest, AnswerArrivesOnTheOwnersThread) {
  PortThread port({kPatronReply});
  ASSERT_TRUE(port.open());
  StatusPollClient client({}, PostToThisThread());
  std::optional<platform::LocalPortResult> answer;
  std::thread::id answered_on;
  ASSERT_TRUE(client.RequestStatus([&](const platform::LocalPortResult& result) {
    answer = result;
    answered_on = std::this_thread::get_id();
  }));
  ASSERT_TRUE(RunLoopUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  ASSERT_TRUE(answer->has_reply()) << answer->error_text;
  EXPECT_EQ(answer->data, "00:45:12\f60\f0\f0\f0\f");
}

TEST(StatusPollClientTest, OneRequestAtATime) {
  PortThread port({kPatronReply});
  ASSERT_TRUE(port.open());
  StatusPollClient client({}, PostToThisThread());
  int answers = 0;
  auto count = [&](const platform::LocalPortResult&) { ++answers; };
  ASSERT_TRUE(client.RequestStatus(count));
  EXPECT_FALSE(client.RequestStatus(count));
  EXPECT_TRUE(client.request_in_flight());
  ASSERT_TRUE(RunLoopUntil([&] { return answers == 1; }));
  EXPECT_FALSE(client.request_in_flight());
  EXPECT_TRUE(client.RequestStatus(count));
  ASSERT_TRUE(RunLoopUntil([&] { return answers == 2; }));
  EXPECT_EQ(port.status_requests, 2);
}

TEST(StatusPollClientTest, SilentDaemonTimesOutWithoutBlockingTheOwner) {
  SilentPort silent;
  ASSERT_TRUE(silent.listening());
  StatusPollClient client({.send_timeout_ms = 300, .receive_timeout_ms = 300}, PostToThisThread());
  // The owner's own work goes on while the exchange waits.
  int owner_ticks = 0;
  platform::RunLoop* loop = platform::RunLoop::Current();
  const platform::TimerId ticker = loop->AddTimer(10000, 10000, [&] { ++owner_ticks; });
  std::optional<platform::LocalPortResult> answer;
  ASSERT_TRUE(client.RequestStatus([&](const platform::LocalPortResult& r) { answer = r; }));
  ASSERT_TRUE(RunLoopUntil([&] { return answer.has_value(); }));
  loop->CancelTimer(ticker);
  EXPECT_EQ(answer->error, platform::LocalPortError::kTimedOut);
  EXPECT_GE(owner_ticks, 5) << "the owner's loop stood still during the exchange";
}

TEST(StatusPollClientTest, ItemCreatedMessageReachesThePort) {
  PortThread port({kPatronReply});
  ASSERT_TRUE(port.open());
  StatusPollClient client({}, PostToThisThread());
  client.SendItemCreated();
  ASSERT_TRUE(RunLoopUntil([&] { return port.item_created_messages == 1; }));
  EXPECT_EQ(port.status_requests, 0);
}

TEST(StatusPollClientTest, ClosedClientDropsTheAnswerAndRefusesRequests) {
  PortThread port({kPatronReply});
  ASSERT_TRUE(port.open());
  bool answered = false;
  {
    StatusPollClient client({}, PostToThisThread());
    ASSERT_TRUE(client.RequestStatus([&](const platform::LocalPortResult&) { answered = true; }));
    client.Close();
    EXPECT_FALSE(client.RequestStatus([&](const platform::LocalPortResult&) { answered = true; }));
    ASSERT_TRUE(RunLoopUntil([&] { return port.status_requests == 1; }));
    // The destructor waits for the exchange; its answer is then queued here.
  }
  platform::RunLoop::Current()->RunUntilIdle();
  EXPECT_FALSE(answered);
}

// The whole status item, short of the window: the time shows, goes when the
// daemon stops, and shows again on the first tick after it is back.
TEST(StatusPollClientTest, StatusItemFindsARestartedDaemonOnTheNextTick) {
  RecordingView view;
  StatusPollClient client({}, PostToThisThread());
  std::vector<std::string> reports;
  RVStatusItem item({.view = &view,
                     .port = &client,
                     .exit_process = [](int) { ADD_FAILURE() << "the item must not quit"; },
                     .report = [&](const StatusItemReport& r) { reports.push_back(r.text); }});
  auto tick = [&] {
    const size_t titles = view.titles.size();
    item.UpdateStatusItemWithTimer();
    return RunLoopUntil([&] { return view.titles.size() > titles; });
  };

  auto port = std::make_unique<PortThread>(std::vector<std::string>{kPatronReply});
  ASSERT_TRUE(port->open());
  ASSERT_TRUE(tick());
  EXPECT_EQ(view.titles.back(), "00:45:12");
  ASSERT_TRUE(RunLoopUntil([&] { return port->item_created_messages == 1; }));

  port.reset();  // the daemon stops
  ASSERT_TRUE(tick());
  EXPECT_EQ(view.titles.back(), "");

  port = std::make_unique<PortThread>(std::vector<std::string>{"fields 00:30:00 50 0 0 0"});
  ASSERT_TRUE(port->open());
  ASSERT_TRUE(tick());
  EXPECT_EQ(view.titles.back(), "00:30:00");
  EXPECT_EQ(view.images.back().red_sector_percent(), 50);
  EXPECT_EQ(view.create_calls, 1);
}

}  // namespace
}  // namespace statusitem
