// The daemon from outside: its test build runs as a process under the
// test's temporary root against the test server on loopback, and the test
// talks to it only as its peers would (the plug-in port through the
// stand-in, the status-item port, pushes to its client port) and through
// the test build's control socket, which moves its clock (virtual time: no
// test waits on real minutes) and says who sits at the console. What the
// daemon did to the computer is read from its journal; what it told the
// server, from the test server's record.
//
// Also here: kill -9 of the daemon at seeded points and a restart (the
// session is recovered and reported once, no cache file is half-written, the
// port is taken again at once), and peers checked from outside.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port.h"
#include "platform/ports/local_port_client.h"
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
using plugin_standin::PluginCallResult;
using plugin_standin::PluginStandIn;
using ravelo_test::ProgramProcess;
using test_server::Field;
using namespace daemon_test;

// The cache files' folders: copies of the server's records, and the state.
constexpr const char* kCacheDirs[] = {"/Library/Caches", "/var/db/ravelo"};
// The patron's password in this suite: distinctive, so that the log can be
// searched for it.
constexpr char kPassword[] = "Pw-q7Zx93k";
constexpr int64_t kLimitMs = 20000;

bool WaitUntil(const std::function<bool()>& done, int64_t limit_ms = kLimitMs) {
  return daemon_test::PollUntil(done, limit_ms);
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases of the suite share the test root when they run in one
    // process: each daemon starts on an empty one (no cache files, log,
    // journal or settings of an earlier case).
    for (const auto& entry : std::filesystem::directory_iterator(ravelo_test::TestRoot()))
      std::filesystem::remove_all(entry.path());
    std::string error;
    ASSERT_TRUE(test_server::ReadScenarioText(RAVELO_SAMPLE_SCENARIO, &scenario_text_, &error))
        << error;
    ASSERT_TRUE(
        ReplaceAll(&scenario_text_, "2 1234 3 User", std::string("2 ") + kPassword + " 3 User"));
    // The test server's clock is the computer's, which the daemon's clock
    // leaves behind as soon as a test moves it on: the daemon would set its
    // clock back to it at every refresh. The suite's server does not tell
    // the time.
    ASSERT_TRUE(ReplaceAll(&scenario_text_, "verb raveloservertimesynch\n  reply\n    datetime now",
                           "verb raveloservertimesynch\n  error \"no clock here\""));
    // No automatic extension: a session ends at its hour.
    ASSERT_TRUE(ReplaceAll(&scenario_text_, "verb canextend\n  status 0\n    int32 1",
                           "verb canextend\n  status 0\n    int32 0"));
    ASSERT_TRUE(client_port_.ok()) << client_port_.error();
  }

  // Starts the test server on the scenario (after the edits a test made to
  // it) and writes the daemon's settings.
  void StartServer() {
    test_server::Scenario scenario;
    std::string error;
    ASSERT_TRUE(test_server::ParseScenario(scenario_text_, "suite", &scenario, &error)) << error;
    server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
    if (record_observer_)
      server_->SetRecordObserver(record_observer_);
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(
        daemon_test::WriteDaemonSettings(server_->GetPort(), client_port_.port()));
  }

  // Starts the daemon and waits until its control socket and plug-in port
  // answer.
  bool StartDaemon(ProgramProcess* daemon) { return StartTestBuild(daemon, kLimitMs); }

  // Moves the daemon's clock on by |seconds|, five seconds a step.
  static void Advance(int64_t seconds) {
    ASSERT_EQ(Control("advance " + std::to_string(seconds) + " 5").rfind("ok", 0), 0u);
  }

  size_t ServerCount(const std::string& verb) const {
    return daemon_test::ServerCount(*server_, verb);
  }

  // After a forced log-out (the journal has it) the login window comes back
  // and starts the plug-in again: the session is over.
  static bool ForcedOutAndBack(PluginStandIn* standin) {
    const bool forced = WaitUntil([&] {
      Advance(5);
      return Journal().find("RaveloLogout") != std::string::npos;
    });
    if (forced)
      standin->Call("PluginStartup");
    return forced;
  }

  // The login window's part of a walk-up log-on, then the desktop session
  // starting.
  static void LogOn(PluginStandIn* standin, const std::string& logon_id, const char* password) {
    standin->Call("CommenceUserAuthentication");
    PluginCallResult authenticated = standin->Call("AuthenticateUser", {logon_id, password, ""});
    ASSERT_EQ(authenticated.outcome, CallOutcome::kReply) << authenticated.error;
    ASSERT_EQ(authenticated.fields.at(0), "1") << Log();
    PluginCallResult completed = standin->Call("AuthenticateComplete");
    ASSERT_EQ(completed.outcome, CallOutcome::kReply) << completed.error;
    ASSERT_EQ(Control("console-user " + logon_id + " 1001"), "ok");
    standin->Call("StartSession");
  }

  static bool InSession(PluginStandIn* standin) {
    plugin_standin::StatusResult status = standin->AskStatus();
    return status.outcome == CallOutcome::kReply && !status.no_session;
  }

  // The daemon is up and has taken its start-up from the server.
  void WaitForStartUp(PluginStandIn* standin) {
    ASSERT_EQ(standin->Call("IsReserved").outcome, CallOutcome::kReply);
    // The login window's first start, at boot.
    standin->Call("PluginStartup");
    ASSERT_TRUE(WaitUntil([&] {
      PluginCallResult welcome = standin->Call("GetWelcomePrompt");
      return !welcome.fields.empty() && welcome.fields[0] == kWelcome;
    })) << Log();
  }

  // A connection to the daemon's client port from the loopback address
  // |from|, tried again while the listener is still starting; -1 when none
  // could be made.
  int ConnectToClientPort(const char* from_address) const {
    int connected = -1;
    WaitUntil([&] {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = inet_addr(from_address);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(client_port_.port());
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
          connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
        connected = fd;
        return true;
      }
      if (fd >= 0)
        close(fd);
      return false;
    });
    return connected;
  }

  // The server, then the daemon, up to the login window's first answers.
  void StartAll(ProgramProcess* daemon, PluginStandIn* standin) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_TRUE(StartDaemon(daemon)) << daemon->Err();
    ASSERT_NO_FATAL_FAILURE(WaitForStartUp(standin));
    // Its push listener is up too.
    const int fd = ConnectToClientPort("127.0.0.1");
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
  }

  // patron1 logs on and the session is in progress.
  void LogOnPatron(PluginStandIn* standin) {
    ASSERT_NO_FATAL_FAILURE(LogOn(standin, "patron1", kPassword));
    ASSERT_TRUE(WaitUntil([&] { return InSession(standin); })) << Log();
  }

  test_server::PushResult Push(const std::string& verb, const std::vector<Field>& fields) {
    return test_server::Push("127.0.0.1", client_port_.port(), verb, fields, 10000);
  }

  std::string scenario_text_;
  // Told of each request as the server records it, before it answers; set
  // before StartServer.
  std::function<void(const test_server::RecordedRequest&)> record_observer_;
  ravelo_test::LoopbackPort client_port_{ravelo_test::LoopbackPort::kForListener};
  std::unique_ptr<test_server::TestServer> server_;
};

TEST_F(EndToEndTest, WalkUpLogOnRunsToExpiryAndIsForcedOut) {
  ProgramProcess daemon;
  PluginStandIn standin;
  ASSERT_NO_FATAL_FAILURE(StartAll(&daemon, &standin));
  EXPECT_FALSE(InSession(&standin));
  EXPECT_EQ(standin.Call("IsConfigurationValid").fields, std::vector<std::string>{"1"});

  ASSERT_NO_FATAL_FAILURE(LogOnPatron(&standin));
  EXPECT_EQ(ServerCount("sessionstart"), 1u);
  plugin_standin::StatusResult status = standin.AskStatus();
  EXPECT_GT(status.reply.remaining_percentage, 90) << status.raw;

  // Half the hour: still in session, no log-out yet.
  Advance(30 * 60);
  EXPECT_TRUE(InSession(&standin));
  EXPECT_EQ(Journal().find("RaveloLogout"), std::string::npos);

  // Past the hour, and past the extension the engine grants while the
  // patron's day allows more (the server allows no further one).
  for (int i = 0; i < 8 && Journal().find("RaveloLogout") == std::string::npos; ++i)
    Advance(15 * 60);
  ASSERT_TRUE(ForcedOutAndBack(&standin)) << Journal() << Log();
  EXPECT_TRUE(WaitUntil([&] { return ServerCount("sessionend") == 1; })) << Log();
  EXPECT_TRUE(WaitUntil([&] { return !InSession(&standin); }));
  // The warnings went up on the desktop before the end.
  EXPECT_NE(Journal().find(" notice "), std::string::npos) << Journal();
  EXPECT_EQ(Log().find(kPassword), std::string::npos);
}

TEST_F(EndToEndTest, RefusedLogOnsStartNoSession) {
  ProgramProcess daemon;
  PluginStandIn standin;
  ASSERT_NO_FATAL_FAILURE(StartAll(&daemon, &standin));

  struct Case {
    const char* logon_id;
    const char* password;
  };
  const Case kCases[] = {{"patron1", "wrong-pw-5521"}, {"nobody9", kPassword}, {"", ""}};
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.logon_id);
    standin.Call("CommenceUserAuthentication");
    PluginCallResult result = standin.Call("AuthenticateUser", {test.logon_id, test.password, ""});
    ASSERT_EQ(result.outcome, CallOutcome::kReply) << result.error;
    ASSERT_FALSE(result.fields.empty());
    EXPECT_EQ(result.fields[0], "0");  // not logged on
    EXPECT_FALSE(InSession(&standin));
  }
  EXPECT_EQ(ServerCount("sessionstart"), 0u);
  // The daemon still answers, and the right password still logs on.
  LogOn(&standin, "patron1", kPassword);
  EXPECT_TRUE(WaitUntil([&] { return InSession(&standin); })) << Log();
  const std::string log = Log();
  EXPECT_EQ(log.find("wrong-pw-5521"), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(EndToEndTest, PushesReachTheSession) {
  ProgramProcess daemon;
  PluginStandIn standin;
  ASSERT_NO_FATAL_FAILURE(StartAll(&daemon, &standin));
  ASSERT_NO_FATAL_FAILURE(LogOnPatron(&standin));

  // A message for the patron goes up on the desktop.
  test_server::PushResult message =
      Push("sendmessage",
           {Field::String("The library closes in 15 minutes."), Field::String("patron1")});
  ASSERT_TRUE(message.replied) << message.text;
  EXPECT_FALSE(message.error_reply) << message.text;
  EXPECT_TRUE(WaitUntil([&] {
    return Journal().find("The library closes in 15 minutes.") != std::string::npos;
  })) << Journal();
  // One for somebody else is not shown.
  test_server::PushResult other =
      Push("sendmessage", {Field::String("Not for you."), Field::String("someone2")});
  EXPECT_TRUE(other.replied);
  EXPECT_EQ(Journal().find("Not for you."), std::string::npos);

  // The server shortens the session: less time left.
  const std::string before = standin.Call("GetRemainingSeconds").fields.at(0);
  test_server::PushResult shorter =
      Push("changeduration", {Field::Int32(-30), Field::String("patron1")});
  ASSERT_TRUE(shorter.replied) << shorter.text;
  EXPECT_FALSE(shorter.error_reply) << shorter.text;
  std::string after;
  EXPECT_TRUE(WaitUntil([&] {
    after = standin.Call("GetRemainingSeconds").fields.at(0);
    return std::stoll(after) < std::stoll(before) - 25 * 60;
  })) << before
      << " then " << after;

  // A verb the daemon does not know and a verb with missing fields get an
  // error reply; the next push is served.
  test_server::PushResult unknown = Push("nosuchverb", {});
  EXPECT_TRUE(unknown.replied && unknown.error_reply) << unknown.ToText();
  test_server::PushResult short_fields = Push("changeduration", {Field::String("x")});
  EXPECT_TRUE(short_fields.replied && short_fields.error_reply) << short_fields.ToText();
  EXPECT_TRUE(InSession(&standin));

  // The server cancels the session: the patron is logged out.
  test_server::PushResult cancel = Push("cancelsession", {Field::String("patron1")});
  ASSERT_TRUE(cancel.replied) << cancel.text;
  EXPECT_FALSE(cancel.error_reply) << cancel.ToText();
  EXPECT_TRUE(ForcedOutAndBack(&standin)) << cancel.ToText() << Journal();
  EXPECT_TRUE(WaitUntil([&] { return !InSession(&standin); }));
  EXPECT_TRUE(WaitUntil([&] { return ServerCount("sessionend") == 1; })) << Log();
}

TEST_F(EndToEndTest, PushesSteerTheIdleComputer) {
  ProgramProcess daemon;
  PluginStandIn standin;
  ASSERT_NO_FATAL_FAILURE(StartAll(&daemon, &standin));
  auto welcome = [&] {
    PluginCallResult result = standin.Call("GetWelcomePrompt");
    return result.fields.empty() ? std::string("(no reply)") : result.fields[0];
  };

  // The server disables the computer, then enables it again.
  test_server::PushResult disable = Push("enablecomputer", {Field::Int32(0)});
  ASSERT_TRUE(disable.replied && !disable.error_reply) << disable.ToText();
  EXPECT_TRUE(WaitUntil([&] { return welcome() == "This computer is out of service."; }))
      << welcome();
  test_server::PushResult enable = Push("enablecomputer", {Field::Int32(1)});
  ASSERT_TRUE(enable.replied && !enable.error_reply) << enable.ToText();
  EXPECT_TRUE(WaitUntil([&] { return welcome() == kWelcome; })) << welcome();

  // A change of control: the daemon loads its configuration again.
  const size_t loads = ServerCount("getclientconfig");
  test_server::PushResult control = Push("changecontrol", {});
  ASSERT_TRUE(control.replied && !control.error_reply) << control.ToText();
  EXPECT_TRUE(WaitUntil([&] { return ServerCount("getclientconfig") > loads; })) << Log();

  // A queued reservation for the free computer is taken.
  test_server::PushResult queued = Push("queuereservation", {Field::Int32(30)});
  ASSERT_TRUE(queued.replied) << queued.ToText();
  EXPECT_FALSE(queued.error_reply) << queued.ToText();
  EXPECT_EQ(standin.Call("IsReserved").outcome, CallOutcome::kReply);
}

TEST_F(EndToEndTest, PeersAreCheckedFromOutside) {
  ProgramProcess daemon;
  PluginStandIn standin;
  ASSERT_NO_FATAL_FAILURE(StartAll(&daemon, &standin));

  // A push from an address that is not the server's: refused at accept.
  {
    const int fd = ConnectToClientPort("127.0.0.2");
    ASSERT_GE(fd, 0) << strerror(errno);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);  // closed without a word
    close(fd);
    EXPECT_TRUE(WaitUntil([] {
      return Log().find("Refused a connection from 127.0.0.2: not the server.") !=
             std::string::npos;
    })) << Log();
  }

  // A peer that is not root on the plug-in port, and one that is neither
  // root nor the console user asking for message 1 on the status port.
  ASSERT_EQ(Control("console-user patron1 1001"), "ok");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(10);
    PluginStandIn as_nobody;
    if (as_nobody.Call("IsReserved").outcome == CallOutcome::kReply)
      _exit(11);
    platform::LocalPortClient status(platform::kStatusItemPortName);
    platform::LocalPortResult item = status.Send(1, "", 5000, 5000);
    if (item.has_reply())
      _exit(12);
    _exit(0);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "10: could not drop root, 11: the plug-in port "
                                            "answered, 12: the status port took message 1";

  // Malformed messages: no reply, and the next request is answered.
  platform::LocalPortClient raw_plugin(platform::kDaemonPortName);
  for (const std::string& junk :
       {std::string(), std::string("\x01\x02garbage", 9), std::string(4096, 'A')}) {
    platform::LocalPortResult result = raw_plugin.Send(0, junk, 5000, 5000);
    EXPECT_FALSE(result.has_reply());
    EXPECT_EQ(standin.Call("IsReserved").outcome, CallOutcome::kReply);
  }
  platform::LocalPortClient raw_status(platform::kStatusItemPortName);
  platform::LocalPortResult oversized =
      raw_status.Send(0, std::string(65 * 1024 + 1, 'S'), 5000, 5000);
  EXPECT_FALSE(oversized.has_reply());
  EXPECT_EQ(standin.AskStatus().outcome, CallOutcome::kReply);
  // A push that is not the protocol at all: the listener goes on serving.
  {
    const int fd = ConnectToClientPort("127.0.0.1");
    ASSERT_GE(fd, 0) << strerror(errno);
    const char kJunk[] = "GET / HTTP/1.0\r\n\r\n\xff\xff\xff\xff";
    ASSERT_GT(send(fd, kJunk, sizeof(kJunk), MSG_NOSIGNAL), 0);
    close(fd);
  }
  test_server::PushResult after = Push("nosuchverb", {});
  EXPECT_TRUE(after.replied) << after.ToText();
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.WaitForExit(0), -1);
}

TEST_F(EndToEndTest, StandAloneWhileTheServerIsAwayThenCheckedAgain) {
  ASSERT_TRUE(ReplaceAll(&scenario_text_, "uint8 0                         # stand-alone allowed",
                         "uint8 1                         # stand-alone allowed"));
  ProgramProcess daemon;
  PluginStandIn standin;
  ASSERT_NO_FATAL_FAILURE(StartAll(&daemon, &standin));

  // The server goes away.
  const uint16_t server_port = server_->GetPort();
  server_->Stop();
  ASSERT_EQ(Control("reachable no"), "ok");
  // Once the daemon has found the server away, the patron logs on alone.
  ASSERT_TRUE(WaitUntil([&] {
    Advance(5);
    standin.Call("CommenceUserAuthentication");
    PluginCallResult result = standin.Call("AuthenticateUser", {"patron1", kPassword, ""});
    return !result.fields.empty() && result.fields[0] == "1";
  })) << Log();
  ASSERT_EQ(standin.Call("AuthenticateComplete").fields.at(0), "1");
  ASSERT_EQ(Control("console-user patron1 1001"), "ok");
  standin.Call("StartSession");
  ASSERT_TRUE(WaitUntil([&] { return InSession(&standin); })) << Log();

  // It comes back on the same port: the stand-alone session is checked
  // with it.
  const size_t verified_before = ServerCount("userpasswordverify");
  test_server::Scenario scenario;
  std::string error;
  ASSERT_TRUE(test_server::ParseScenario(scenario_text_, "suite", &scenario, &error)) << error;
  server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
  ASSERT_TRUE(server_->Start(server_port, &error)) << error;
  ASSERT_EQ(Control("reachable yes"), "ok");
  Advance(60);
  EXPECT_TRUE(WaitUntil([&] {
    Advance(10);
    return ServerCount("userpasswordverify") + ServerCount("getuserinfo") > verified_before;
  })) << Log();
  EXPECT_TRUE(InSession(&standin));
  EXPECT_EQ(Log().find(kPassword), std::string::npos);
}

TEST_F(EndToEndTest, TheEndOfTheDayHaltsThroughTheJournal) {
  // Open until 18:00, and the computer halts at closing.
  ASSERT_TRUE(ReplaceAll(&scenario_text_, "int32 0 int32 1440", "int32 0 int32 1080"));
  ASSERT_TRUE(ReplaceAll(&scenario_text_, "int32 -1                        # automatic shutdown",
                         "int32 0                         # automatic shutdown"));
  StartServer();
  ProgramProcess daemon;
  ASSERT_TRUE(StartDaemon(&daemon)) << daemon.Err();
  PluginStandIn standin;
  ASSERT_EQ(standin.Call("IsReserved").outcome, CallOutcome::kReply);
  // 17:50 local time today, then past closing.
  ASSERT_EQ(Control("status").rfind("ok", 0), 0u);
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 17;
  local.tm_min = 50;
  local.tm_sec = 0;
  ASSERT_EQ(Control("set-clock " + std::to_string(mktime(&local))).rfind("ok", 0), 0u);
  Advance(60);
  EXPECT_EQ(Journal().find("system Halt()"), std::string::npos);
  EXPECT_TRUE(WaitUntil(
      [&] {
        Advance(60);
        return Journal().find("system Halt()") != std::string::npos;
      },
      60000))
      << Journal() << Log();
}

// kill -9 at a point chosen by a seed (printed, so a failure can be
// replayed with RAVELO_CRASH_SEED), among them a cache save held just before
// its rename; then a restart.
TEST_F(EndToEndTest, KilledAtSeededPointsTheSessionIsRecoveredAndReportedOnce) {
  uint32_t seed = std::random_device{}();
  if (const char* given = getenv("RAVELO_CRASH_SEED"))
    seed = static_cast<uint32_t>(strtoul(given, nullptr, 10));
  printf("crash seed %u (RAVELO_CRASH_SEED=%u replays it)\n", seed, seed);
  std::mt19937 random(seed);
  ProgramProcess daemon;
  PluginStandIn standin;
  ASSERT_NO_FATAL_FAILURE(StartAll(&daemon, &standin));
  ASSERT_NO_FATAL_FAILURE(LogOnPatron(&standin));

  // Some minutes of the session pass, then the saves are held and the
  // session is saved again (a minute's checkpoint, or the log-on's).
  Advance(60 * std::uniform_int_distribution<int>(1, 20)(random));
  const bool held_save = std::uniform_int_distribution<int>(0, 1)(random) == 1;
  printf("kill %s a held save\n", held_save ? "during" : "outside");
  if (held_save) {
    ASSERT_EQ(Control("pause-saves on"), "ok");
    ASSERT_TRUE(WaitUntil([&] {
      Advance(60);
      return Control("status").find("held-save ") != std::string::npos;
    })) << Control("status");
  }
  // While saves are held, what is on disk under the cache files' names
  // cannot change any more.
  std::map<std::string, std::string> before;
  for (const char* folder : kCacheDirs)
    for (const auto& entry : std::filesystem::directory_iterator(platform::ResolvePath(folder)))
      before[entry.path()] = ReadFile(entry.path());
  ASSERT_EQ(kill(daemon.pid(), SIGKILL), 0);
  EXPECT_EQ(daemon.WaitForExit(kLimitMs), 128 + SIGKILL);

  // Every cache file is whole: a held save left the old one in place, and
  // nothing half-written sits under a cache file's name.
  for (const char* folder : kCacheDirs) {
    for (const auto& entry : std::filesystem::directory_iterator(platform::ResolvePath(folder))) {
      const std::string name = entry.path();
      if (held_save && before.count(name) != 0) {
        EXPECT_EQ(ReadFile(entry.path()), before[name]) << name;
      }
    }
  }

  // The port is taken again at once, and the session is found in the
  // cache: recovered, not started again with the server.
  ProgramProcess again;
  ASSERT_TRUE(StartDaemon(&again)) << again.Err();
  PluginStandIn second;
  ASSERT_EQ(second.Call("IsReserved").outcome, CallOutcome::kReply) << again.Err();
  EXPECT_TRUE(WaitUntil([&] {
    return Log().find("CSession::Recover - Recovered session found") != std::string::npos;
  })) << Log();
  EXPECT_EQ(ServerCount("sessionstart"), 1u);
  EXPECT_TRUE(WaitUntil([&] {
    Advance(60);
    return ServerCount("sessionend") >= 1;
  })) << Log();
  Advance(180 * 60);
  EXPECT_EQ(ServerCount("sessionend"), 1u);
  again.Terminate();
  EXPECT_EQ(again.WaitForExit(kLimitMs), 0) << again.Err();
  const size_t ends = ServerCount("sessionend");

  // A third start finds nothing more to report.
  ProgramProcess third;
  ASSERT_TRUE(StartDaemon(&third)) << third.Err();
  PluginStandIn third_standin;
  ASSERT_EQ(third_standin.Call("IsReserved").outcome, CallOutcome::kReply);
  Advance(120);
  EXPECT_EQ(ServerCount("sessionend"), ends) << Log();
  EXPECT_EQ(ServerCount("sessionstart"), 1u);
  EXPECT_EQ(Log().find(kPassword), std::string::npos);
}

// kill -9 right after the server took "sessionstart", before the daemon
// saved anything after it: the session was saved before the request left,
// so the restarted daemon finds it and ends it with the server, which would
// otherwise hold it open for ever.
TEST_F(EndToEndTest, KilledRightAfterTheSessionStartTheServerStillGetsTheEnd) {
  // From the moment the server records "sessionstart" every save is held
  // just before its rename: nothing the daemon saves after the exchange
  // reaches the disk.
  record_observer_ = [](const test_server::RecordedRequest& request) {
    if (request.verb == "sessionstart") {
      EXPECT_EQ(Control("pause-saves on"), "ok");
    }
  };
  ProgramProcess daemon;
  PluginStandIn standin;
  ASSERT_NO_FATAL_FAILURE(StartAll(&daemon, &standin));
  std::thread log_on([&] {
    standin.Call("CommenceUserAuthentication");
    standin.Call("AuthenticateUser", {"patron1", kPassword, ""});
    standin.Call("AuthenticateComplete");  // the daemon dies before it answers
  });
  const bool held = WaitUntil(
      [&] { return Control("status").find("RVClientSessionData.bin") != std::string::npos; });
  EXPECT_TRUE(held) << Control("status") << Log();
  EXPECT_EQ(ServerCount("sessionstart"), 1u);
  EXPECT_EQ(kill(daemon.pid(), SIGKILL), 0);
  EXPECT_EQ(daemon.WaitForExit(kLimitMs), 128 + SIGKILL);
  log_on.join();
  ASSERT_TRUE(held);

  ProgramProcess again;
  ASSERT_TRUE(StartDaemon(&again)) << again.Err();
  PluginStandIn second;
  ASSERT_EQ(second.Call("IsReserved").outcome, CallOutcome::kReply) << again.Err();
  EXPECT_TRUE(WaitUntil([&] {
    return Log().find("CSession::Recover - Recovered session found") != std::string::npos;
  })) << Log();
  // Nobody logs on again within the minute: the session is ended, once.
  EXPECT_TRUE(WaitUntil([&] {
    Advance(60);
    return ServerCount("sessionend") >= 1;
  })) << Log();
  Advance(10 * 60);
  EXPECT_EQ(ServerCount("sessionend"), 1u);
  EXPECT_EQ(ServerCount("sessionstart"), 1u);
  again.Terminate();
  EXPECT_EQ(again.WaitForExit(kLimitMs), 0) << again.Err();
}

// The server checks the patron's password 25 s late. Throughout, the daemon
// answers its readers within the login window's and the status item's 1 s:
// "IsReserved" and the time left on one connection kept for all calls, the
// welcome text on a second peer's, the status request on the status port.
// A cancel sent while the check waits frees the computer once the exchange
// ends, and the late acceptance starts nothing at the server.
TEST_F(EndToEndTest, ALatePasswordCheckHoldsUpNoReaderAndACancelMeanwhileLeavesTheComputerFree) {
  const std::string accepted = std::string("2 ") + kPassword + " 3 User\n    status 0 \"\"\n";
  ASSERT_TRUE(ReplaceAll(&scenario_text_, accepted, accepted + "    delay 25000\n"));
  ProgramProcess daemon;
  PluginStandIn window;
  ASSERT_NO_FATAL_FAILURE(StartAll(&daemon, &window));
  plugin_standin::PluginStandInOptions quick;
  quick.send_timeout_ms = 1000;
  quick.receive_timeout_ms = 1000;
  PluginStandIn reader(quick);
  PluginStandIn second_peer(quick);
  ASSERT_EQ(reader.Call("IsReserved").fields, std::vector<std::string>{"0"});

  window.Call("CommenceUserAuthentication");
  std::atomic<bool> logon_done{false};
  PluginCallResult logon;
  std::thread logon_thread([&] {
    logon = window.Call("AuthenticateUser", {"patron1", kPassword, ""});
    logon_done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return ServerCount("userpasswordverify") == 1; })) << Log();
  // The port itself is free: calls that read nothing the log-on holds are
  // answered on the window's own kind of connection and on another peer's.
  for (const char* function : {"GetDisplayName", "IsConfigurationValid"}) {
    EXPECT_EQ(second_peer.Call(function).outcome, CallOutcome::kReply) << function;
    EXPECT_EQ(reader.Call(function).outcome, CallOutcome::kReply) << function;
  }

  // The login module cancels on a connection of its own.
  std::atomic<bool> cancel_done{false};
  std::thread cancel_thread([&] {
    PluginStandIn canceller;
    canceller.Call("CancelUserAuthentication");
    cancel_done = true;
  });

  struct Read {
    const char* what;
    std::function<bool()> answered;
  };
  const Read reads[] = {
      {"IsReserved", [&] { return reader.Call("IsReserved").outcome == CallOutcome::kReply; }},
      {"GetRemainingSeconds",
       [&] { return reader.Call("GetRemainingSeconds").outcome == CallOutcome::kReply; }},
      {"a second peer's GetWelcomePrompt",
       [&] { return second_peer.Call("GetWelcomePrompt").outcome == CallOutcome::kReply; }},
      {"the status request", [&] { return reader.AskStatus().outcome == CallOutcome::kReply; }},
  };
  int rounds = 0;
  while (!logon_done) {
    for (const Read& read : reads)
      EXPECT_TRUE(read.answered()) << read.what << " not answered within 1 s, round " << rounds;
    ++rounds;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  logon_thread.join();
  cancel_thread.join();
  EXPECT_GT(rounds, 0) << "nothing was read while the password check waited";
  EXPECT_TRUE(cancel_done);

  // Whatever the late check answered the window, the cancel came after it:
  // the computer is free, and no session started at the server.
  EXPECT_TRUE(WaitUntil([&] {
    PluginCallResult reserved = reader.Call("IsReserved");
    return reserved.outcome == CallOutcome::kReply &&
           reserved.fields == std::vector<std::string>{"0"};
  })) << Log();
  EXPECT_FALSE(InSession(&reader));
  EXPECT_EQ(ServerCount("sessionstart"), 0u) << Log();
  daemon.Terminate();
  EXPECT_EQ(daemon.WaitForExit(kLimitMs), 0);
}

}  // namespace

// kill -9 at each step of a session's end (here the server's "cancelsession"):
// before the end is on disk, while the server holds the end without having
// answered, and after it answered but before the daemon saved that it did.
// The restarted daemon either resumes the session (no end was stored; it
// ends once later) or resends the stored end marked resent; it never
// resumes a session whose end it sent, and no end goes unmarked twice.
TEST_F(EndToEndTest, KilledAtEachStepOfAnEndTheSessionEndsOnceOrIsResentMarked) {
  enum class KillAt { kBeforeStored, kEndAtTheServer, kBeforeTheTakeIsSaved };
  struct Case {
    const char* name;
    KillAt at;
  };
  const Case kCases[] = {
      {"before the end is stored", KillAt::kBeforeStored},
      {"with the end at the server", KillAt::kEndAtTheServer},
      {"before it saved that the server took the end", KillAt::kBeforeTheTakeIsSaved},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (server_) {
      // Each case on an empty root, with a server of its own.
      server_.reset();
      SetUp();
    }
    // Armed for the first "sessionend" only: what the restarted daemon sends
    // goes through.
    std::atomic<pid_t> daemon_pid{0};
    record_observer_ = [&c, &daemon_pid](const test_server::RecordedRequest& request) {
      if (request.verb != "sessionend")
        return;
      const pid_t pid = daemon_pid.exchange(0);
      if (pid <= 0)
        return;
      if (c.at == KillAt::kEndAtTheServer) {
        // Gone before it reads the answer.
        EXPECT_EQ(kill(pid, SIGKILL), 0);
      } else if (c.at == KillAt::kBeforeTheTakeIsSaved) {
        EXPECT_EQ(Control("pause-saves on"), "ok");
      }
    };
    ProgramProcess daemon;
    PluginStandIn standin;
    ASSERT_NO_FATAL_FAILURE(StartAll(&daemon, &standin));
    ASSERT_NO_FATAL_FAILURE(LogOnPatron(&standin));
    Advance(10 * 60);
    daemon_pid = daemon.pid();
    if (c.at == KillAt::kBeforeStored) {
      ASSERT_EQ(Control("pause-saves on"), "ok");
    }
    std::thread push([&] { Push("cancelsession", {Field::String("patron1")}); });
    // The step: a save held (the end's store, or the save after the
    // answer), or the server holding the end.
    // The cancelled session ends at its forced log-out, a few seconds on.
    const bool reached = WaitUntil([&] {
      // Not Advance: the server's observer may kill the daemon while it
      // moves its clock, and then nothing answers.
      if (ServerCount("sessionend") == 0 && c.at != KillAt::kBeforeStored)
        Control("advance 5 5");
      if (c.at == KillAt::kEndAtTheServer)
        return ServerCount("sessionend") >= 1;
      const std::string status = Control("status");
      if (c.at == KillAt::kBeforeStored)
        return status.find("held-save ") != std::string::npos;
      return status.find("RVClientTransactions.bin") != std::string::npos;
    });
    EXPECT_TRUE(reached) << Control("status") << Log();
    if (c.at != KillAt::kEndAtTheServer)
      ASSERT_EQ(kill(daemon.pid(), SIGKILL), 0);
    EXPECT_EQ(daemon.WaitForExit(kLimitMs), 128 + SIGKILL);
    push.join();
    ASSERT_TRUE(reached);
    const size_t ends_before = ServerCount("sessionend");
    EXPECT_EQ(ends_before, c.at == KillAt::kBeforeStored ? 0u : 1u);

    ProgramProcess again;
    ASSERT_TRUE(StartDaemon(&again)) << again.Err();
    PluginStandIn second;
    ASSERT_EQ(second.Call("IsReserved").outcome, CallOutcome::kReply) << again.Err();
    // The end comes: from the recovered session's window, or resent.
    EXPECT_TRUE(WaitUntil([&] {
      Advance(60);
      return ServerCount("sessionend") > ends_before;
    })) << Log();
    Advance(30 * 60);
    std::vector<bool> resent;
    for (const test_server::RecordedRequest& request : server_->GetRequests()) {
      if (request.verb == "sessionend")
        resent.push_back(request.fields.at(8).integer == 1);
    }
    const bool recovered =
        Log().find("CSession::Recover - Recovered session found") != std::string::npos;
    if (c.at == KillAt::kBeforeStored) {
      EXPECT_TRUE(recovered) << Log();
      EXPECT_EQ(resent, std::vector<bool>{false});
    } else {
      EXPECT_FALSE(recovered) << "a session whose end was sent goes on";
      EXPECT_EQ(resent, (std::vector<bool>{false, true}));
    }
    EXPECT_EQ(ServerCount("sessionstart"), 1u);
    again.Terminate();
    EXPECT_EQ(again.WaitForExit(kLimitMs), 0) << again.Err();

    // A third start has nothing more to say.
    const size_t ends = ServerCount("sessionend");
    ProgramProcess third;
    ASSERT_TRUE(StartDaemon(&third)) << third.Err();
    PluginStandIn third_standin;
    ASSERT_EQ(third_standin.Call("IsReserved").outcome, CallOutcome::kReply);
    Advance(10 * 60);
    EXPECT_EQ(ServerCount("sessionend"), ends) << Log();
    third.Terminate();
    EXPECT_EQ(third.WaitForExit(kLimitMs), 0);
  }
}
