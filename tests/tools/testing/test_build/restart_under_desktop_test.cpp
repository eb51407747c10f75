// A restart of the daemon under a running desktop, from outside: the
// daemon's test build runs as a process under the test's temporary root
// against the test server, a patron logs on through the plug-in stand-in,
// then the daemon is killed (kill -9) or stopped (SIGTERM) and started again,
// with the console (the test build's console-session seam, answered through
// its control socket) showing the patron's desktop, nobody, another account
// or an administrator. Time moves only when the test moves it; the new
// process's clock is set to where the old one stood plus the downtime.
//
// What counts: with the patron's account at the console the session runs on
// with the time it had, is warned and logged out at its end, and the server
// gets one "sessionstart" and one "sessionend" with the whole duration;
// otherwise the minute's window for a new log-on stands and no other
// desktop is touched; and a forced log-out that never takes never lets the
// computer be reported free.

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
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
#include "tools/testing/test_build/journal.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using plugin_standin::CallOutcome;
using plugin_standin::PluginCallResult;
using plugin_standin::PluginStandIn;
using ravelo_test::ProgramProcess;
using namespace daemon_test;

constexpr char kPassword[] = "Pw-r4Tq81m";
constexpr int64_t kLimitMs = 20000;
// The scenario's session: an hour; the warnings at 5 minutes and 1 minute.
constexpr int64_t kSessionSeconds = 3600;
// The desktop's user id in the console seam.
constexpr int kDesktopUid = 1001;

bool WaitUntil(const std::function<bool()>& done, int64_t limit_ms = kLimitMs) {
  return daemon_test::PollUntil(done, limit_ms);
}

// The daemon's clock, in whole seconds since 1970, from its control socket.
int64_t DaemonClockSeconds() {
  const std::string status = Control("status");
  const size_t at = status.find("\nclock ");
  return at == std::string::npos ? 0 : std::stoll(status.substr(at + 7)) / 1000000;
}

class RestartUnderDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : std::filesystem::directory_iterator(ravelo_test::TestRoot()))
      std::filesystem::remove_all(entry.path());
    std::string error;
    ASSERT_TRUE(test_server::ReadScenarioText(RAVELO_SAMPLE_SCENARIO, &scenario_text_, &error))
        << error;
    ASSERT_TRUE(
        ReplaceAll(&scenario_text_, "2 1234 3 User", std::string("2 ") + kPassword + " 3 User"));
    // The daemon's clock is the test's to move: the server does not tell
    // the time, and allows no automatic extension.
    ASSERT_TRUE(ReplaceAll(&scenario_text_, "verb raveloservertimesynch\n  reply\n    datetime now",
                           "verb raveloservertimesynch\n  error \"no clock here\""));
    ASSERT_TRUE(ReplaceAll(&scenario_text_, "verb canextend\n  status 0\n    int32 1",
                           "verb canextend\n  status 0\n    int32 0"));
    ASSERT_TRUE(client_port_.ok()) << client_port_.error();
    test_server::Scenario scenario;
    ASSERT_TRUE(test_server::ParseScenario(scenario_text_, "suite", &scenario, &error)) << error;
    server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(
        daemon_test::WriteDaemonSettings(server_->GetPort(), client_port_.port()));
  }

  void TearDown() override {
    for (ProgramProcess* daemon : {&first_, &second_}) {
      if (daemon->running()) {
        kill(daemon->pid(), SIGKILL);
        daemon->WaitForExit(kLimitMs);
      }
    }
  }

  // Starts a daemon and waits for its control socket and plug-in port.
  static bool StartDaemon(ProgramProcess* daemon) { return StartTestBuild(daemon, kLimitMs); }

  // The login screen's start after the daemon's (its first message), then
  // the engine up: the port answers, and this start has looked at the saved
  // session. The welcome's text is no sign of it: a computer held for a
  // recovered session shows the "reserved" prompt, which the scenario leaves
  // empty.
  static void LoginScreenStarts(PluginStandIn* standin) {
    standin->Call("PluginStartup");
    ASSERT_TRUE(WaitUntil([&] {
      return !standin->Call("GetWelcomePrompt").fields.empty() &&
             RecoveriesLogged() >= Occurrences(Log(), "Starting New Log");
    })) << Log();
  }
  // The lines that close a start's look at the saved session, one each.
  static size_t RecoveriesLogged() {
    const std::string log = Log();
    size_t count = 0;
    for (const char* outcome : {"Reserved session found", "Recovered session found",
                                "No cached session found", "The saved session has ended"}) {
      count += Occurrences(log, std::string("CSession::Recover - ") + outcome);
    }
    return count;
  }
  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

  static void Advance(int64_t seconds) {
    ASSERT_EQ(Control("advance " + std::to_string(seconds) + " 5").rfind("ok", 0), 0u);
  }

  static bool InSession(PluginStandIn* standin) {
    plugin_standin::StatusResult status = standin->AskStatus();
    return status.outcome == CallOutcome::kReply && !status.no_session;
  }
  static int64_t RemainingSeconds(PluginStandIn* standin) {
    PluginCallResult result = standin->Call("GetRemainingSeconds");
    return result.fields.empty() ? -1 : std::stoll(result.fields[0]);
  }

  // The patron logs on; the desktop comes up on the account the daemon
  // named. Returns that account.
  std::string LogOnPatron(PluginStandIn* standin) {
    standin->Call("CommenceUserAuthentication");
    PluginCallResult authenticated = standin->Call("AuthenticateUser", {"patron1", kPassword, ""});
    EXPECT_EQ(authenticated.fields.at(0), "1") << Log();
    const std::string account = standin->Call("GetNetworkLogin").fields.at(0);
    EXPECT_FALSE(account.empty());
    EXPECT_EQ(standin->Call("AuthenticateComplete").fields.at(0), "1") << Log();
    EXPECT_EQ(Control("console-user " + account + " " + std::to_string(kDesktopUid)), "ok");
    standin->Call("StartSession");
    EXPECT_TRUE(WaitUntil([&] { return InSession(standin); })) << Log();
    return account;
  }

  // A patron's session of 20 minutes, then the daemon goes (|signal|) and is
  // down for two minutes; the new one starts with |console| at the console
  // (empty: nobody), and the login screen wakes it. Returns the account of
  // the patron's desktop.
  std::string SessionThenRestart(int signal,
                                 const std::string& console,
                                 std::unique_ptr<PluginStandIn>* standin) {
    EXPECT_TRUE(StartDaemon(&first_)) << first_.Err();
    *standin = std::make_unique<PluginStandIn>();
    LoginScreenStarts(standin->get());
    const std::string account = LogOnPatron(standin->get());
    started_at_ = DaemonClockSeconds();
    Advance(20 * 60);
    const int64_t stopped_at = DaemonClockSeconds();
    EXPECT_GT(stopped_at, 0);
    EXPECT_EQ(kill(first_.pid(), signal), 0);
    EXPECT_EQ(first_.WaitForExit(kLimitMs), signal == SIGKILL ? 128 + SIGKILL : 0) << first_.Err();

    EXPECT_TRUE(StartDaemon(&second_)) << second_.Err();
    EXPECT_EQ(Control("set-clock " + std::to_string(stopped_at + 120)).rfind("ok", 0), 0u);
    const std::string who =
        console.empty() ? std::string("none")
                        : (console == "=" ? account : console) + " " + std::to_string(kDesktopUid);
    EXPECT_EQ(Control("console-user " + who), "ok");
    *standin = std::make_unique<PluginStandIn>();
    LoginScreenStarts(standin->get());
    return account;
  }

  size_t ServerCount(const std::string& verb) const {
    return daemon_test::ServerCount(*server_, verb);
  }
  // The minutes of the "sessionend"s the server got.
  std::vector<int64_t> EndMinutes() const {
    std::vector<int64_t> minutes;
    for (const test_server::RecordedRequest& request : server_->GetRequests()) {
      if (request.verb == "sessionend" && request.fields.size() > 5)
        minutes.push_back(request.fields[5].integer);
    }
    return minutes;
  }
  // The states "setpcstate" reported, in order.
  std::vector<int64_t> ReportedStates() const {
    std::vector<int64_t> states;
    for (const test_server::RecordedRequest& request : server_->GetRequests()) {
      if (request.verb == "setpcstate" && request.fields.size() > 1)
        states.push_back(request.fields[1].integer);
    }
    return states;
  }
  static size_t LogOuts() {
    const std::string journal = Journal();
    size_t count = 0;
    for (size_t at = journal.find("RaveloLogout"); at != std::string::npos;
         at = journal.find("RaveloLogout", at + 1))
      ++count;
    return count;
  }

  // With the patron at the console, the session runs on from where it was
  // and ends at its hour, reported once and whole.
  void RunsOnToItsEnd(int signal) {
    std::unique_ptr<PluginStandIn> standin;
    SessionThenRestart(signal, "=", &standin);
    // The status port answers the time left at once: the hour less the 20
    // minutes used and the two the daemon was down.
    EXPECT_TRUE(WaitUntil([&] { return InSession(standin.get()); }, 5000)) << Log();
    const int64_t left = RemainingSeconds(standin.get());
    EXPECT_NEAR(left, kSessionSeconds - 22 * 60, 10);
    EXPECT_NE(Log().find("ResumeAtDesktop"), std::string::npos) << Log();
    EXPECT_EQ(LogOuts(), 0u);

    // Warned as its end comes near, and not logged out before it.
    Advance(left - 6 * 60);
    EXPECT_EQ(Journal().find("Time is running low"), std::string::npos) << Journal();
    Advance(2 * 60);
    EXPECT_TRUE(WaitUntil([] {
      return Journal().find("Time is running low") != std::string::npos;
    })) << Journal();
    EXPECT_EQ(LogOuts(), 0u);
    // Its end (after the extension the engine grants while nobody waits):
    // one forced log-out, and the login screen is back.
    ASSERT_TRUE(LoggedOutAtLast());
    const int64_t ended_at = DaemonClockSeconds();
    standin->Call("PluginStartup");
    EXPECT_TRUE(WaitUntil([&] { return ServerCount("sessionend") == 1; })) << Log();
    EXPECT_TRUE(WaitUntil([&] { return !InSession(standin.get()); }));
    Advance(10 * 60);
    EXPECT_EQ(LogOuts(), 1u);
    EXPECT_EQ(ServerCount("sessionstart"), 1u);
    // The whole time from the log-on to the end, the downtime included.
    const std::vector<int64_t> minutes = EndMinutes();
    ASSERT_EQ(minutes.size(), 1u);
    EXPECT_GE(minutes[0], kSessionSeconds / 60);
    EXPECT_NEAR(minutes[0], (ended_at - started_at_) / 60, 2) << Log();
  }

  // Moves the clock on a minute at a time until the desktop is logged out.
  static bool LoggedOutAtLast() {
    for (int minute = 0; minute < 180 && LogOuts() == 0; ++minute)
      Advance(60);
    return WaitUntil([] { return LogOuts() >= 1; }, 5000);
  }

  // Not the patron's desktop at the console: the minute's window, then the
  // session reported with the minutes it had run, and nobody logged out.
  void WindowStands(const std::string& console) {
    std::unique_ptr<PluginStandIn> standin;
    SessionThenRestart(SIGKILL, console, &standin);
    EXPECT_NE(Log().find("CSession::Recover - Recovered session found"), std::string::npos);
    EXPECT_EQ(Log().find("ResumeAtDesktop"), std::string::npos) << Log();
    EXPECT_FALSE(InSession(standin.get()));
    Advance(50);
    EXPECT_EQ(ServerCount("sessionend"), 0u);
    EXPECT_TRUE(WaitUntil([&] {
      Advance(5);
      return ServerCount("sessionend") == 1;
    })) << Log();
    Advance(5 * 60);
    EXPECT_EQ(LogOuts(), 0u) << Journal();
    EXPECT_EQ(ServerCount("sessionstart"), 1u);
    const std::vector<int64_t> minutes = EndMinutes();
    ASSERT_EQ(minutes.size(), 1u);
    EXPECT_GE(minutes[0], 19);
    EXPECT_LE(minutes[0], 20);
  }

  std::string scenario_text_;
  ravelo_test::LoopbackPort client_port_{ravelo_test::LoopbackPort::kForListener};
  std::unique_ptr<test_server::TestServer> server_;
  ProgramProcess first_;
  ProgramProcess second_;
  // The daemon's clock when the patron logged on.
  int64_t started_at_ = 0;
};

TEST_F(RestartUnderDesktopTest, KilledWithThePatronAtTheConsoleTheSessionRunsOn) {
  RunsOnToItsEnd(SIGKILL);
}

TEST_F(RestartUnderDesktopTest, StoppedAndStartedWithThePatronAtTheConsoleTheSessionRunsOn) {
  RunsOnToItsEnd(SIGTERM);
}

TEST_F(RestartUnderDesktopTest, WithNobodyAtTheConsoleTheWindowStands) {
  WindowStands("");
}

TEST_F(RestartUnderDesktopTest, WithAnotherAccountAtTheConsoleTheWindowStandsAndItIsUntouched) {
  WindowStands("someone-else");
}

TEST_F(RestartUnderDesktopTest, WithAnAdministratorAtTheConsoleItIsUntouched) {
  // The account this test runs as, made an administrator through its own
  // primary group.
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  const group* primary = getgrgid(me->pw_gid);
  ASSERT_NE(primary, nullptr);
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Administrator Group", primary->gr_name));
  WindowStands(me->pw_name);
}

// The desktop outlives every forced log-out (it comes back at the console
// after each): the computer stays in use in every report and at the status
// port, the log-out is tried each minute, and once the desktop is gone the
// session ends, once.
TEST_F(RestartUnderDesktopTest, AForcedLogOutThatKeepsFailingNeverReportsTheComputerFree) {
  std::unique_ptr<PluginStandIn> standin;
  const std::string account = SessionThenRestart(SIGKILL, "=", &standin);
  ASSERT_TRUE(WaitUntil([&] { return InSession(standin.get()); }, 5000)) << Log();
  ASSERT_TRUE(LoggedOutAtLast()) << Journal();
  const size_t reports_before = ReportedStates().size();
  for (size_t tries = 1; tries < 8; ++tries) {
    // The log-out tool took the console user away; the desktop is still
    // there all the same.
    ASSERT_TRUE(
        WaitUntil([] { return Control("status").find("console-user none") != std::string::npos; }));
    ASSERT_EQ(Control("console-user " + account + " " + std::to_string(kDesktopUid)), "ok");
    ASSERT_TRUE(WaitUntil([&] {
      Advance(5);
      return LogOuts() > tries;
    })) << Journal();
    EXPECT_TRUE(InSession(standin.get()));
  }
  EXPECT_EQ(ServerCount("sessionend"), 0u);
  const std::vector<int64_t> states = ReportedStates();
  ASSERT_GT(states.size(), reports_before);
  for (size_t i = reports_before; i < states.size(); ++i)
    EXPECT_EQ(states[i], 3) << "report " << i;  // in use, never free (1)
  // The desktop is gone: the next try finds nobody and the session ends.
  ASSERT_EQ(Control("console-user none"), "ok");
  EXPECT_TRUE(WaitUntil([&] {
    Advance(30);
    return ServerCount("sessionend") == 1;
  })) << Log();
  EXPECT_EQ(ServerCount("sessionstart"), 1u);
}

}  // namespace
