// The daemon's test build as a process, with a slow server, and the login
// module's own log-on road (RVLoginRoad over the real plug-in port) in the
// login screen's place: a queued patron's completion is answered only after
// the module has given up on it. The server is slow on every exchange of
// the moment (each takes most of "Server Timeout"), and the server's push
// of a deleted block reservation has the daemon refreshing its planned list
// when the completion is asked, so the completion waits behind that refresh
// (one exchange dropped and sent again) before its own "sessionstart".
//
// Time: "Server Timeout" is 4 s here and each slow exchange 3 s, so that a
// case runs in seconds. The daemon runs on the test build's virtual clock,
// on which the module's limit (three "Server Timeout"s and ten seconds) is
// counted by the daemon's port; the server moves that clock past the limit
// when the completion's "sessionstart" reaches it, as the slow exchanges
// before it would in a day with the library's usual "Server Timeout". The
// port then gives up on the call (the connection closed without a reply,
// which the module reads as "not answering", as at its own time-out) while
// the completion still waits on the server.
//
// Either way no session is left in progress without a desktop: the
// patron's retry logs on to the session that completion started (the
// server hears of it once), or, without a retry, the session ends at the
// log-on time-out and the server has its start and its end.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/LoginModule/RVLoginDaemon.h"
#include "client/LoginModule/RVLoginRoad.h"
#include "client/Shared/RVLogonCallLimit.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/plist/user_groups.h"
#include "platform/ports/local_port.h"
#include "tests/support/loopback_port.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"
#include "tests/tools/testing/test_build/daemon_test_support.h"
#include "tools/testing/plugin_standin/plugin_standin.h"
#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using plugin_standin::CallOutcome;
using plugin_standin::PluginStandIn;
using ravelo_test::ProgramProcess;
using namespace daemon_test;

constexpr int64_t kServerTimeoutSeconds = 4;
// Most of "Server Timeout": slow, but answered.
constexpr int64_t kSlowExchangeMs = 3000;
constexpr int64_t kLoginModuleLimitMs = LogonCallLimitMillis(kServerTimeoutSeconds);
// The scenario's log-on time-out.
constexpr int64_t kLogonTimeoutSeconds = 60;
constexpr int64_t kLimitMs = 30000;
// What follows a move of the daemon's clock: prompt, on no server.
constexpr int64_t kSettleMs = 10000;
constexpr char kPatron[] = "patron1";
constexpr char kPassword[] = "1234";
constexpr char kNetworkAccount[] = "libpatron";
constexpr char kReservationTypeQueued[] = "2";

// The server's responses to |verb|, in place of those of the sample.
bool ReplaceVerb(std::string* text, const std::string& verb, const std::string& responses) {
  const std::string head = "verb " + verb + "\n";
  const size_t at = text->find(head);
  if (at == std::string::npos)
    return false;
  size_t end = text->find("\nverb ", at + head.size());
  end = end == std::string::npos ? text->size() : end + 1;
  text->replace(at, end - at, head + responses + "\n");
  return true;
}

// The person at the login screen: their logon id and password, typed.
class Patron : public RVLoginConversation {
 public:
  std::optional<std::string> AskLogonId(const std::string&) override { return kPatron; }
  std::optional<std::string> Ask(const std::string&, bool) override { return kPassword; }
  void Inform(const std::string&) override {}
  void Complain(const std::string& text) override { complaints.push_back(text); }
  std::vector<std::string> complaints;
};

class NoStaff : public platform::UserGroups {
 public:
  bool IsMember(const std::string&, const std::string&) override { return false; }
};

struct Case {
  const char* name;
  bool retry;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class LateCompletionTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    for (const auto& entry : std::filesystem::directory_iterator(ravelo_test::TestRoot()))
      std::filesystem::remove_all(entry.path());
    std::string error;
    ASSERT_TRUE(test_server::ReadScenarioText(RAVELO_SAMPLE_SCENARIO, &base_, &error)) << error;
    // The server does not tell the time: the daemon's clock is the test's.
    ASSERT_TRUE(ReplaceVerb(&base_, "raveloservertimesynch", "  error \"no clock here\""));
    // Patrons log on to the library's network account, which the module
    // needs named.
    ASSERT_TRUE(ReplaceAll(&base_, "int32 0                         # logon type",
                           "int32 1                         # logon type"));
    ASSERT_TRUE(ReplaceAll(&base_, "string \"\"                     # network logon id",
                           std::string("string \"") + kNetworkAccount + "\""));
    ASSERT_TRUE(ReplaceAll(&base_, "string \"\"                     # network password",
                           "string \"net-pw\""));
    ASSERT_TRUE(ReplaceAll(&base_, "int32 60                        # logon time-out, seconds",
                           "int32 " + std::to_string(kLogonTimeoutSeconds) +
                               "                        # logon time-out, seconds"));

    // The queue names patron1 once, then nobody.
    queued_ = base_;
    ASSERT_TRUE(ReplaceVerb(&queued_, "getqueuedreservation",
                            "  status 0\n    string \"patron1\"\n    string \"P\"\n"
                            "    string \"Pat\"\n    string \"Reader\"\n"
                            "    int32 30\n    int32 0\n    int32 0\n    int32 0\n    int32 0\n"
                            "  status 523"));
    // Slow: the planned list's refresh dropped once and sent again, and the
    // session's start, each answered late.
    slow_ = base_;
    const std::string delay = "    delay " + std::to_string(kSlowExchangeMs) + "\n";
    ASSERT_TRUE(ReplaceVerb(&slow_, "getscheduledreservations",
                            "  close\n" + delay +
                                "  reply\n"
                                "    table action reservation_id is_block_reservation logon_id "
                                "alias first_name last_name scheduled_time duration priority "
                                "is_express description owner block_password use_guest_account "
                                "guest_id guest_password\n    end\n" +
                                delay));
    ASSERT_TRUE(ReplaceVerb(&slow_, "sessionstart", "  status 0\n" + delay));

    server_ = std::make_unique<test_server::TestServer>(Parse(base_));
    // The completion's own exchange has reached the server: the slow
    // exchanges before it have taken the module's limit on the daemon's
    // clock. Moved before the server answers, so the move is in hand
    // whatever the machine's speed.
    server_->SetRecordObserver([this](const test_server::RecordedRequest& request) {
      if (request.verb == "sessionstart" && !moved_.exchange(true)) {
        const int64_t seconds = kLoginModuleLimitMs / 1000 + 5;
        moved_ok_ = Control("advance " + std::to_string(seconds) + " " + std::to_string(seconds))
                        .rfind("ok", 0) == 0;
      }
    });
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    ASSERT_TRUE(client_port_.ok()) << client_port_.error();
    ASSERT_NO_FATAL_FAILURE(WriteDaemonSettings(server_->GetPort(), client_port_.port()));
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Server Timeout",
                                                 std::to_string(kServerTimeoutSeconds)));
  }

  void TearDown() override {
    if (push_.joinable())
      push_.join();
  }

  static test_server::Scenario Parse(const std::string& text) {
    test_server::Scenario scenario;
    std::string error;
    EXPECT_TRUE(test_server::ParseScenario(text, "suite", &scenario, &error)) << error;
    return scenario;
  }

  bool StartDaemon() { return StartTestBuild(&daemon_, kLimitMs); }

  static void Advance(int64_t seconds) {
    ASSERT_EQ(Control("advance " + std::to_string(seconds) + " 5").rfind("ok", 0), 0u);
  }

  size_t ServerCount(const std::string& verb) const {
    return daemon_test::ServerCount(*server_, verb);
  }
  // The sequence number of the last |verb| the server got; 0 for none.
  uint64_t LastSequence(const std::string& verb) const {
    uint64_t last = 0;
    for (const test_server::RecordedRequest& request : server_->GetRequests()) {
      if (request.verb == verb)
        last = request.sequence;
    }
    return last;
  }

  bool InSession() {
    PluginStandIn status;
    plugin_standin::StatusResult result = status.AskStatus();
    return result.outcome == CallOutcome::kReply && !result.no_session;
  }
  std::string Ask(const std::string& function) {
    PluginStandIn standin;
    plugin_standin::PluginCallResult result = standin.Call(function);
    return result.fields.empty() ? std::string("(no reply)") : result.fields[0];
  }

  RVLoginSettings ModuleSettings() const {
    RVLoginSettings settings;
    settings.logon_timeout_ms = kLoginModuleLimitMs;
    return settings;
  }

  std::string base_;
  std::string queued_;
  std::string slow_;
  std::atomic<bool> moved_{false};
  std::atomic<bool> moved_ok_{false};
  std::unique_ptr<test_server::TestServer> server_;
  ravelo_test::LoopbackPort client_port_{ravelo_test::LoopbackPort::kForListener};
  ProgramProcess daemon_;
  std::thread push_;
};

TEST_P(LateCompletionTest, LeavesNoSessionWithoutADesktop) {
  const Case& c = GetParam();
  ASSERT_TRUE(StartDaemon()) << daemon_.Err();
  {
    // The login window's first start, at boot, once the daemon has its
    // configuration.
    PluginStandIn boot;
    ASSERT_EQ(boot.Call("IsReserved").outcome, CallOutcome::kReply) << daemon_.Err();
    boot.Call("PluginStartup");
    ASSERT_TRUE(PollUntil([&] { return Ask("GetWelcomePrompt") == kWelcome; }, kLimitMs)) << Log();
  }

  // The server queues patron1 for this computer.
  server_->SetScenario(Parse(queued_));
  test_server::PushResult queue = test_server::Push(
      "127.0.0.1", client_port_.port(), "queuereservation", {test_server::Field::Int32(30)}, 10000);
  ASSERT_TRUE(queue.replied && !queue.error_reply) << queue.ToText();
  ASSERT_TRUE(
      PollUntil([&] { return Ask("GetReservationType") == kReservationTypeQueued; }, kLimitMs))
      << Log();
  server_->SetScenario(Parse(slow_));
  server_->ClearRequests();

  // patron1 logs on at the login screen.
  const std::string socket = platform::LocalPortSocketPath(platform::kDaemonPortName);
  RVLoginPortDaemon port(socket, RVPluginPortCodec::PortKey());
  NoStaff groups;
  Patron patron;
  RVLoginRoad road(&port, &patron, &groups, ModuleSettings());
  RVLoginState state;
  RVLoginOutcome authenticated = road.Authenticate(&state);
  ASSERT_EQ(authenticated.verdict, RVLoginVerdict::kSuccess) << authenticated.note << Log();

  // The server pushes a deleted block reservation: the daemon refreshes its
  // planned list from the slow server, and the completion is asked while
  // that refresh is in hand.
  push_ = std::thread([this] {
    test_server::Push("127.0.0.1", client_port_.port(), "deleteblockreservation",
                      {test_server::Field::Int32(999)}, kLimitMs);
  });
  ASSERT_TRUE(PollUntil([&] { return ServerCount("getscheduledreservations") > 0; }, kLimitMs))
      << Log();
  RVLoginOutcome completed = road.Account(&state);

  // The module gave up on the completion, said the service is not
  // answering, and sent its cancel.
  ASSERT_TRUE(moved_) << "the completion never reached the server";
  ASSERT_TRUE(moved_ok_) << "the daemon's clock was not moved";
  ASSERT_EQ(completed.verdict, RVLoginVerdict::kUnavailable) << completed.note << Log();
  EXPECT_FALSE(patron.complaints.empty());
  EXPECT_FALSE(state.hold) << "the module's cancel was not sent";
  push_.join();
  // The completion waited behind the refresh: its start reached the server
  // after the refresh's last exchange.
  EXPECT_EQ(ServerCount("getscheduledreservations"), 2u);
  EXPECT_GT(LastSequence("sessionstart"), LastSequence("getscheduledreservations"));
  ASSERT_TRUE(PollUntil([&] { return ServerCount("sessionstart") == 1; }, kLimitMs));

  if (c.retry) {
    // The patron tries again, within the log-on time-out.
    Advance(5);
    Patron again;
    RVLoginRoad retry(&port, &again, &groups, ModuleSettings());
    RVLoginState retried;
    RVLoginOutcome authenticated_again = retry.Authenticate(&retried);
    ASSERT_EQ(authenticated_again.verdict, RVLoginVerdict::kSuccess)
        << authenticated_again.note << Log();
    EXPECT_EQ(authenticated_again.account, kNetworkAccount);
    RVLoginOutcome completed_again = retry.Account(&retried);
    ASSERT_EQ(completed_again.verdict, RVLoginVerdict::kSuccess) << completed_again.note << Log();
    ASSERT_EQ(Control(std::string("console-user ") + kNetworkAccount + " 1001"), "ok");
    EXPECT_EQ(retry.OpenSession(&retried).verdict, RVLoginVerdict::kSuccess);
    EXPECT_TRUE(again.complaints.empty()) << again.complaints.front();

    // The desktop has the session the late completion started, past the
    // log-on time-out.
    Advance(kLogonTimeoutSeconds + 10);
    EXPECT_TRUE(PollUntil([&] { return InSession(); }, kSettleMs)) << Log();
    EXPECT_EQ(Ask("GetHalvexLogonId"), kPatron);
    EXPECT_EQ(ServerCount("sessionstart"), 1u) << "the session started twice";
    EXPECT_EQ(ServerCount("sessionend"), 0u);
  } else {
    // Nobody comes back: the session ends at the log-on time-out, its end
    // sent, and the computer is free.
    Advance(kLogonTimeoutSeconds + 10);
    EXPECT_TRUE(PollUntil([&] { return ServerCount("sessionend") == 1; }, kSettleMs)) << Log();
    EXPECT_TRUE(PollUntil([&] { return !InSession(); }, kSettleMs))
        << "a session without a desktop";
    // Free once the hand-over has heard nobody is queued.
    EXPECT_TRUE(PollUntil(
        [&] { return Ask("IsReserved") == "0" && Ask("GetReservationType") == "0"; }, kSettleMs))
        << Log();
    EXPECT_EQ(ServerCount("sessionstart"), 1u);
    EXPECT_EQ(ServerCount("sessionend"), 1u);
  }
  EXPECT_TRUE(daemon_.running());
  EXPECT_EQ(daemon_.WaitForExit(0), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         LateCompletionTest,
                         ::testing::Values(Case{"PatronRetries", true},
                                           Case{"PatronDoesNotComeBack", false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
