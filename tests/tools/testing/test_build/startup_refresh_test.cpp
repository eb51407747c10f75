// The daemon's test build as a process, with a server that stops answering
// just as it asks the daemon to refresh: by a "startup" push, or by coming
// back after a network change. A walk-up's log-on meanwhile (the login
// window, the password, the completion) is answered call by call within the
// login module's limit (three "Server Timeout"s and ten seconds), refused or
// alone as the configuration says, both by a client that connects for each
// call and by one that keeps its connection from before the refresh to the
// end of the log-on. The main thread, which serves the port, takes the
// first call while the refresh still waits on the server.

#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "tests/support/loopback_port.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"
#include "tests/tools/testing/test_build/daemon_test_support.h"
#include "tools/testing/plugin_standin/plugin_standin.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using plugin_standin::CallOutcome;
using plugin_standin::PluginCallResult;
using plugin_standin::PluginStandIn;
using ravelo_test::ProgramProcess;
using namespace daemon_test;

// Small, so that each case runs in seconds.
constexpr int64_t kServerTimeoutSeconds = 2;
// What the login module waits for one call.
constexpr int64_t kLoginModuleLimitMs = (3 * kServerTimeoutSeconds + 10) * 1000;
constexpr int64_t kStartLimitMs = 20000;

enum class Trigger { kStartupPush, kNetworkChange };
enum class Client { kConnectionPerCall, kOneConnection };

struct Case {
  const char* name;
  Trigger trigger;
  Client client;
  bool stand_alone_allowed;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class StartupRefreshTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    for (const auto& entry : std::filesystem::directory_iterator(ravelo_test::TestRoot()))
      std::filesystem::remove_all(entry.path());
    std::string error;
    ASSERT_TRUE(test_server::ReadScenarioText(RAVELO_SAMPLE_SCENARIO, &scenario_text_, &error))
        << error;
    if (GetParam().stand_alone_allowed) {
      ASSERT_TRUE(ReplaceAll(&scenario_text_,
                             "uint8 0                         # stand-alone allowed",
                             "uint8 1                         # stand-alone allowed"));
    }
    test_server::Scenario scenario;
    ASSERT_TRUE(test_server::ParseScenario(scenario_text_, "suite", &scenario, &error)) << error;
    server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    ASSERT_TRUE(client_port_.ok()) << client_port_.error();
    ASSERT_NO_FATAL_FAILURE(WriteDaemonSettings(server_->GetPort(), client_port_.port()));
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Server Timeout",
                                                 std::to_string(kServerTimeoutSeconds)));
  }

  bool StartDaemon() { return StartTestBuild(&daemon_, kStartLimitMs); }

  bool ServerGot(const std::string& verb) const { return ServerCount(*server_, verb) > 0; }

  size_t LogCount(const std::string& text) const {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++count;
    return count;
  }

  static plugin_standin::PluginStandInOptions LoginModuleOptions() {
    plugin_standin::PluginStandInOptions options;
    options.receive_timeout_ms = kLoginModuleLimitMs;
    return options;
  }

  std::string scenario_text_;
  std::unique_ptr<test_server::TestServer> server_;
  ravelo_test::LoopbackPort client_port_{ravelo_test::LoopbackPort::kForListener};
  ProgramProcess daemon_;
};

TEST_P(StartupRefreshTest, ALogOnIsAnsweredWhileARefreshWaitsOnASilentServer) {
  const Case& c = GetParam();
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  // The first message starts the daemon (its own exchanges answered); the
  // server's host is found reachable soon after.
  PluginStandIn boot;
  ASSERT_EQ(boot.Call("IsReserved").outcome, CallOutcome::kReply) << daemon_.Err();
  ASSERT_TRUE(WaitForStartUp(kStartLimitMs)) << Log();
  ASSERT_TRUE(PollUntil(
      [&] {
        PluginCallResult welcome = boot.Call("GetWelcomePrompt");
        return !welcome.fields.empty() && welcome.fields[0] == kWelcome;
      },
      kStartLimitMs))
      << Log();
  // The client that keeps its connection has it from before the refresh.
  PluginStandIn kept(LoginModuleOptions());
  ASSERT_EQ(kept.Call("IsReserved").outcome, CallOutcome::kReply);

  if (c.trigger == Trigger::kNetworkChange) {
    const size_t gone = LogCount("Network status changed, flags: 0");
    ASSERT_EQ(Control("reachable no"), "ok");
    ASSERT_TRUE(PollUntil([&] { return LogCount("Network status changed, flags: 0") > gone; },
                          kStartLimitMs))
        << Log();
  }
  // The server falls silent; the daemon is told to refresh.
  test_server::Scenario silent;
  std::string error;
  ASSERT_TRUE(test_server::ParseScenario(SilentScenario(scenario_text_), "silent", &silent, &error))
      << error;
  server_->SetScenario(std::move(silent));
  server_->ClearRequests();
  if (c.trigger == Trigger::kStartupPush) {
    test_server::PushResult reply =
        test_server::Push("127.0.0.1", client_port_.port(), "startup", {}, 10000);
    ASSERT_EQ(reply.ToText(), "reply success\nfield 5 0 int32 0\n");
  } else {
    ASSERT_EQ(Control("reachable yes"), "ok");
  }
  // The refresh has reached the server, which does not answer.
  ASSERT_TRUE(PollUntil([&] { return ServerGot("getclientconfig"); }, kStartLimitMs)) << Log();

  // The walk-up's calls, each within the login module's limit.
  std::unique_ptr<PluginStandIn> perCall;
  const auto call = [&](const std::string& function, const std::vector<std::string>& fields) {
    if (c.client == Client::kOneConnection)
      return kept.Call(function, fields);
    perCall = std::make_unique<PluginStandIn>(LoginModuleOptions());
    return perCall->Call(function, fields);
  };
  PluginCallResult commence = call("CommenceUserAuthentication", {});
  EXPECT_EQ(commence.outcome, CallOutcome::kNoReply) << commence.error;
  PluginCallResult password = call("AuthenticateUser", {"patron1", "1234", ""});
  ASSERT_EQ(password.outcome, CallOutcome::kReply) << password.error << Log();
  ASSERT_FALSE(password.fields.empty());
  // Refused unless the configuration allows use while the server is away.
  EXPECT_EQ(password.fields[0], c.stand_alone_allowed ? "1" : "0") << Log();
  PluginCallResult completion = call("AuthenticateComplete", {});
  EXPECT_EQ(completion.outcome, CallOutcome::kReply) << completion.error;
  ASSERT_FALSE(completion.fields.empty());
  EXPECT_EQ(completion.fields[0], c.stand_alone_allowed ? "1" : "0") << Log();

  // The main thread took the log-on's first call while the refresh still
  // waited on the server (the refresh's time-out came later), rather than
  // after the refresh, as a main thread busy with it would.
  const std::string log = Log();
  const size_t commenced = log.find("-> CSessionManager::CommenceUserAuthentication");
  const size_t refreshTimedOut =
      log.find("CClientConfiguration::LoadFromServer - HXException: Timed out");
  ASSERT_NE(commenced, std::string::npos) << log;
  ASSERT_NE(refreshTimedOut, std::string::npos) << log;
  EXPECT_LT(commenced, refreshTimedOut);

  EXPECT_TRUE(daemon_.running());
  EXPECT_EQ(daemon_.WaitForExit(0), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    StartupRefreshTest,
    ::testing::Values(
        Case{"StartupPushPerCallRefused", Trigger::kStartupPush, Client::kConnectionPerCall, false},
        Case{"StartupPushOneConnectionAlone", Trigger::kStartupPush, Client::kOneConnection, true},
        Case{"NetworkChangePerCallAlone", Trigger::kNetworkChange, Client::kConnectionPerCall,
             true},
        Case{"NetworkChangeOneConnectionRefused", Trigger::kNetworkChange, Client::kOneConnection,
             false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
