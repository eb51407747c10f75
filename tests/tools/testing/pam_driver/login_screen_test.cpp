// The login screen through PAM, with real processes: the daemon's test build
// under the test's root, the test server on loopback, and ravelo-login
// playing the display manager with a private PAM configuration folder
// (pam_start_confdir) in which pam_permit and pam_deny stand in for the
// computer's own modules. Nothing reads or writes the computer's PAM
// configuration. The module is told the test's root by its argument.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
#include "tests/support/loopback_port.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"
#include "tests/tools/testing/test_build/daemon_test_support.h"
#include "tools/testing/plugin_standin/plugin_standin.h"
#include "tools/testing/test_build/control_protocol.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using plugin_standin::PluginStandIn;
using ravelo_test::ProgramProcess;
using ravelo_test::ProgramResult;

constexpr char kDomain[] = "com.halvex.ravelo";
constexpr char kStringsPath[] =
    "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/English.lproj/"
    "Localizable.strings";
constexpr char kRightsPath[] = "/etc/ravelo/authorization.plist";
constexpr char kNetworkAccount[] = "ravelo-patron";
constexpr char kWelcomeLine[] = "info Welcome to the Main Library. Log on with your library card.";
constexpr char kUnavailableLine[] =
    "error The Ravelo service is not answering. Please ask the library staff for help.";
// Distinctive, so that the server's record and the daemon's log can be
// searched for it.
constexpr char kAdminPassword[] = "Adm-x81Qw";
constexpr int64_t kLimitMs = 30000;

using daemon_test::ReadFile;
using daemon_test::ReplaceAll;

bool WaitUntil(const std::function<bool()>& done, int64_t limit_ms = kLimitMs) {
  return daemon_test::PollUntil(done, limit_ms);
}

bool HasLine(const std::string& out, const std::string& line) {
  std::istringstream lines(out);
  for (std::string each; std::getline(lines, each);) {
    if (each == line)
      return true;
  }
  return false;
}

// The first line of |out| that starts with |prefix|, without it.
std::string LineAfter(const std::string& out, const std::string& prefix) {
  std::istringstream lines(out);
  for (std::string each; std::getline(lines, each);) {
    if (each.rfind(prefix, 0) == 0)
      return each.substr(prefix.size());
  }
  return "<none>";
}

class LoginScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The binary's root is shared by its tests: each starts from a computer
    // without settings, rights, caches or sockets.
    for (const char* folder : {"/Library", "/etc", "/var"})
      std::filesystem::remove_all(platform::ResolvePath(folder));
    // The ports' folder, with the login screen's last refusal in it.
    std::filesystem::remove_all(
        std::filesystem::path(platform::LocalPortSocketPath(platform::kDaemonPortName))
            .parent_path());
    std::string text;
    std::string error;
    ASSERT_TRUE(test_server::ReadScenarioText(RAVELO_SAMPLE_SCENARIO, &text, &error)) << error;
    // Patrons log on to the library's network account, not to an account
    // of their card number.
    ASSERT_TRUE(ReplaceAll(&text, "int32 0                         # logon type",
                           "int32 1                         # logon type"));
    ASSERT_TRUE(ReplaceAll(&text, "string \"\"                     # network logon id",
                           std::string("string \"") + kNetworkAccount + "\""));
    ASSERT_TRUE(ReplaceAll(&text, "string \"\"                     # network password",
                           "string \"net-pw\""));
    test_server::Scenario scenario;
    ASSERT_TRUE(test_server::ParseScenario(text, "suite", &scenario, &error)) << error;
    server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    ASSERT_TRUE(client_port_.ok()) << client_port_.error();
    const std::pair<const char*, std::string> kSettings[] = {
        {"Client Enabled", "1"},
        {"Server Address", "127.0.0.1"},
        {"Server Port", std::to_string(server_->GetPort())},
        {"Client Port", std::to_string(client_port_.port())},
        {"Client Logging Enabled", "1"},
        {"Server Timeout", "3"},
        // The test runs as root: root is this computer's administrator.
        {"Administrator Group", "root"},
    };
    for (const auto& [key, value] : kSettings)
      ASSERT_TRUE(platform::Preferences::SetString(kDomain, key, value));
    std::filesystem::create_directories(platform::ResolvePath("/Library/Logs"));
    ravelo_test::WriteFileUnderRoot(kStringsPath, ReadFile(RAVELO_STRINGS_TABLE));
    ravelo_test::WriteFileUnderRoot(kRightsPath, ReadFile(RAVELO_RIGHTS_SEED));
    ASSERT_TRUE(Enabler("enable"));
    confdir_ = ravelo_test::MakeScratchDir();
    WriteService("gdm-password", "pam_deny.so");
  }

  // The display manager's service |name| in the private folder: the module,
  // then |system_auth| and |system_account| standing in for the computer's
  // own password and account checks.
  void WriteService(const std::string& name,
                    const std::string& system_auth,
                    const std::string& system_account = "pam_permit.so") {
    const std::string module = std::string(RAVELO_PAM_MODULE) + " root=" + platform::Root();
    std::ofstream(confdir_ + "/" + name)
        << "auth     [success=done ignore=ignore default=die]  " << module << "\n"
        << "auth     required  " << system_auth << "\n"
        << "account  requisite  " << system_account << "\n"
        << "account  required  " << module << "\n"
        << "session  required  pam_permit.so\n"
        << "session  optional  " << module << "\n";
  }

  static bool Enabler(const std::string& word) {
    ProgramResult run = ravelo_test::RunProgram({RAVELO_ENABLER, word});
    return run.exit_status == 0;
  }

  bool StartDaemon() {
    if (!daemon_.Start(RAVELO_DAEMON_TEST_BUILD, {}))
      return false;
    if (!WaitUntil([&] { return Control("status").rfind("ok", 0) == 0; }))
      return false;
    // The login screen's unit: the daemon's first message is its start.
    ProgramResult startup =
        ravelo_test::RunProgram({RAVELO_LOGIN_STARTUP, "--wait", "20"}, {}, 60000);
    if (startup.exit_status != 0)
      return false;
    // The server's host is found reachable just after start-up.
    return WaitUntil([&] { return Plugin("GetWelcomePrompt").find("Welcome") == 0; });
  }

  static std::string Control(const std::string& command) {
    platform::LocalPortClient control(test_build::kControlPortName);
    return control.Send(test_build::kControlMessageId, command, 5000, 60000).data;
  }

  // Field 1 of the daemon's reply to |function|, asked as the plug-in would.
  static std::string Plugin(const std::string& function) {
    plugin_standin::PluginStandInOptions options;
    options.receive_timeout_ms = 10000;
    PluginStandIn standin(options);
    plugin_standin::PluginCallResult result = standin.Call(function);
    return result.fields.empty() ? "<no reply>" : result.fields[0];
  }

  std::string Answers(const std::vector<std::string>& lines) {
    const std::string path = ravelo_test::MakeScratchDir() + "/answers";
    std::ofstream out(path);
    for (const std::string& line : lines)
      out << line << "\n";
    return path;
  }

  // The driver's arguments after its path.
  std::vector<std::string> Driver(const std::string& answers,
                                  const std::string& service = "gdm-password") {
    return {"--confdir", confdir_, "--service", service, "--answers", answers};
  }

  // A log-on that ends at once (its session, if any, closed straight away).
  ProgramResult LogOnAndClose(const std::vector<std::string>& answers,
                              const std::string& service = "gdm-password") {
    std::vector<std::string> argv = Driver(Answers(answers), service);
    argv.insert(argv.begin(), RAVELO_LOGIN_DRIVER);
    argv.push_back("--close");
    return ravelo_test::RunProgram(argv, {}, kLimitMs);
  }

  size_t ServerCount(const std::string& verb) const {
    size_t count = 0;
    for (const test_server::RecordedRequest& request : server_->GetRequests())
      count += request.verb == verb ? 1 : 0;
    return count;
  }

  bool ServerSawText(const std::string& text) const {
    for (const test_server::RecordedRequest& request : server_->GetRequests()) {
      for (const test_server::Field& field : request.fields) {
        if (field.text.find(text) != std::string::npos)
          return true;
      }
    }
    return false;
  }

  ravelo_test::LoopbackPort client_port_{ravelo_test::LoopbackPort::kForListener};
  std::unique_ptr<test_server::TestServer> server_;
  ProgramProcess daemon_;
  std::string confdir_;
};

TEST_F(LoginScreenTest, AWalkUpPatronLogsOnAsTheNetworkAccountAndTheNextSessionEndsTheLast) {
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  ProgramProcess first;
  ASSERT_TRUE(first.Start(RAVELO_LOGIN_DRIVER, Driver(Answers({"patron1", "1234"}))));
  ASSERT_TRUE(first.WaitForLine("session open", kLimitMs)) << confdir_ << "\n"
                                                           << first.Out() << first.Err();
  const std::string out = first.Out();
  EXPECT_TRUE(HasLine(out, kWelcomeLine)) << out;
  EXPECT_TRUE(HasLine(out, "ask Library card number")) << out;
  EXPECT_TRUE(HasLine(out, "ask-hidden PIN")) << out;
  EXPECT_EQ(LineAfter(out, "user "), kNetworkAccount);
  EXPECT_EQ(ServerCount("sessionstart"), 1u);
  EXPECT_EQ(Plugin("GetRemainingSeconds"), "3600");

  // The desktop session ends: the module tells the daemon the login screen
  // is back, which ends the session on the server once.
  first.Terminate();
  EXPECT_EQ(first.WaitForExit(kLimitMs), 0) << first.Out();
  EXPECT_TRUE(HasLine(first.Out(), "session closed"));
  ASSERT_TRUE(WaitUntil([&] { return ServerCount("sessionend") == 1; }));
  // The end is sent by the historian's thread while the manager's thread
  // fetches the computer's next reservation: the hold for nobody lifts when
  // that fetch lands, which may come after the server has the end.
  EXPECT_TRUE(WaitUntil([&] { return Plugin("IsReserved") == "0"; })) << Plugin("IsReserved");

  // The next patron logs on as the first did.
  ProgramResult second = LogOnAndClose({"patron1", "1234"});
  EXPECT_EQ(second.exit_status, 0) << second.out << second.err;
  EXPECT_EQ(ServerCount("sessionstart"), 2u);
  ASSERT_TRUE(WaitUntil([&] { return ServerCount("sessionend") == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ServerCount("sessionend"), 2u);
}

TEST_F(LoginScreenTest, WrongPasswordsAndUnknownIdsFailWithTheDaemonsTextsAndLeaveNoHold) {
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  const std::vector<std::vector<std::string>> kCases = {{"patron1", "0000"}, {"nobody9", "1234"}};
  for (const std::vector<std::string>& answers : kCases) {
    ProgramResult run = LogOnAndClose(answers);
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_TRUE(HasLine(run.out, "authenticate Authentication failure")) << run.out;
    // The daemon's refusal, shown as the screen shows errors.
    const std::string error = LineAfter(run.out, "error ");
    EXPECT_NE(error, "<none>") << run.out;
    EXPECT_EQ(error.find("Ravelo service"), std::string::npos) << error;
    EXPECT_EQ(LineAfter(run.out, "user "), "<none>");
    // "CommenceUserAuthentication" made a walk-up hold; it is cancelled.
    EXPECT_EQ(Plugin("IsReserved"), "0") << answers[0];
  }
  EXPECT_EQ(ServerCount("sessionstart"), 0u);
}

TEST_F(LoginScreenTest, AnAccountRefusedByTheSystemCommitsNothingAndCancelsTheHold) {
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  // The computer's account check refuses the named account before the
  // module's last line: the display manager ends the conversation.
  WriteService("gdm-password", "pam_deny.so", "pam_deny.so");
  ProgramResult run = LogOnAndClose({"patron1", "1234"});
  EXPECT_EQ(run.exit_status, 2) << run.out;
  EXPECT_TRUE(HasLine(run.out, "authenticate Success")) << run.out;
  EXPECT_EQ(ServerCount("sessionstart"), 0u);
  EXPECT_EQ(Plugin("IsReserved"), "0");
  EXPECT_EQ(Plugin("GetAvailableText"), "Available");
}

TEST_F(LoginScreenTest, AnIdleLoginScreenMakesNoHold) {
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  const std::string pipe = ravelo_test::MakeScratchDir() + "/screen";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ProgramProcess screen;
  ASSERT_TRUE(screen.Start(RAVELO_LOGIN_DRIVER, Driver(pipe)));
  const int typing = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(typing, 0);
  // The screen shows the welcome and waits for a logon id: no hold yet.
  ASSERT_TRUE(screen.WaitForLine("ask Library card number", kLimitMs)) << screen.Out();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Plugin("IsReserved"), "0");
  EXPECT_EQ(Plugin("GetAvailableText"), "Available");

  // Somebody walks up and types.
  const std::string typed = "patron1\n1234\n";
  ASSERT_EQ(write(typing, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  close(typing);
  EXPECT_TRUE(screen.WaitForLine("session open", kLimitMs)) << screen.Out();
  screen.Terminate();
  EXPECT_EQ(screen.WaitForExit(kLimitMs), 0);
}

// A login screen at the password prompt: the logon id typed (so the hold is
// made), the rest still to come through |typing|.
struct ScreenAtPassword {
  ProgramProcess process;
  int typing = -1;
  ~ScreenAtPassword() {
    if (typing >= 0)
      close(typing);
  }
};

TEST_F(LoginScreenTest, ALoginScreenKilledMidLogOnFreesTheComputerButNeverAnotherOnesLogOn) {
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  const auto kAtPassword = [&](ScreenAtPassword* screen) {
    const std::string pipe = ravelo_test::MakeScratchDir() + "/screen";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(screen->process.Start(RAVELO_LOGIN_DRIVER, Driver(pipe)));
    screen->typing = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(screen->typing, 0);
    const std::string typed = "patron1\n";
    ASSERT_EQ(write(screen->typing, typed.data(), typed.size()),
              static_cast<ssize_t>(typed.size()));
    ASSERT_TRUE(screen->process.WaitForLine("ask-hidden PIN", kLimitMs)) << screen->process.Out();
  };

  // Killed: no cancel is sent, yet the computer is free within seconds,
  // long before the log-on time-out.
  {
    ScreenAtPassword screen;
    kAtPassword(&screen);
    ASSERT_EQ(Plugin("IsReserved"), "1");
    kill(screen.process.pid(), SIGKILL);
    screen.process.WaitForExit(kLimitMs);
    EXPECT_TRUE(WaitUntil([&] { return Plugin("IsReserved") == "0"; }, 3000))
        << Plugin("GetWelcomePrompt");
    EXPECT_EQ(Plugin("GetAvailableText"), "Available");
  }
  EXPECT_EQ(ServerCount("sessionstart"), 0u);
  EXPECT_EQ(ServerCount("userpasswordverify"), 0u);
  EXPECT_TRUE(ravelo_test::ReadFileUnderRoot("/Library/Logs/com.halvex.ravelo.daemon.log")
                  .find("ended during its log-on: cancelled") != std::string::npos);

  // A first screen begins, a second begins again and the first is killed:
  // the second's log-on is not touched and completes.
  ScreenAtPassword first;
  kAtPassword(&first);
  ScreenAtPassword second;
  kAtPassword(&second);
  kill(first.process.pid(), SIGKILL);
  first.process.WaitForExit(kLimitMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Plugin("IsReserved"), "1");
  const std::string pin = "1234\n";
  ASSERT_EQ(write(second.typing, pin.data(), pin.size()), static_cast<ssize_t>(pin.size()));
  EXPECT_TRUE(second.process.WaitForLine("session open", kLimitMs)) << second.process.Out();
  EXPECT_EQ(ServerCount("sessionstart"), 1u);
  second.process.Terminate();
  EXPECT_EQ(second.process.WaitForExit(kLimitMs), 0);
}

TEST_F(LoginScreenTest, ANameTheScreenKnewHoldsNothingUntilThePinAndARefusalOpensTheNextTry) {
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  const auto kKnownName = [&](const std::string& answers_path) {
    std::vector<std::string> argv = Driver(answers_path);
    argv.insert(argv.end(), {"--user", "patron1"});
    return argv;
  };
  // The display manager gives the name: at the PIN prompt nothing is held.
  const std::string pipe = ravelo_test::MakeScratchDir() + "/screen";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ProgramProcess screen;
  ASSERT_TRUE(screen.Start(RAVELO_LOGIN_DRIVER, kKnownName(pipe)));
  const int typing = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(typing, 0);
  ASSERT_TRUE(screen.WaitForLine("ask-hidden PIN", kLimitMs)) << screen.Out();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Plugin("IsReserved"), "0");
  // A wrong PIN is refused with the daemon's text...
  const std::string typed = "0000\n";
  ASSERT_EQ(write(typing, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  close(typing);
  EXPECT_EQ(screen.WaitForExit(kLimitMs), 1) << screen.Out();
  const std::string refusal = LineAfter(screen.Out(), "error ");
  ASSERT_NE(refusal, "<none>") << screen.Out();

  // ...which the next conversation shows first, in the welcome's place.
  std::vector<std::string> again = kKnownName(Answers({}));
  again.insert(again.begin(), RAVELO_LOGIN_DRIVER);
  ProgramResult next = ravelo_test::RunProgram(again, {}, kLimitMs);
  EXPECT_NE(next.out.find("error " + refusal + "\nask-hidden PIN"), std::string::npos) << next.out;
  EXPECT_FALSE(HasLine(next.out, kWelcomeLine)) << next.out;
  EXPECT_EQ(Plugin("IsReserved"), "0");

  // Once the patron has typed, the welcome is back.
  ProgramResult typed_again = LogOnAndClose({"patron1", "1234"});
  EXPECT_EQ(typed_again.exit_status, 0) << typed_again.out;
  ProgramResult after = LogOnAndClose({});
  EXPECT_TRUE(HasLine(after.out, kWelcomeLine)) << after.out;
}

TEST_F(LoginScreenTest, TheModuleStepsAsideWhenDisabledOrForAnotherService) {
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  WriteService("gdm-password", "pam_permit.so");
  WriteService("sshd", "pam_permit.so");
  const auto kAside = [&](const std::string& service) {
    std::vector<std::string> argv = Driver(Answers({}), service);
    argv.insert(argv.begin(), RAVELO_LOGIN_DRIVER);
    argv.insert(argv.end(), {"--user", "patron1", "--close"});
    ProgramResult run = ravelo_test::RunProgram(argv, {}, kLimitMs);
    // The system's modules alone decide: no welcome, no question, and the
    // account is the one typed.
    EXPECT_EQ(run.exit_status, 0) << service << "\n" << run.out << run.err;
    EXPECT_EQ(run.out.find("info "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("ask"), std::string::npos) << run.out;
    EXPECT_EQ(LineAfter(run.out, "user "), "patron1");
  };
  kAside("sshd");
  ASSERT_TRUE(Enabler("disable"));
  kAside("gdm-password");
  EXPECT_EQ(ServerCount("userpasswordverify"), 0u);
  EXPECT_EQ(ServerCount("sessionstart"), 0u);

  // Enabled again, the same service goes through the module.
  ASSERT_TRUE(Enabler("enable"));
  ProgramResult run = LogOnAndClose({"patron1", "1234"});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(LineAfter(run.out, "user "), kNetworkAccount);
}

TEST_F(LoginScreenTest, ADaemonThatIsDownFailsAtOnceAndStaffStillLogOn) {
  // No daemon at all.
  ProgramResult patron = LogOnAndClose({"patron1", "1234"});
  EXPECT_EQ(patron.exit_status, 1) << patron.out;
  EXPECT_TRUE(HasLine(patron.out, kUnavailableLine)) << patron.out;
  EXPECT_TRUE(HasLine(patron.out, "ask Logon id:")) << patron.out;

  WriteService("gdm-password", "pam_permit.so");
  ProgramResult staff = LogOnAndClose({"root"});
  EXPECT_EQ(staff.exit_status, 0) << staff.out;
  EXPECT_EQ(LineAfter(staff.out, "user "), "root");
}

TEST_F(LoginScreenTest, ASilentDaemonFailsWithinTheTimeOut) {
  // A port that takes the connection and never answers.
  const std::string path = platform::LocalPortSocketPath(platform::kDaemonPortName);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  unlink(path.c_str());
  const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(silent, 16), 0);

  const int64_t start = ravelo_test::MonotonicMs();
  ProgramResult run = LogOnAndClose({"patron1", "1234"});
  const int64_t took = ravelo_test::MonotonicMs() - start;
  close(silent);
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_TRUE(HasLine(run.out, kUnavailableLine)) << run.out;
  // One question's time-out (5 s), never the log-on's.
  EXPECT_LT(took, 15000);
}

TEST_F(LoginScreenTest, TheAdministratorsPasswordNeverReachesTheServer) {
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  // pam_deny stands in for the system refusing a wrong password: no
  // session is committed.
  ProgramResult wrong = LogOnAndClose({"root", kAdminPassword});
  EXPECT_EQ(wrong.exit_status, 1) << wrong.out;
  EXPECT_EQ(wrong.out.find("ask-hidden"), std::string::npos) << wrong.out;
  EXPECT_EQ(Plugin("IsReserved"), "0");
  PluginStandIn standin;
  EXPECT_TRUE(standin.AskStatus().no_session);

  // pam_permit: the system accepts it; the daemon records a staff session.
  WriteService("gdm-password", "pam_permit.so");
  ProgramProcess staff;
  ASSERT_TRUE(staff.Start(RAVELO_LOGIN_DRIVER, Driver(Answers({"root", kAdminPassword}))));
  ASSERT_TRUE(staff.WaitForLine("session open", kLimitMs)) << staff.Out();
  EXPECT_TRUE(HasLine(staff.Out(), "account Success"));
  EXPECT_EQ(LineAfter(staff.Out(), "user "), "root");
  EXPECT_FALSE(standin.AskStatus().no_session);
  staff.Terminate();
  EXPECT_EQ(staff.WaitForExit(kLimitMs), 0);

  EXPECT_EQ(ServerCount("userpasswordverify"), 0u);
  EXPECT_FALSE(ServerSawText(kAdminPassword));
  EXPECT_EQ(ravelo_test::ReadFileUnderRoot("/Library/Logs/com.halvex.ravelo.daemon.log")
                .find(kAdminPassword),
            std::string::npos);
}

}  // namespace
