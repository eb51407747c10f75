// The daemon's test build as a process, its push listener met from outside
// the way a busy or hostile network meets it: connections from the server's
// own (loopback) address that say nothing stay open beside a push, and a
// thousand of them leave the daemon's threads as they were and its
// descriptors bounded; the daemon still ends cleanly on SIGTERM.

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Comms/RVListener.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port_client.h"
#include "tests/support/loopback_port.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"
#include "tests/tools/testing/test_build/daemon_test_support.h"
#include "tools/testing/plugin_standin/plugin_standin.h"
#include "tools/testing/test_build/control_protocol.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using ravelo_test::ProgramProcess;
using test_server::Field;
using namespace daemon_test;

constexpr int64_t kStartLimitMs = 20000;
// A generous bound on a push that nothing holds back.
constexpr int64_t kPushLimitMs = 2000;

// The entries of a folder under /proc (a process's threads or descriptors);
// -1 when it cannot be read.
int CountEntries(const std::string& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error)
    return -1;
  int count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error)
      return -1;
    ++count;
  }
  return count;
}

// A connection from the loopback address (the daemon's "Server Address")
// that sends nothing; closed when the object goes.
class SilentConnection {
 public:
  explicit SilentConnection(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
  }
  ~SilentConnection() {
    if (fd_ >= 0)
      close(fd_);
  }
  SilentConnection(const SilentConnection&) = delete;
  SilentConnection& operator=(const SilentConnection&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

class PushListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"/var/run", "/Library/Logs", "/Library/Caches"})
      std::filesystem::remove_all(platform::ResolvePath(folder));
    test_server::Scenario scenario;
    std::string error;
    ASSERT_TRUE(test_server::LoadScenarioFile(RAVELO_SAMPLE_SCENARIO, &scenario, &error)) << error;
    server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    ASSERT_TRUE(client_port_.ok()) << client_port_.error();
    ASSERT_NO_FATAL_FAILURE(WriteDaemonSettings(server_->GetPort(), client_port_.port()));
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Client Cache File Directory",
                                                 "/Library/Caches"));
  }

  // Starts the daemon and waits until its control socket answers and its
  // listener takes a push.
  void StartDaemon() {
    ASSERT_TRUE(daemon_.Start(RAVELO_DAEMON_TEST_BUILD, {}));
    ASSERT_TRUE(PollUntil(
        [&] {
          platform::LocalPortClient control(test_build::kControlPortName);
          return control.Send(test_build::kControlMessageId, "status", 1000, 1000)
                     .data.rfind("ok", 0) == 0;
        },
        kStartLimitMs))
        << daemon_.Err();
    // The login window's first start, at boot, starts the rest.
    plugin_standin::PluginStandIn standin;
    ASSERT_TRUE(PollUntil(
        [&] { return standin.Call("IsReserved").outcome == plugin_standin::CallOutcome::kReply; },
        kStartLimitMs));
    standin.Call("PluginStartup");
    ASSERT_TRUE(PollUntil(
        [&] {
          const plugin_standin::PluginCallResult welcome = standin.Call("GetWelcomePrompt");
          return !welcome.fields.empty() && welcome.fields[0] == kWelcome;
        },
        kStartLimitMs))
        << Log();
    ASSERT_TRUE(PollUntil([&] { return Push().replied; }, kStartLimitMs)) << Log();
  }

  // A push that a handler answers: a message for a patron who is not here.
  test_server::PushResult Push() {
    return test_server::Push("127.0.0.1", client_port_.port(), "sendmessage",
                             {Field::String("Hello."), Field::String("nobody7")}, kPushLimitMs);
  }

  std::string Proc(const char* what) const {
    return "/proc/" + std::to_string(daemon_.pid()) + "/" + what;
  }

  // SIGTERM ends the daemon with 0: under ThreadSanitizer a thread left
  // unjoined would make it 66.
  void StopDaemon() {
    daemon_.Terminate();
    EXPECT_EQ(daemon_.WaitForExit(kStartLimitMs), 0) << daemon_.Err();
  }

  std::unique_ptr<test_server::TestServer> server_;
  ravelo_test::LoopbackPort client_port_{ravelo_test::LoopbackPort::kForListener};
  ProgramProcess daemon_;
};

TEST_F(PushListenerTest, SixteenSilentConnectionsFromTheServersAddressDoNotHoldBackAPush) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  std::vector<std::unique_ptr<SilentConnection>> silent;
  for (int i = 0; i < 16; ++i) {
    silent.push_back(std::make_unique<SilentConnection>(client_port_.port()));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  // Within its own bound, with every silent connection still open.
  const test_server::PushResult result = Push();
  EXPECT_TRUE(result.replied) << result.ToText();
  EXPECT_FALSE(result.error_reply) << result.ToText();
  ASSERT_NO_FATAL_FAILURE(StopDaemon());
}

TEST_F(PushListenerTest, AThousandSilentConnectionsAddNoThreadAndFewDescriptors) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  // At idle, after a push has been served.
  const int idle_threads = CountEntries(Proc("task"));
  const int idle_descriptors = CountEntries(Proc("fd"));
  ASSERT_GT(idle_threads, 0);
  ASSERT_GT(idle_descriptors, 0);

  // This process holds a descriptor for each; the daemon keeps its own limit.
  constexpr int kSilent = 1000;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = kSilent + 200;
  if (limit.rlim_cur < wanted) {
    ASSERT_GE(limit.rlim_max, wanted) << "the hard limit on descriptors is too low";
    limit.rlim_cur = wanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  std::vector<std::unique_ptr<SilentConnection>> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.push_back(std::make_unique<SilentConnection>(client_port_.port()));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }

  // The daemon closes the oldest idle ones to stay within its bound.
  const int bound = idle_descriptors + static_cast<int>(RVListener::kMaxConnections);
  int descriptors = -1;
  EXPECT_TRUE(PollUntil(
      [&] {
        descriptors = CountEntries(Proc("fd"));
        return descriptors >= 0 && descriptors <= bound;
      },
      kStartLimitMs))
      << descriptors << " descriptors, bound " << bound;
  const test_server::PushResult result = Push();
  EXPECT_TRUE(result.replied) << result.ToText();
  EXPECT_FALSE(result.error_reply) << result.ToText();
  int threads = -1;
  EXPECT_TRUE(PollUntil(
      [&] {
        threads = CountEntries(Proc("task"));
        return threads == idle_threads;
      },
      kStartLimitMs))
      << threads << " threads, " << idle_threads << " at idle";
  // Polled: the daemon's own exchanges with the server open a socket now
  // and then.
  EXPECT_TRUE(PollUntil(
      [&] {
        descriptors = CountEntries(Proc("fd"));
        return descriptors >= 0 && descriptors <= bound;
      },
      kStartLimitMs))
      << descriptors << " descriptors, bound " << bound;
  std::printf(
      "push listener: %d threads at idle and after %d silent connections; "
      "%d descriptors at idle, %d after\n",
      idle_threads, kSilent, idle_descriptors, descriptors);
  silent.clear();
  ASSERT_NO_FATAL_FAILURE(StopDaemon());
}

}  // namespace
