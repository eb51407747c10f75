// The plug-in port's read functions, the status item's reply, and the state
// report's, the end of day's and the server messages' reads while an
// event of the session holds the engine's locks across a server exchange
// that has not come back: a walk-up's PIN check, a log-on's completion, the
// check again of a stand-alone session when the server makes contact. Read
// from another thread, every answer comes at once and is the one given just
// before the event began, but for the time left, which goes on counting down
// while the server takes its time.
//
// The session manager runs on the test's loop over the scripted server link
// in virtual time; the exchange waits in the link's hook, on the loop's
// thread, while a reader thread asks.

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Configuration/CConfiguration.h"
#include "client/Daemon/RVInterfaceEventManager.h"
#include "client/Daemon/RVPluginFunctions.h"
#include "client/Daemon/RVSessionInformation.h"
#include "client/Daemon/RVSessionStateReader.h"
#include "client/Daemon/RVStatusItemManager.h"
#include "client/Sessions/CSessionManager.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/testing/recording_user_notices.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tests/support/client/Reservations/FakeReservations.h"
#include "tests/support/client/Sessions/FakeSessionManager.h"
#include "tests/support/test_root.h"

namespace {

using Operation = FakeServerLink::Operation;

constexpr char kPatron[] = "patron1";
constexpr char kPin[] = "1234";
// How long the server takes over the exchange.
constexpr int kSlowServerSeconds = 25;

// Every function of the port that only reads.
const char* const kReadFunctions[] = {
    "GetAvailableText",
    "GetBlockGuestLogin",
    "GetBlockGuestPassword",
    "GetBlockPassword",
    "GetBlockPasswordPrompt",
    "GetDisplayName",
    "GetImmediateAllowed",
    "GetNetworkLogin",
    "GetNetworkPassword",
    "GetNoticeConfiguration",
    "GetPasswordPrompt",
    "GetHalvexLogonId",
    "GetRemainingSeconds",
    "GetReservationType",
    "GetTypeName",
    "GetWelcomePrompt",
    "GetUserLoginPrompt",
    "IsConfigurationValid",
    "IsEnabled",
    "IsExpressUser",
    "IsInAccessPeriod",
    "IsLibrarianLogonEnabled",
    "IsLogonIdDisplayedInReservedPrompt",
    "IsRecovered",
    "IsReserved",
    "IsSemiReserved",
    "IsShutDownButtonAllowed",
    "ShouldUseBlockGuestAccount",
};

// The answers of every read function, by name, the status reply, and what
// the state report and the daemon's other parts read of the session.
struct Answers {
  std::map<std::string, std::string> functions;
  std::string status;
  std::string stateReport;
};

// Every field of the state report, and the daemon's two reads of the
// session, in one line.
std::string DescribeReads(RVSessionStateReader& reader) {
  const RVStateReport report = reader.GetStateReport();
  return "state " + std::to_string(report.client_state) + " type " +
         std::to_string(report.reservation_type) + " start " +
         report.start_time.Format("%Y-%m-%d %H:%M:%S").ToUtf8() + " id " +
         report.logon_id.ToUtf8() + " alias " + report.alias.ToUtf8() + " duration " +
         std::to_string(report.duration_seconds) + " reservation " +
         std::to_string(report.reservation_id) + " | reserved for " +
         reader.GetReservation().mLogonId.ToUtf8() + (reader.IsInProgress() ? " in progress" : "");
}

class ReadsDuringAnExchangeTest : public ::testing::Test {
 public:  // the cases' steps drive the fixture
  void SetUp() override {
    ravelo_test::TestRoot();
    session_test::MakeCacheFolder();
    platform::SetSystemActionsForTesting(&actions_);
    platform::SetUserNoticesForTesting(&notices_);
    actions_.SetConsoleUser(platform::UserSession{"patron", 1000});
    session_test::SetIdleSeconds(actions_, 0);
    engine_.link.UseScenario(session_test::LibraryScenario());
    engine_.configuration.LoadFromServer();
    ASSERT_TRUE(engine_.configuration.IsLoaded());

    CSessionManager::Collaborators c;
    c.server_link = &engine_.link;
    c.configuration = &engine_.configuration;
    c.reservation_flow = &engine_.reservations;
    c.reservation_lookups = &engine_.reservations;
    c.host = &host_;
    c.verb_manager = &verbs_;
    manager_ = std::make_unique<CSessionManager>(c);
    // Nothing queued or planned: the computer is handed back, idle.
    engine_.reservations.SetOnGetReservation([this] { manager_->ReleaseSession(); });
    manager_->SetUpOnCurrentThread();
    RunLoop();
    manager_->PluginStartup();  // the boot's
    RunLoop();

    RVPluginCollaborators p;
    p.sessionManager = manager_.get();
    p.configuration = &engine_.configuration;
    p.interfaceEvents = &interfaceEvents_;
    functions_ = MakePluginFunctions(p);
    information_ = std::make_unique<RVPublishedSessionInformation>(
        *manager_, engine_.configuration.GetClientPrompts());
    statusItem_ = std::make_unique<RVStatusItemManager>(*information_,
                                                        [] { return std::optional<uid_t>(1000); });
    CSessionManager* manager = manager_.get();
    stateReader_ = std::make_unique<RVSessionStateReader>(
        &engine_.configuration, [manager] { return manager->Snapshot(); });
  }
  void TearDown() override {
    engine_.link.SetExchangeHook(nullptr);
    statusItem_.reset();
    manager_.reset();
    platform::SetUserNoticesForTesting(nullptr);
    platform::SetSystemActionsForTesting(nullptr);
  }

  CSessionManager& Manager() { return *manager_; }
  static void RunLoop() { platform::RunLoop::Current()->RunUntilIdle(); }

  // The answer of the read function |name|, its fields joined by '|'.
  std::string Ask(const std::string& name) {
    for (const RVPluginFunction& function : functions_) {
      if (name == function.name) {
        const RVPluginFunction::Reply reply = function.handler({});
        std::string text;
        for (const CString& field : reply.value_or(std::vector<CString>{})) {
          text += field.ToUtf8() + "|";
        }
        return text;
      }
    }
    ADD_FAILURE() << "no function " << name;
    return std::string();
  }
  Answers AskAll() {
    Answers answers;
    for (const char* name : kReadFunctions) {
      answers.functions[name] = Ask(name);
    }
    answers.status = statusItem_->GetStatusReply();
    answers.stateReport = DescribeReads(*stateReader_);
    return answers;
  }

  // patron1 logs on at the login window and their desktop starts.
  void LogOn() {
    CString message;
    Manager().CommenceUserAuthentication();
    ASSERT_TRUE(Manager().AuthenticateUser(kPatron, kPin, "", message)) << message.c_str();
    ASSERT_TRUE(Manager().AuthenticateComplete(message)) << message.c_str();
    Manager().StartSession();
    RunLoop();
    ASSERT_TRUE(Manager().GetSession().IsInProgress());
  }

  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  platform::RecordingUserNotices notices_;
  session_test::Engine engine_;
  FakeSessionManagerHost host_;
  RVVerbManager verbs_;
  RVInterfaceEventManager interfaceEvents_;
  std::unique_ptr<CSessionManager> manager_;
  RVPluginFunctionTable functions_;
  std::unique_ptr<RVPublishedSessionInformation> information_;
  std::unique_ptr<RVStatusItemManager> statusItem_;
  std::unique_ptr<RVSessionStateReader> stateReader_;
  session_test::LogCapture log_;
};

struct Case {
  const char* name;
  void (*before)(ReadsDuringAnExchangeTest& t);
  Operation slow;
  // Runs the event on the loop's thread (this one); it meets the slow
  // exchange.
  void (*event)(ReadsDuringAnExchangeTest& t);
  // The status reply once the event has ended: empty, or not.
  bool inProgressAfter;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class ReadsDuringAnExchange : public ReadsDuringAnExchangeTest,
                              public ::testing::WithParamInterface<Case> {};

// |answers| as they are |seconds| later with nothing changed: the time left
// less |seconds|, in the reply of "GetRemainingSeconds" and in the status
// reply's first field ("hh:mm:ss"); every other answer the same.
Answers Later(Answers answers, int seconds) {
  std::string& remaining = answers.functions["GetRemainingSeconds"];
  remaining = std::to_string(std::stoi(remaining) - seconds) + "|";
  if (!answers.status.empty()) {
    int h = 0, m = 0, s = 0;
    EXPECT_EQ(std::sscanf(answers.status.c_str(), "%d:%d:%d", &h, &m, &s), 3) << answers.status;
    const int left = h * 3600 + m * 60 + s - seconds;
    char time[32];
    std::snprintf(time, sizeof(time), "%.2d:%.2d:%.2d", left / 3600, left / 60 % 60, left % 60);
    answers.status = time + answers.status.substr(answers.status.find('\f'));
  }
  return answers;
}

TEST_P(ReadsDuringAnExchange, EveryReadAnswersAtOnceAsBeforeTheEventTheTimeLeftCountingDown) {
  const Case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(c.before(*this));
  const Answers before = AskAll();
  ASSERT_GT(std::stoi(before.functions.at("GetRemainingSeconds")), kSlowServerSeconds);

  bool inExchange = false;
  Answers during;
  engine_.link.SetExchangeHook([&](Operation operation) {
    if (operation != c.slow || inExchange) {
      return;
    }
    inExchange = true;
    clock_->AdvanceSeconds(kSlowServerSeconds);
    // This thread holds the engine's locks until the hook returns: a read
    // that took one would never come back.
    std::thread reader([&] { during = AskAll(); });
    reader.join();
  });
  c.event(*this);
  RunLoop();
  engine_.link.SetExchangeHook(nullptr);

  ASSERT_TRUE(inExchange) << "the event asked the server nothing";
  const Answers expected = Later(before, kSlowServerSeconds);
  for (const char* name : kReadFunctions) {
    EXPECT_EQ(during.functions[name], expected.functions.at(name)) << name;
  }
  EXPECT_EQ(during.status, expected.status);
  EXPECT_EQ(during.stateReport, before.stateReport);
  // Once the event has ended its result is what is read.
  EXPECT_EQ(!statusItem_->GetStatusReply().empty(), c.inProgressAfter);
  EXPECT_EQ(stateReader_->IsInProgress(), c.inProgressAfter);
  EXPECT_EQ(stateReader_->GetStateReport().client_state, Manager().GetSession().GetServerState());
}

const Case kCases[] = {
    {"WalkUpPinCheck",
     [](ReadsDuringAnExchangeTest& t) { t.Manager().CommenceUserAuthentication(); },
     Operation::kAuthenticateUser,
     [](ReadsDuringAnExchangeTest& t) {
       CString message;
       EXPECT_TRUE(t.Manager().AuthenticateUser(kPatron, kPin, "", message)) << message.c_str();
     },
     false},
    {"LogOnCompletion",
     [](ReadsDuringAnExchangeTest& t) {
       CString message;
       t.Manager().CommenceUserAuthentication();
       ASSERT_TRUE(t.Manager().AuthenticateUser(kPatron, kPin, "", message)) << message.c_str();
     },
     Operation::kSessionStart,
     [](ReadsDuringAnExchangeTest& t) {
       CString message;
       EXPECT_TRUE(t.Manager().AuthenticateComplete(message)) << message.c_str();
     },
     true},
    {"StandAloneSessionCheckedAgainOnServerContact",
     [](ReadsDuringAnExchangeTest& t) {
       t.engine_.link.UseScenario(session_test::LibraryScenario("close\n    close"));
       ASSERT_NO_FATAL_FAILURE(t.LogOn());
       ASSERT_TRUE(t.Manager().GetSession().IsStandalone());
       t.engine_.link.UseScenario(session_test::LibraryScenario());
       ASSERT_FALSE(t.statusItem_->GetStatusReply().empty());
     },
     Operation::kAuthenticateUser,
     [](ReadsDuringAnExchangeTest& t) {
       RVVerbHandler* handler = t.verbs_.GetHandler(kVerbServerContact);
       ASSERT_NE(handler, nullptr);
       ravelo_test::PushTo(*handler, kVerbServerContact, "servercontact", {});
       ReadsDuringAnExchangeTest::RunLoop();
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Events,
                         ReadsDuringAnExchange,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
