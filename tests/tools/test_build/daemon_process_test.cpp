// The daemon's test build as a process under the test's temporary root,
// against the test server on loopback, driven through the plug-in stand-in
// and the control socket: it answers, SIGTERM saves and ends it with 0, a
// second daemon ends with 1, and a daemon whose client is not enabled ends
// at once with 0.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/local_port.h"
#include "platform/local_port_client.h"
#include "platform/path_root.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "tests/support/program_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tools/plugin_standin/plugin_standin.h"
#include "tools/test_build/control_protocol.h"
#include "tools/test_build/journal.h"
#include "tools/test_server/scenario.h"
#include "tools/test_server/test_server.h"

namespace {

using plugin_standin::CallOutcome;
using plugin_standin::PluginStandIn;
using ravelo_test::ProgramProcess;

constexpr char kDomain[] = "com.halvex.ravelo";
constexpr char kLogPath[] = "/Library/Logs/com.halvex.ravelo.daemon.log";
constexpr char kStringsPath[] =
    "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/English.lproj/"
    "Localizable.strings";
constexpr char kWelcome[] = "Welcome to the Main Library. Log on with your library card.";
constexpr char kOutOfOrder[] =
    "This computer is out of order. Please use another computer, or ask library staff for help.";
constexpr int64_t kStartLimitMs = 20000;

// A loopback port nobody listens on now, for the daemon's push listener.
uint16_t FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DaemonProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's root serves every case: each starts from an empty one,
    // without the sockets, journal and files an earlier daemon left.
    for (const auto& entry : std::filesystem::directory_iterator(ravelo_test::TestRoot()))
      std::filesystem::remove_all(entry.path());
    test_server::Scenario scenario;
    std::string error;
    ASSERT_TRUE(test_server::LoadScenarioFile(RAVELO_SAMPLE_SCENARIO, &scenario, &error)) << error;
    server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
    ASSERT_TRUE(server_->Start(0, &error)) << error;

    const std::pair<const char*, std::string> kSettings[] = {
        {"Client Enabled", "1"},
        {"Server Address", "127.0.0.1"},
        {"Server Port", std::to_string(server_->GetPort())},
        {"Client Port", std::to_string(FreeLoopbackPort())},
        {"Client Logging Enabled", "1"},
    };
    for (const auto& [key, value] : kSettings)
      ASSERT_TRUE(platform::Preferences::SetString(kDomain, key, value));
    std::filesystem::create_directories(platform::ResolvePath("/Library/Logs"));
    ravelo_test::WriteFileUnderRoot(kStringsPath, ReadFile(RAVELO_STRINGS_TABLE));
  }

  // Starts a daemon and waits until its control socket answers.
  bool StartDaemon(ProgramProcess* daemon, std::vector<std::string> extra_args = {}) {
    if (!daemon->Start(RAVELO_DAEMON_TEST_BUILD, std::move(extra_args)))
      return false;
    platform::LocalPortClient control(test_build::kControlPortName);
    const int64_t deadline = ravelo_test::MonotonicMs() + kStartLimitMs;
    while (ravelo_test::MonotonicMs() < deadline) {
      platform::LocalPortResult result =
          control.Send(test_build::kControlMessageId, "status", 1000, 1000);
      if (result.has_reply() && result.data.rfind("ok", 0) == 0)
        return WaitForPluginPort();
      if (daemon->WaitForExit(50) != -1)
        return false;
    }
    return false;
  }

  // The plug-in port opens right after the control socket.
  static bool WaitForPluginPort() {
    const std::string socket = platform::ResolvePath("/var/run/com.halvex.ravelo.daemon");
    const int64_t deadline = ravelo_test::MonotonicMs() + kStartLimitMs;
    while (!std::filesystem::exists(socket) && ravelo_test::MonotonicMs() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(socket);
  }

  // Asks for the welcome text until it is |expected|, a few seconds at most;
  // returns the last one.
  static std::string WaitForWelcome(PluginStandIn* standin, const std::string& expected) {
    std::string welcome;
    const int64_t deadline = ravelo_test::MonotonicMs() + kStartLimitMs;
    do {
      plugin_standin::PluginCallResult result = standin->Call("GetWelcomePrompt");
      welcome = result.fields.empty() ? "(no reply)" : result.fields[0];
      if (welcome == expected)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (ravelo_test::MonotonicMs() < deadline);
    return welcome;
  }

  static std::string Control(const std::string& command) {
    platform::LocalPortClient control(test_build::kControlPortName);
    return control.Send(test_build::kControlMessageId, command, 5000, 60000).data;
  }

  static std::string Log() { return ravelo_test::ReadFileUnderRoot(kLogPath); }
  static std::string Journal() { return ravelo_test::ReadFileUnderRoot(test_build::kJournalPath); }

  bool ServerGot(const std::string& verb) const {
    for (const test_server::RecordedRequest& request : server_->GetRequests()) {
      if (request.verb == verb)
        return true;
    }
    return false;
  }

  std::unique_ptr<test_server::TestServer> server_;
};

TEST_F(DaemonProcessTest, AnswersThePluginAndTheStatusItem) {
  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon)) << daemon.Err();
  PluginStandIn standin;

  // The first message starts the daemon, then is answered.
  plugin_standin::PluginCallResult reserved = standin.Call("IsReserved");
  ASSERT_EQ(reserved.outcome, CallOutcome::kReply) << reserved.error << daemon.Err();
  EXPECT_EQ(reserved.fields, std::vector<std::string>{"0"});
  EXPECT_EQ(standin.Call("IsConfigurationValid").fields, std::vector<std::string>{"1"});
  // The server's host is found reachable soon after start-up; the plug-in
  // asks again when the daemon says the interface needs refreshing.
  EXPECT_EQ(WaitForWelcome(&standin, kWelcome), kWelcome);
  EXPECT_EQ(standin.Call("GetNoticeConfiguration").fields.size(), 4u);
  // A refused request changes nothing: the next one is answered.
  EXPECT_EQ(standin.Call("isreserved").outcome, CallOutcome::kNoReply);
  EXPECT_EQ(standin.Call("AuthenticateUser", {"patron1"}).outcome, CallOutcome::kNoReply);
  EXPECT_EQ(standin.Call("IsEnabled").outcome, CallOutcome::kReply);

  // The control socket's reachability reaches the daemon's watcher: the
  // server's host away and stand-alone use not allowed, the computer is out
  // of order, and back again.
  EXPECT_EQ(Control("reachable no"), "ok");
  EXPECT_EQ(WaitForWelcome(&standin, kOutOfOrder), kOutOfOrder);
  EXPECT_EQ(Control("reachable yes"), "ok");
  EXPECT_EQ(WaitForWelcome(&standin, kWelcome), kWelcome);

  plugin_standin::StatusResult status = standin.AskStatus();
  EXPECT_EQ(status.outcome, CallOutcome::kReply) << status.error;
  EXPECT_TRUE(status.no_session);

  // Start-up took the clock from the server, through the journal's actions
  // and never the computer's.
  EXPECT_TRUE(ServerGot("raveloservertimesynch"));
  const std::string journal = Journal();
  EXPECT_NE(journal.find(" system DisableNetworkTime()\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find(" system SetClock("), std::string::npos) << journal;
  EXPECT_NE(Log().find("Starting New Log"), std::string::npos);
}

// On the real clock the daemon follows the computer's time: the control
// socket cannot move it, the daemon's own clock setting (from the server at
// start-up) is only journaled, and each journal line's two stamps agree.
TEST_F(DaemonProcessTest, OnTheRealClockNothingMovesTheClock) {
  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon, {"--real-clock"})) << daemon.Err();
  PluginStandIn standin;
  ASSERT_EQ(standin.Call("IsReserved").outcome, CallOutcome::kReply) << daemon.Err();
  EXPECT_EQ(WaitForWelcome(&standin, kWelcome), kWelcome);

  const std::string status = Control("status");
  EXPECT_NE(status.find("\nclock-kind real\n"), std::string::npos) << status;
  EXPECT_EQ(Control("advance 3600").rfind("error", 0), 0u);
  EXPECT_EQ(Control("set-clock 1767603600").rfind("error", 0), 0u);

  const std::string journal = Journal();
  EXPECT_NE(journal.find(", real clock\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find(" system SetClock("), std::string::npos) << journal;
  // Every line: its virtual time (whole seconds, local) within two seconds
  // of its real stamp.
  std::istringstream lines(journal);
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    struct tm parts = {};
    ASSERT_NE(strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &parts), nullptr) << line;
    parts.tm_isdst = -1;
    const time_t virtual_seconds = mktime(&parts);
    const size_t at = line.find(" @");
    ASSERT_NE(at, std::string::npos) << line;
    const double real_seconds = std::stod(line.substr(at + 2));
    EXPECT_LT(std::abs(real_seconds - static_cast<double>(virtual_seconds)), 2.0) << line;
    ++checked;
  }
  EXPECT_GE(checked, 3);
  daemon.Terminate();
  EXPECT_EQ(daemon.WaitForExit(10000), 0);
}

TEST_F(DaemonProcessTest, SigtermSavesTheSessionDataAndExitsZero) {
  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon)) << daemon.Err();
  PluginStandIn standin;
  ASSERT_EQ(standin.Call("IsReserved").outcome, CallOutcome::kReply);
  // The login window appears: the computer is held for a walk-up.
  EXPECT_EQ(standin.Call("CommenceUserAuthentication").outcome, CallOutcome::kNoReply);

  daemon.Terminate();
  EXPECT_EQ(daemon.WaitForExit(kStartLimitMs), 0) << daemon.Err();
  const std::string log = Log();
  const size_t signal = log.find("RVDaemonStop - Signal 15 from process ");
  const size_t saved = log.find("<- CSessionManager::SaveSessionData");
  const size_t stopped = log.find("RVDaemonStop - Stopped.");
  ASSERT_NE(signal, std::string::npos) << log;
  ASSERT_NE(saved, std::string::npos) << log;
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(signal, saved);
  EXPECT_LT(saved, stopped);
}

// A stopped service does not lose the running session: its data and its
// checkpoint are on disk when the daemon has gone.
TEST_F(DaemonProcessTest, SigtermSavesARunningSession) {
  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon)) << daemon.Err();
  PluginStandIn standin;
  ASSERT_EQ(WaitForWelcome(&standin, kWelcome), kWelcome);
  standin.Call("CommenceUserAuthentication");
  ASSERT_EQ(standin.Call("AuthenticateUser", {"patron1", "1234", ""}).fields,
            (std::vector<std::string>{"1", ""}));
  ASSERT_EQ(standin.Call("AuthenticateComplete").fields, (std::vector<std::string>{"1", ""}));
  EXPECT_EQ(Control("console-user patron1 1001"), "ok");
  standin.Call("StartSession");
  ASSERT_EQ(standin.Call("GetRemainingSeconds").fields, std::vector<std::string>{"3600"});

  const char* const kFiles[] = {"/Library/Caches/com.halvex.ravelo.RVClientSessionData.bin",
                                "/Library/Caches/com.halvex.ravelo.RVClientCurrentSession.bin"};
  for (const char* file : kFiles)
    std::filesystem::remove(platform::ResolvePath(file));
  daemon.Terminate();
  EXPECT_EQ(daemon.WaitForExit(kStartLimitMs), 0) << daemon.Err();
  for (const char* file : kFiles)
    EXPECT_TRUE(std::filesystem::exists(platform::ResolvePath(file))) << file;
}

TEST_F(DaemonProcessTest, ASecondDaemonExitsOne) {
  ProgramProcess first;
  ASSERT_TRUE(StartDaemon(&first)) << first.Err();
  ProgramProcess second;
  ASSERT_TRUE(second.Start(RAVELO_DAEMON_TEST_BUILD, {}));
  EXPECT_EQ(second.WaitForExit(kStartLimitMs), 1) << second.Err();
  // The first one still serves.
  EXPECT_EQ(PluginStandIn().Call("IsReserved").outcome, CallOutcome::kReply);
}

// Whoever holds the plug-in port's name, the daemon cannot start its own.
TEST_F(DaemonProcessTest, ATakenPluginPortExitsOne) {
  std::unique_ptr<platform::LocalPortOwner> holder = platform::LocalPortOwner::Open(
      platform::kDaemonPortName, {platform::AllowRootOnly()},
      [](const platform::LocalPortRequest&) { return std::optional<std::string>(); }, nullptr,
      nullptr);
  ASSERT_TRUE(holder);
  ProgramProcess daemon;
  ASSERT_TRUE(daemon.Start(RAVELO_DAEMON_TEST_BUILD, {}));
  EXPECT_EQ(daemon.WaitForExit(kStartLimitMs), 1);
  EXPECT_NE(daemon.Err().find("RVDaemonMain::main - Failed to open a message port. Exiting."),
            std::string::npos)
      << daemon.Err();
}

TEST_F(DaemonProcessTest, AClientNotEnabledExitsZeroAtOnce) {
  const char* const kValues[] = {nullptr, "0", "no"};
  for (const char* value : kValues) {
    SCOPED_TRACE(value ? value : "(absent)");
    if (value)
      ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Client Enabled", value));
    else
      ASSERT_TRUE(platform::Preferences::Remove(kDomain, "Client Enabled"));
    ravelo_test::ProgramResult result =
        ravelo_test::RunProgram({RAVELO_DAEMON_TEST_BUILD}, {}, kStartLimitMs);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(
        std::filesystem::exists(platform::ResolvePath("/var/run/com.halvex.ravelo.daemon")));
  }
  EXPECT_FALSE(ServerGot("raveloservertimesynch"));
}

}  // namespace
