// The daemon's test build as a process, started while its server is silent:
// every exchange of the daemon's start-up (the clock, the configuration, the
// session's recovery) waits out its time-out. Throughout, "IsReserved", the
// login window's welcome text and the status item's request are each
// answered within a second, from the computer as not yet started, and a
// walk-up's log-on calls, made at once, are each answered within the login
// module's limit once the start-up has ended. A stop meanwhile ends the
// daemon cleanly.

#include <atomic>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// Small, so that the case runs in seconds; the start-up still meets four
// time-outs (the clock, the configuration, the scheduled and the queued
// reservations) before a log-on may begin.
constexpr int64_t kServerTimeoutSeconds = 1;
// What the login module waits for one call.
constexpr int64_t kLoginModuleLimitMs = (3 * kServerTimeoutSeconds + 10) * 1000;
// What a read may take.
constexpr int64_t kReadLimitMs = 1000;
constexpr int64_t kStartLimitMs = 20000;

std::string Describe(const PluginCallResult& result) {
  std::string text = result.outcome == CallOutcome::kReply     ? "reply"
                     : result.outcome == CallOutcome::kNoReply ? "no reply"
                                                               : "failed: " + result.error;
  for (const std::string& field : result.fields)
    text += " [" + field + "]";
  return text;
}

class SilentStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : std::filesystem::directory_iterator(ravelo_test::TestRoot()))
      std::filesystem::remove_all(entry.path());
    std::string scenario_text;
    std::string error;
    ASSERT_TRUE(test_server::ReadScenarioText(RAVELO_SAMPLE_SCENARIO, &scenario_text, &error))
        << error;
    test_server::Scenario scenario;
    ASSERT_TRUE(
        test_server::ParseScenario(SilentScenario(scenario_text), "silent", &scenario, &error))
        << error;
    server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    ASSERT_TRUE(client_port_.ok()) << client_port_.error();
    ASSERT_NO_FATAL_FAILURE(WriteDaemonSettings(server_->GetPort(), client_port_.port()));
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Server Timeout",
                                                 std::to_string(kServerTimeoutSeconds)));
  }

  bool StartDaemon() { return StartTestBuild(&daemon_, kStartLimitMs); }

  bool ServerGot(const std::string& verb) const { return ServerCount(*server_, verb) > 0; }

  // SIGTERM ends the daemon with 0 within the stop's bound.
  void StopDaemon() {
    daemon_.Terminate();
    EXPECT_EQ(daemon_.WaitForExit(kStartLimitMs), 0) << daemon_.Err();
  }

  static plugin_standin::PluginStandInOptions Limit(int64_t limit_ms) {
    plugin_standin::PluginStandInOptions options;
    options.receive_timeout_ms = limit_ms;
    return options;
  }

  std::unique_ptr<test_server::TestServer> server_;
  ravelo_test::LoopbackPort client_port_{ravelo_test::LoopbackPort::kForListener};
  ProgramProcess daemon_;
};

TEST_F(SilentStartTest, ReadsAnswerThroughoutAStartUpOnASilentServerAndALogOnInTime) {
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();

  // The first message begins the start-up and is answered at once.
  PluginStandIn reader(Limit(kReadLimitMs));
  PluginCallResult first = reader.Call("IsReserved");
  ASSERT_EQ(first.outcome, CallOutcome::kReply) << Describe(first) << Log();

  // The status item's port opens with the start-up's first steps.
  ASSERT_TRUE(
      PollUntil([&] { return reader.AskStatus().outcome == CallOutcome::kReply; }, kReadLimitMs))
      << Log();

  // A walk-up comes at once, one connection per call, as the login window.
  std::atomic<bool> walkUpDone{false};
  std::vector<std::pair<std::string, PluginCallResult>> walkUp;
  std::thread window([&] {
    const std::vector<std::pair<std::string, std::vector<std::string>>> calls = {
        {"CommenceUserAuthentication", {}},
        {"AuthenticateUser", {"patron1", "1234", ""}},
        {"AuthenticateComplete", {}}};
    for (const auto& [function, fields] : calls) {
      PluginStandIn call(Limit(kLoginModuleLimitMs));
      const int64_t began = ravelo_test::MonotonicMs();
      PluginCallResult result = call.Call(function, fields);
      walkUp.emplace_back(
          function + " (" + std::to_string(ravelo_test::MonotonicMs() - began) + " ms)",
          std::move(result));
    }
    walkUpDone = true;
  });

  // Reads throughout, until the log-on has had its answers.
  int rounds = 0;
  while (!walkUpDone) {
    ++rounds;
    PluginCallResult reserved = reader.Call("IsReserved");
    EXPECT_EQ(reserved.outcome, CallOutcome::kReply)
        << "round " << rounds << ": " << Describe(reserved);
    PluginStandIn other(Limit(kReadLimitMs));
    PluginCallResult welcome = other.Call("GetWelcomePrompt");
    EXPECT_EQ(welcome.outcome, CallOutcome::kReply)
        << "round " << rounds << ": " << Describe(welcome);
    plugin_standin::StatusResult status = other.AskStatus();
    EXPECT_EQ(status.outcome, CallOutcome::kReply) << "round " << rounds << ": " << status.error;
    EXPECT_TRUE(status.no_session) << "round " << rounds;
    if (::testing::Test::HasFailure())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  window.join();
  // The start-up met at least two of the server's time-outs meanwhile.
  EXPECT_GE(rounds, static_cast<int>(2 * kServerTimeoutSeconds * 1000 / (kReadLimitMs + 100)));

  // Each of the log-on's calls was answered (none left to the module's
  // limit), and the walk-up was refused: nothing is configured.
  ASSERT_EQ(walkUp.size(), 3u);
  for (const auto& [function, result] : walkUp)
    EXPECT_NE(result.outcome, CallOutcome::kFailed)
        << function << ": " << Describe(result) << Log();
  for (size_t step : {1u, 2u}) {
    ASSERT_FALSE(walkUp[step].second.fields.empty()) << walkUp[step].first;
    EXPECT_EQ(walkUp[step].second.fields[0], "0") << walkUp[step].first;
  }
  // The log-on reached the engine only after the configuration's load had
  // given up and the whole start-up had ended: its order holds.
  const std::string log = Log();
  const size_t commenced = log.find("-> CSessionManager::CommenceUserAuthentication");
  const size_t loadTimedOut = log.find("CClientConfiguration::LoadFromServer - HXException");
  ASSERT_NE(commenced, std::string::npos) << log;
  ASSERT_NE(loadTimedOut, std::string::npos) << log;
  EXPECT_LT(loadTimedOut, commenced);
  EXPECT_LT(log.find(CContext::kStartedLogLine), commenced);

  EXPECT_TRUE(daemon_.running());
  StopDaemon();
}

// SIGTERM while the start-up waits on the silent server: the daemon stops
// at once and cleanly (under ThreadSanitizer a report or a thread left
// unjoined would end it with 66), the start-up's thread notwithstanding.
TEST_F(SilentStartTest, AStopDuringTheStartUpEndsTheDaemonCleanly) {
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  PluginStandIn reader(Limit(kReadLimitMs));
  ASSERT_EQ(reader.Call("IsReserved").outcome, CallOutcome::kReply) << Log();
  ASSERT_TRUE(PollUntil([&] { return ServerGot("getclientconfig"); }, kStartLimitMs)) << Log();
  EXPECT_EQ(Log().find(CContext::kStartedLogLine), std::string::npos);
  StopDaemon();
}

}  // namespace
