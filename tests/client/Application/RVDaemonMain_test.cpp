// The daemon's entry: whether it runs at all, the port it opens, and the
// start-up that the plug-in's first message sets off, with the plug-in's
// welcome text following the server's reachability. One process: the real
// daemon over the test server, the recording system actions, a fake
// network and virtual time; the plug-in is a thread of this test.

#include "client/Application/RVDaemonMain.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/Comms/RVVerbManager.h"
#include "client/Daemon/RVDaemonMessagePoint.h"
#include "client/Daemon/RVPluginPortCodec.h"
#include "library/hx/RsaCrypt.h"
#include "platform/host/host_info.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port.h"
#include "platform/ports/local_port_client.h"
#include "platform/ports/local_port_wire.h"
#include "platform/testing/fake_host_info.h"
#include "platform/testing/fake_reachability_network.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Application/ApplicationTestSupport.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/support/loopback_port.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using ::testing::HasSubstr;

constexpr char kDomain[] = "com.halvex.ravelo";
using application_test::kServerHost;
constexpr int64_t kPortTimeoutMs = 10000;

bool PortSocketExists() {
  return std::filesystem::exists(platform::LocalPortSocketPath(platform::kDaemonPortName));
}

// The plug-in's side: one enciphered request, its reply's fields.
struct PluginReply {
  bool replied = false;
  std::vector<std::string> fields;
};

PluginReply Ask(platform::LocalPortClient& client, const std::vector<std::string>& request) {
  PluginReply result;
  const platform::LocalPortResult sent =
      client.Send(0, RVPluginPortCodec::EncodeRequest(request), kPortTimeoutMs, kPortTimeoutMs);
  if (!sent.has_reply()) {
    return result;
  }
  const RVPluginPortCodec::Decoded decoded = RVPluginPortCodec::DecodeReply(sent.data);
  result.replied = decoded.ok();
  result.fields = decoded.fields;
  return result;
}

class RVDaemonMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    config_test::MakeCacheFolder();
    platform::SetSystemActionsForTesting(&actions_);
    host_.is_root = true;
    platform::SetHostInfoForTesting(&host_);
  }
  void TearDown() override {
    platform::SetSystemActionsForTesting(nullptr);
    platform::SetHostInfoForTesting(nullptr);
  }

  RVDaemonMain::Options DaemonOptions() {
    RVDaemonMain::Options options;
    options.context = application_test::TestCollaborators(link_, verbs_, network_);
    return options;
  }

  platform::ScopedManualClock clock_;
  platform::RunLoop* loop_ = platform::RunLoop::Current();
  platform::RecordingSystemActions actions_;
  platform::FakeHostInfo host_;
  config_test::ServerLink link_{application_test::LibraryScenario()};
  std::shared_ptr<platform::FakeReachabilityNetwork> network_ =
      std::make_shared<platform::FakeReachabilityNetwork>();
  RVVerbManager verbs_;
};

TEST_F(RVDaemonMainTest, ADisabledClientExitsAtOnceWithoutAPort) {
  for (const char* value : {static_cast<const char*>(nullptr), "0", "enabled", "", " 0x1"}) {
    if (value == nullptr) {
      ASSERT_TRUE(platform::Preferences::Remove(kDomain, RVDaemonMain::kClientEnabledKey));
    } else {
      ASSERT_TRUE(
          platform::Preferences::SetString(kDomain, RVDaemonMain::kClientEnabledKey, value));
    }
    EXPECT_EQ(RVDaemonMain::main(DaemonOptions()), 0) << (value ? value : "(absent)");
    EXPECT_FALSE(PortSocketExists()) << (value ? value : "(absent)");
  }
  EXPECT_TRUE(link_.Verbs().empty());
  EXPECT_TRUE(actions_.CallStrings().empty());
}

TEST_F(RVDaemonMainTest, APortNameHeldElsewhereEndsTheDaemonWithStatusOne) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, RVDaemonMain::kClientEnabledKey, "1"));
  RVDaemonMessagePoint other({});
  ASSERT_FALSE(other.Open());

  testing::internal::CaptureStderr();
  const int status = RVDaemonMain::main(DaemonOptions());
  const std::string stderrText = testing::internal::GetCapturedStderr();

  EXPECT_EQ(status, 1);
  EXPECT_THAT(stderrText,
              HasSubstr("RVDaemonMain::main - Failed to open a message port. Exiting."));
  EXPECT_TRUE(link_.Verbs().empty());
}

// Without the fixture, whose test server makes the process's key pair itself.
TEST(RVDaemonMainKeyTest, TheKeyPairIsMadeBeforeStartUpSoThePushListenerListensAtOnce) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, RVDaemonMain::kClientEnabledKey, "1"));
  platform::RunLoop* loop = platform::RunLoop::Current();
  // The loop's first turn, before any message has started the daemon up.
  bool keyMade = false;
  loop->Post([&] {
    keyMade = RsaCrypt::ProcessKeyMade();
    loop->Stop();
  });
  RVDaemonMain::Options options;
  options.run_loop = loop;
  EXPECT_EQ(RVDaemonMain::main(options), 0);
  EXPECT_TRUE(keyMade);
}

TEST_F(RVDaemonMainTest, TheFirstMessageStartsTheDaemonAndTheWelcomeFollowsReachability) {
  static constexpr char kWelcome[] = "Welcome to the Main Library. Log on with your library card.";
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, RVDaemonMain::kClientEnabledKey, "1"));
  ravelo_test::LoopbackPort clientPort(ravelo_test::LoopbackPort::kForListener);
  ASSERT_TRUE(clientPort.ok()) << clientPort.error();
  link_.store().Set("Client Port", std::to_string(clientPort.port()));
  network_->SetHostReachable(kServerHost, false);

  // The plug-in: asks for the welcome text as the server's host goes from
  // unreachable to reachable and back, then stops the daemon's loop.
  std::vector<std::string> welcomes;
  std::thread plugin([&] {
    platform::LocalPortClient client(platform::kDaemonPortName);
    // The port opens when main runs; until then there is no socket.
    PluginReply first;
    for (int i = 0; i < 500 && !first.replied; ++i) {
      first = Ask(client, {"GetWelcomePrompt"});
      if (!first.replied) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    welcomes.push_back(first.fields.empty() ? "(none)" : first.fields[0]);

    // The start-up goes on off the port's thread: the welcome comes once it
    // has loaded the configuration and recovered the session.
    const auto welcomeBecomes = [&](bool outOfOrder) {
      for (int i = 0; i < 500; ++i) {
        const PluginReply reply = Ask(client, {"GetWelcomePrompt"});
        const std::string text = reply.fields.empty() ? "(none)" : reply.fields[0];
        if (text == (outOfOrder ? std::string("text 60076") : std::string(kWelcome))) {
          welcomes.push_back(text);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      welcomes.push_back("(never changed)");
    };
    network_->SetHostReachable(kServerHost, true);
    network_->AnnounceChange();
    welcomeBecomes(false);
    network_->SetHostReachable(kServerHost, false);
    network_->AnnounceChange();
    welcomeBecomes(true);
    loop_->Post([this] { loop_->Stop(); });
  });

  const int status = RVDaemonMain::main(DaemonOptions());
  plugin.join();

  EXPECT_EQ(status, 0);
  // The start-up (the time request, the configuration) ran.
  EXPECT_GE(link_.server().GetRequestCount(), 5u);
  ASSERT_EQ(welcomes.size(), 3u);
  EXPECT_EQ(welcomes[0], "text 60076");
  EXPECT_EQ(welcomes[1], kWelcome);
  EXPECT_EQ(welcomes[2], "text 60076");
  EXPECT_THAT(actions_.CallStrings(), ::testing::Contains("DisableNetworkTime()"));
}

}  // namespace
