// The daemon's test build as a process under the test's temporary root,
// against the test server on loopback, driven through the plug-in stand-in
// and the control socket: it answers, SIGTERM saves and ends it with 0, a
// second daemon ends with 1, a daemon whose client is not enabled ends at
// once with 0 and says why, one whose preferences file is unusable ends with
// 1 and says why, and the lines on its standard error carry the journal's
// priorities when that is the journal's stream.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port.h"
#include "platform/ports/local_port_client.h"
#include "platform/ports/local_port_wire.h"
#include "platform/time/run_loop.h"
#include "tests/support/loopback_port.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"
#include "tests/tools/testing/test_build/daemon_test_support.h"
#include "tools/testing/plugin_standin/plugin_standin.h"
#include "tools/testing/test_build/control_protocol.h"
#include "tools/testing/test_build/journal.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using plugin_standin::CallOutcome;
using plugin_standin::PluginStandIn;
using ravelo_test::ProgramProcess;
using namespace daemon_test;

constexpr char kOutOfOrder[] =
    "This computer is out of order. Please use another computer, or ask library staff for help.";
constexpr int64_t kStartLimitMs = 20000;
// The stop's bound on its save, and what a slow machine may add to it.
constexpr int64_t kStopBoundMs = 10000;
constexpr int64_t kStopMarginMs = 5000;
// What a stop must leave on disk for the running session to survive it.
constexpr const char* kSessionFiles[] = {
    "/var/db/ravelo/com.halvex.ravelo.RVClientSessionData.bin",
    "/var/db/ravelo/com.halvex.ravelo.RVClientCurrentSession.bin"};

// Puts a file where the daemon's state folder (as the folder map names it)
// was, so that no save can succeed, not even as root. The daemon may be
// writing into the folder meanwhile, so the folder is removed and the file
// made in its place until the file wins; false when it never did.
bool ReplaceStateFolderByAFile() {
  const std::string folder = platform::ResolvePath("/var/db/ravelo");
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    const int fd = open(folder.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const bool written = write(fd, "not a folder", 12) == 12;
      close(fd);
      return written;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class DaemonProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What an earlier test's daemon left (its sockets, its log, a session it
    // saved) would change what this one's does.
    for (const char* folder : {"/var/run", "/Library/Logs", "/Library/Caches", "/var/db/ravelo"})
      std::filesystem::remove_all(platform::ResolvePath(folder));
    test_server::Scenario scenario;
    std::string error;
    ASSERT_TRUE(test_server::LoadScenarioFile(RAVELO_SAMPLE_SCENARIO, &scenario, &error)) << error;
    server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
    ASSERT_TRUE(server_->Start(0, &error)) << error;

    ASSERT_TRUE(client_port_.ok()) << client_port_.error();
    ASSERT_NO_FATAL_FAILURE(
        daemon_test::WriteDaemonSettings(server_->GetPort(), client_port_.port()));
    // As the setup assistant seeds it: the default folder, which the daemon
    // makes, not one it waits for.
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Client Cache File Directory",
                                                 "/Library/Caches"));
  }

  // Starts a daemon and waits until its control socket and plug-in port
  // answer.
  bool StartDaemon(ProgramProcess* daemon,
                   std::vector<std::string> extra_args = {},
                   const std::map<std::string, std::string>& environment = {}) {
    return StartTestBuild(daemon, kStartLimitMs, std::move(extra_args), environment);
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

  // The sample patron's log-on up to the server's answer to the password.
  static void BeginPatronLogOn(PluginStandIn* standin) {
    standin->Call("CommenceUserAuthentication");
    ASSERT_EQ(standin->Call("AuthenticateUser", {"patron1", "1234", ""}).fields,
              (std::vector<std::string>{"1", ""}));
  }

  bool ServerGot(const std::string& verb) const { return ServerCount(*server_, verb) > 0; }

  std::unique_ptr<test_server::TestServer> server_;
  // The daemon's push listener's port, held for it while the test runs.
  ravelo_test::LoopbackPort client_port_{ravelo_test::LoopbackPort::kForListener};
};

TEST_F(DaemonProcessTest, AnswersThePluginAndTheStatusItem) {
  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon)) << daemon.Err();
  PluginStandIn standin;

  // The first message begins the start-up and is answered at once; the
  // configuration comes with the start-up's end, and with it the computer
  // free.
  plugin_standin::PluginCallResult reserved = standin.Call("IsReserved");
  ASSERT_EQ(reserved.outcome, CallOutcome::kReply) << reserved.error << daemon.Err();
  ASSERT_TRUE(PollUntil(
      [&] { return standin.Call("IsConfigurationValid").fields == std::vector<std::string>{"1"}; },
      kStartLimitMs))
      << Log();
  EXPECT_TRUE(
      PollUntil([&] { return standin.Call("IsReserved").fields == std::vector<std::string>{"0"}; },
                kStartLimitMs));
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
  // Its log, in the Linux log folder it made itself, from the first line; its
  // cache folder, made too (0700), holds the configuration it loaded.
  const std::string log = Log();
  EXPECT_EQ(platform::ResolvePath(kLogPath),
            platform::Root() + "/var/log/ravelo/com.halvex.ravelo.daemon.log");
  EXPECT_NE(log.find("Starting New Log"), std::string::npos) << log;
  EXPECT_LT(log.find("Starting New Log"), log.find('\n')) << log;
  const std::string cache = platform::Root() + "/var/cache/ravelo";
  EXPECT_EQ(std::filesystem::status(cache).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(cache + "/com.halvex.ravelo.RVClientConfiguration.bin"));
  EXPECT_EQ(log.find("Unable to open Cache folder"), std::string::npos) << log;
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
  ASSERT_NO_FATAL_FAILURE(BeginPatronLogOn(&standin));
  ASSERT_EQ(standin.Call("AuthenticateComplete").fields, (std::vector<std::string>{"1", ""}));
  EXPECT_EQ(Control("console-user patron1 1001"), "ok");
  standin.Call("StartSession");
  ASSERT_EQ(standin.Call("GetRemainingSeconds").fields, std::vector<std::string>{"3600"});

  for (const char* file : kSessionFiles)
    std::filesystem::remove(platform::ResolvePath(file));
  daemon.Terminate();
  EXPECT_EQ(daemon.WaitForExit(kStartLimitMs), 0) << daemon.Err();
  for (const char* file : kSessionFiles)
    EXPECT_TRUE(std::filesystem::exists(platform::ResolvePath(file))) << file;
}

// The server freezes while the log-on's "sessionstart" is in flight, which
// the daemon's main thread awaits holding the session manager's lock. A
// stop still saves the session, within its bound and long before "Server
// Timeout" (30 seconds here) would have freed the lock.
TEST_F(DaemonProcessTest, SigtermWithAFrozenServerSavesTheSessionWithinTheBound) {
  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon)) << daemon.Err();
  PluginStandIn standin;
  ASSERT_EQ(WaitForWelcome(&standin, kWelcome), kWelcome);
  ASSERT_NO_FATAL_FAILURE(BeginPatronLogOn(&standin));

  std::string text = ReadFile(RAVELO_SAMPLE_SCENARIO);
  ASSERT_TRUE(
      ReplaceAll(&text, "verb sessionstart\n  status 0\n", "verb sessionstart\n  silent\n"));
  test_server::Scenario frozen;
  std::string error;
  ASSERT_TRUE(test_server::ParseScenario(text, "frozen", &frozen, &error)) << error;
  server_->SetScenario(std::move(frozen));

  for (const char* file : kSessionFiles)
    std::filesystem::remove(platform::ResolvePath(file));
  std::thread complete([] { PluginStandIn().Call("AuthenticateComplete"); });
  // Generous: a loaded machine running sanitizer builds side by side.
  const int64_t asked_by = ravelo_test::MonotonicMs() + 3 * kStartLimitMs;
  while (!ServerGot("sessionstart") && ravelo_test::MonotonicMs() < asked_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!ServerGot("sessionstart")) {
    // The caller's thread is joined before the case fails, so the failure
    // is reported rather than ending the binary.
    daemon.Terminate();
    daemon.WaitForExit(kStopBoundMs + kStopMarginMs);
    complete.join();
    FAIL() << "the daemon never sent \"sessionstart\": " << daemon.Err();
  }

  const int64_t started = ravelo_test::MonotonicMs();
  daemon.Terminate();
  const int status = daemon.WaitForExit(kStopBoundMs + kStopMarginMs);
  const int64_t took = ravelo_test::MonotonicMs() - started;
  complete.join();
  EXPECT_EQ(status, 0) << daemon.Err();
  EXPECT_LT(took, kStopBoundMs + kStopMarginMs);
  for (const char* file : kSessionFiles)
    EXPECT_TRUE(std::filesystem::exists(platform::ResolvePath(file))) << file;
  const std::string log = Log();
  EXPECT_NE(log.find("RVDaemonStop - Stopped."), std::string::npos) << log;
}

// A save that fails at the stop (the state folder cannot be written): the
// stop still owes the server nothing it can send. With the server there the
// session's end goes out and the stop is clean; with the server away the end
// is lost, which is an error and a non-zero exit, not "Stopped." and 0.
TEST_F(DaemonProcessTest, ASaveThatFailsAtTheStopSendsTheEndOrExitsNonZero) {
  struct Case {
    const char* name;
    bool server_answers;
  };
  for (const Case& c : {Case{"server answers", true}, Case{"server away", false}}) {
    SCOPED_TRACE(c.name);
    ProgramProcess daemon;
    ASSERT_TRUE(StartDaemon(&daemon)) << daemon.Err();
    PluginStandIn standin;
    ASSERT_EQ(WaitForWelcome(&standin, kWelcome), kWelcome);
    standin.Call("CommenceUserAuthentication");
    standin.Call("AuthenticateUser", {"patron1", "1234", ""});
    ASSERT_EQ(standin.Call("AuthenticateComplete").fields, (std::vector<std::string>{"1", ""}));
    standin.Call("StartSession");
    ASSERT_EQ(standin.Call("GetRemainingSeconds").fields, std::vector<std::string>{"3600"});

    // The state folder is gone and a file stands in its place.
    const std::string folder = platform::ResolvePath("/var/db/ravelo");
    ASSERT_TRUE(ReplaceStateFolderByAFile());
    if (!c.server_answers)
      server_->Stop();
    daemon.Terminate();
    const int status = daemon.WaitForExit(kStopBoundMs + kStopMarginMs);
    const std::string log = Log();
    EXPECT_NE(log.find("RVArchive::SaveToFile - Error: "), std::string::npos) << log;
    if (c.server_answers) {
      EXPECT_EQ(status, 0) << daemon.Err();
      EXPECT_TRUE(ServerGot("sessionend"));
      EXPECT_NE(log.find("the session was ended. Stopped."), std::string::npos) << log;
    } else {
      EXPECT_EQ(status, 2) << daemon.Err();
      EXPECT_NE(log.find("RVDaemonStop - The session data could not be saved"), std::string::npos)
          << log;
      EXPECT_EQ(log.find("RVDaemonStop - Stopped."), std::string::npos) << log;
    }
    std::filesystem::remove(folder);
    std::filesystem::remove(platform::ResolvePath(kLogPath));
  }
}

// A "Client Port" another process holds: the first plug-in message ends the
// daemon with 1, saying why where the service manager keeps it.
TEST_F(DaemonProcessTest, AClientPortThatCannotBeListenedOnExitsOneSayingSo) {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Client Port", port));

  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon)) << daemon.Err();
  PluginStandIn().Call("IsReserved");
  EXPECT_EQ(daemon.WaitForExit(kStartLimitMs), 1) << daemon.Err();
  EXPECT_NE(daemon.Err().find("cannot listen for server connections on \"Client Port\" " + port),
            std::string::npos)
      << daemon.Err();
  close(holder);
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

// It says why, once, with the setting to change: at notice priority when
// its standard error is the journal, as a plain line otherwise.
TEST_F(DaemonProcessTest, AClientNotEnabledExitsZeroAtOnceSayingWhy) {
  const std::string path = platform::Preferences::PathForDomain(kDomain);
  struct Case {
    const char* value;  // null: absent
    std::string why;
  } kCases[] = {
      {nullptr, "\"Client Enabled\" is not set in " + path},
      {"0", "\"Client Enabled\" is \"0\" in " + path},
      {"no", "\"Client Enabled\" is \"no\" in " + path},
  };
  const std::string kTail =
      ". Set \"Client Enabled\" to 1 (RaveloEnabler \"Client Enabled\" 1, or the setup "
      "assistant) and start the daemon again. Exiting.\n";
  for (const Case& c : kCases) {
    for (bool journal : {false, true}) {
      SCOPED_TRACE(std::string(c.value ? c.value : "(absent)") + (journal ? ", journal" : ""));
      if (c.value)
        ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Client Enabled", c.value));
      else
        ASSERT_TRUE(platform::Preferences::Remove(kDomain, "Client Enabled"));
      std::map<std::string, std::string> environment;
      if (journal)
        environment["JOURNAL_STREAM"] = ravelo_test::kStandardErrorIdentity;
      ravelo_test::ProgramResult result =
          ravelo_test::RunProgram({RAVELO_DAEMON_TEST_BUILD}, environment, kStartLimitMs);
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.err, std::string(journal ? "<5>" : "") +
                                "RaveloDaemon is not enabled: " + c.why + kTail);
      EXPECT_FALSE(
          std::filesystem::exists(platform::ResolvePath("/var/run/com.halvex.ravelo.daemon")));
    }
  }
  EXPECT_FALSE(ServerGot("raveloservertimesynch"));
}

// What `journalctl -p info` shows of a daemon whose standard error is the
// journal, after a patron's log-on and log-off and a stop: every line
// carries a priority; the server link's trace line is there, at debug
// only; no bare trace name reaches info; start, the server's host and the
// stop are there at info.
TEST_F(DaemonProcessTest, TheJournalGetsPrioritiesAndNoTraceAtInfo) {
  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon, {},
                          {{"JOURNAL_STREAM", std::string(ravelo_test::kStandardErrorIdentity)}}))
      << daemon.Err();
  PluginStandIn standin;
  // The login window's first start, at boot.
  standin.Call("PluginStartup");
  ASSERT_EQ(WaitForWelcome(&standin, kWelcome), kWelcome) << daemon.Err();
  ASSERT_NO_FATAL_FAILURE(BeginPatronLogOn(&standin));
  ASSERT_EQ(standin.Call("AuthenticateComplete").fields, (std::vector<std::string>{"1", ""}));
  EXPECT_EQ(Control("console-user patron1 1001"), "ok");
  standin.Call("StartSession");
  ASSERT_EQ(standin.Call("GetRemainingSeconds").fields, std::vector<std::string>{"3600"});
  // The patron logs off: the desktop goes, the login window starts again,
  // the session ends and its end is sent.
  ASSERT_EQ(Control("console-user none"), "ok");
  standin.Call("PluginStartup");
  EXPECT_TRUE(PollUntil(
      [&] {
        Control("advance 30");
        return ServerGot("sessionend");
      },
      kStartLimitMs))
      << Log();
  daemon.Terminate();
  ASSERT_EQ(daemon.WaitForExit(kStopBoundMs + kStopMarginMs), 0) << daemon.Err();

  // The lines of `journalctl -p info` (priority 6 or less), and how many
  // trace lines of the server link came at debug.
  const std::regex kPrioritised("<([0-7])>(.*)");
  const std::regex kBareTraceName("[A-Za-z_][A-Za-z0-9_]*::[A-Za-z_][A-Za-z0-9_]*");
  std::vector<std::string> shown;
  int reauthenticate_traces = 0;
  std::istringstream lines(daemon.Err());
  for (std::string line; std::getline(lines, line);) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, kPrioritised)) << line;
    const int priority = std::stoi(parts[1].str());
    const std::string text = parts[2].str();
    if (priority == 7) {
      reauthenticate_traces += text == "CRVComClient::InitiateReAuthenticate";
      continue;
    }
    EXPECT_FALSE(std::regex_match(text, kBareTraceName)) << line;
    shown.push_back(line);
  }
  EXPECT_GE(reauthenticate_traces, 2) << daemon.Err();
  auto shows = [&](const std::string& start) {
    return std::any_of(shown.begin(), shown.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(shows("<6>RaveloDaemon started (process ")) << daemon.Err();
  EXPECT_TRUE(shows("<6>The Ravelo server's host 127.0.0.1 can be reached.")) << daemon.Err();
  EXPECT_TRUE(shows("<6>RVDaemonStop - Signal 15 from process ")) << daemon.Err();
  EXPECT_TRUE(shows("<6>RVDaemonStop - Stopped.")) << daemon.Err();
  // A quiet run's journal at info is a handful of lines, not one per event.
  EXPECT_LE(shown.size(), 8u) << daemon.Err();
}

// A session that starts while its state cannot be saved is told once, at
// error priority, in the journal and in the file log; it runs on, and an
// orderly stop with the server there sends its end.
TEST_F(DaemonProcessTest, ASessionStartThatCannotBeSavedIsToldOnceAtErrorPriority) {
  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon, {},
                          {{"JOURNAL_STREAM", std::string(ravelo_test::kStandardErrorIdentity)}}))
      << daemon.Err();
  PluginStandIn standin;
  ASSERT_EQ(WaitForWelcome(&standin, kWelcome), kWelcome) << daemon.Err();
  // The state folder is a file: no save of the session can succeed.
  const std::string folder = platform::ResolvePath("/var/db/ravelo");
  ASSERT_TRUE(ReplaceStateFolderByAFile());
  ASSERT_NO_FATAL_FAILURE(BeginPatronLogOn(&standin));
  ASSERT_EQ(standin.Call("AuthenticateComplete").fields, (std::vector<std::string>{"1", ""}));
  EXPECT_EQ(Control("console-user patron1 1001"), "ok");
  standin.Call("StartSession");
  ASSERT_EQ(standin.Call("GetRemainingSeconds").fields, std::vector<std::string>{"3600"});
  // Minutes of the session go by, each checkpoint failing again.
  for (int minute = 0; minute < 3; ++minute)
    EXPECT_EQ(Control("advance 60").rfind("ok", 0), 0u);
  EXPECT_EQ(standin.Call("GetRemainingSeconds").fields, std::vector<std::string>{"3420"});
  daemon.Terminate();
  EXPECT_EQ(daemon.WaitForExit(kStopBoundMs + kStopMarginMs), 0) << daemon.Err();
  EXPECT_TRUE(ServerGot("sessionend"));

  const std::string kTold = "CSessionManager::StartSession - The session cannot be saved";
  size_t told = 0;
  std::istringstream lines(daemon.Err());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(kTold) != std::string::npos) {
      ++told;
      EXPECT_EQ(line.rfind("<3>" + kTold, 0), 0u) << line;
    }
  }
  EXPECT_EQ(told, 1u) << daemon.Err();
  EXPECT_NE(Log().find(kTold), std::string::npos) << Log();
  std::filesystem::remove(folder);
}

TEST_F(DaemonProcessTest, ThePortsLinesGoToTheDaemonsLog) {
  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon)) << daemon.Err();
  PluginStandIn standin;
  ASSERT_EQ(standin.Call("IsReserved").outcome, CallOutcome::kReply) << daemon.Err();
  // A request over the port's limit is refused with a warning.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof(address.sun_path), "%s",
           platform::LocalPortSocketPath(platform::kDaemonPortName).c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::string frame;
  platform::AppendLocalPortRequest(0, std::string(70000, 'x'), &frame);
  send(fd, frame.data(), 8, MSG_NOSIGNAL);
  const std::string line = "refused a request of 70000 bytes";
  const int64_t deadline = ravelo_test::MonotonicMs() + kStartLimitMs;
  while (Log().find(line) == std::string::npos && ravelo_test::MonotonicMs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  close(fd);
  EXPECT_NE(Log().find(line), std::string::npos) << Log();
  EXPECT_EQ(daemon.Err().find(line), std::string::npos) << daemon.Err();
}

// The system log's socket under the root: what the daemon sends there.
class SystemLogSocket {
 public:
  SystemLogSocket() {
    const std::string path = platform::ResolvePath("/dev/log");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    timeval timeout{0, 200 * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~SystemLogSocket() { close(fd_); }
  bool bound() const { return bound_; }
  // Every line sent so far.
  std::string Lines() {
    std::string lines;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof(buffer), 0)) > 0;)
      lines.append(buffer, static_cast<size_t>(n)).append("\n");
    return lines;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(DaemonProcessTest, AnUnusablePreferencesFileExitsOneAndSaysWhy) {
  const std::string path = platform::Preferences::PathForDomain(kDomain);
  const std::string whole = ReadFile(path);
  ASSERT_NE(whole.find("Client Enabled"), std::string::npos);
  std::string random(4096, '\0');
  for (size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string deep;
  for (int i = 0; i < 100000; ++i)
    deep += "<array>";
  struct Case {
    const char* name;
    std::string contents;
    const char* reason;
  };
  const Case kCases[] = {
      {"empty", "", "is empty"},
      {"half written", whole.substr(0, whole.size() / 2), "is not a property list"},
      {"random", random, "is not a property list"},
      {"not a dictionary", "<plist version=\"1.0\"><array><string>1</string></array></plist>",
       "is not a property list holding a dictionary"},
      {"100,000 deep", "<plist version=\"1.0\">" + deep, "is not a property list"},
      {"10 MB", whole + std::string(10 << 20, ' '), "is too large"},
  };
  SystemLogSocket syslog;
  ASSERT_TRUE(syslog.bound());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
    ravelo_test::ProgramResult result =
        ravelo_test::RunProgram({RAVELO_DAEMON_TEST_BUILD}, {}, kStartLimitMs);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_NE(result.err.find("The preferences are unusable: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    const std::string logged = syslog.Lines();
    EXPECT_NE(logged.find(path), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
    EXPECT_FALSE(
        std::filesystem::exists(platform::ResolvePath("/var/run/com.halvex.ravelo.daemon")));
  }
  // A FIFO in the file's place: refused at once, never waited on.
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  {
    ravelo_test::ProgramResult result =
        ravelo_test::RunProgram({RAVELO_DAEMON_TEST_BUILD}, {}, kStartLimitMs);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_NE(result.err.find("The preferences are unusable: " + path + " is not a regular file"),
              std::string::npos)
        << result.err;
  }
  // A missing file is a computer not set up yet: not enabled, which the
  // daemon says, and nothing in the system log (no error).
  std::filesystem::remove(path);
  syslog.Lines();
  ravelo_test::ProgramResult result =
      ravelo_test::RunProgram({RAVELO_DAEMON_TEST_BUILD}, {}, kStartLimitMs);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err.rfind("RaveloDaemon is not enabled: there are no preferences yet (" + path +
                                 ": the computer is not set up).",
                             0),
            0u)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(syslog.Lines(), "");
  EXPECT_FALSE(ServerGot("raveloservertimesynch"));
}

}  // namespace
