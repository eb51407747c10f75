// The hand-over window: every path that ends with the computer held for
// nobody while the reservation manager asks the server what comes next
// (a completion after a log-on time-out, a hold's expiry, a cancel or a
// closed login window; the server's start-up; enable-computer; a queued
// patron's push before its fetch). In each, the login window commences a
// log-on while the server is slow to answer "getqueuedreservation"; the
// server then names a queued patron or nobody. Whatever it answers, the
// log-on ends in a timed session or a clear refusal, a fetched reservation
// is kept, the computer is never left held for nobody, and an accepted
// patron's session expires, is forced out and is reported once.
//
// The session manager and the reservation manager run on the test's loop
// in virtual time; only the log-on commenced inside the window runs on a
// thread of its own, as the plug-in port's call does. It is one of the
// session's events, so it waits for the hand-over in hand and runs on the
// loop once that has landed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/Saturate.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

using test_server::Field;
using Operation = FakeServerLink::Operation;

constexpr char kPatron[] = "patron1";
constexpr char kPin[] = "1234";
// The queued patron the server may name: the patron at the login window,
// for five minutes.
const std::string kQueuedPatron = R"(status 0
    string "patron1"; string "P"; string "Pat"; string "Reader"
    int32 5; int32 0; int32 0; int32 0; int32 0)";
constexpr char kNobodyQueued[] = "status 523";
// How long the server takes over "getqueuedreservation": well inside the
// link's time-out, far past the log-on's.
constexpr int kSlowServerSeconds = 25;

// One hand-over path: what makes the computer ready for it, and the call
// that runs it (on the test's thread).
struct HandOverPath {
  const char* name;
  std::function<void(class HandOverWindowTest&)> prepare;
  std::function<void(class HandOverWindowTest&)> handOver;
};

class HandOverWindowTest : public ::testing::TestWithParam<std::tuple<int, bool>> {
 public:
  void SetUp() override {
    MakeCacheFolder();
    actions_.SetConsoleUser(platform::UserSession{"patron", 1000});
    actions_.SetProcesses({platform::ProcessInfo{1000, 4242, 1, "firefox"}});
    SetIdleSeconds(actions_, 0);
    platform::SetSystemActionsForTesting(&actions_);

    engine_.link.UseScenario(LibraryScenario("status 0 \"\"", kNobodyQueued));
    engine_.configuration.LoadFromServer();
    ASSERT_TRUE(engine_.configuration.IsLoaded());

    CReservationManager::Collaborators rc;
    rc.server_link = &engine_.link;
    rc.verb_manager = &verbs_;
    rc.is_configuration_loaded = [] { return true; };
    reservations_ = std::make_unique<CReservationManager>(rc);

    CSessionManager::Collaborators c;
    c.server_link = &engine_.link;
    c.configuration = &engine_.configuration;
    c.reservation_flow = reservations_.get();
    c.reservation_lookups = reservations_.get();
    c.host = &host_;
    c.verb_manager = &verbs_;
    manager_ = std::make_unique<CSessionManager>(c);
    reservations_->SetSessionControl(manager_.get());
    reservations_->SetUpOnCurrentThread();
    manager_->SetUpOnCurrentThread();
    RunLoop();
    // The boot's plug-in start: the next one is a patron's log-out.
    manager_->PluginStartup();
    // What the plug-in's start leaves to other threads: the hand-over on the
    // manager's loop, the ended session's send on the historian's thread.
    platform::RunLoop::Current()->RunUntilIdle();
    manager_->GetHistorian().WaitForResends();
    ASSERT_TRUE(Session().IsIdle());
  }
  void TearDown() override {
    manager_.reset();
    reservations_.reset();
    platform::SetSystemActionsForTesting(nullptr);
  }

  CSessionManager& Manager() { return *manager_; }
  CSession& Session() { return manager_->GetSession(); }
  static void RunLoop() { platform::RunLoop::Current()->RunUntilIdle(); }
  void Tick(int seconds = 1) {
    for (int i = 0; i < seconds; ++i) {
      clock_->AdvanceSeconds(1);
      RunLoop();
    }
  }
  // Moves the clock on without running the loop: the next run of it sees
  // all that time at once.
  void Wait(int seconds) { clock_->AdvanceSeconds(seconds); }

  // The computer held for |user|'s queued reservation, as a queued push and
  // its fetch leave it.
  void HoldFor(const char* user) {
    bool reserved = false;
    ASSERT_TRUE(Manager().OnQueuedReservation(60, reserved));
    ASSERT_TRUE(reserved);
    CReservation r({.mDuration = 3600,
                    .mLogonId = user,
                    .mStartTime = COleDateTime::GetCurrentTime(),
                    .mType = CReservation::kQueuedReservation});
    Manager().PopulateReservation(r);
    ASSERT_EQ(Session().GetReservationType(), CReservation::kQueuedReservation);
  }

  // Runs |handOver| with the server slow to answer the next
  // "getqueuedreservation" (then with |answer|); while it is away, the
  // login window commences a log-on on a thread of its own.
  void RunHandOverWithLogOnInWindow(const std::function<void()>& handOver,
                                    const std::string& answer) {
    engine_.link.UseScenario(LibraryScenario("status 0 \"\"", answer));
    std::thread logOn;
    std::atomic<bool> commenced{false};
    std::atomic<bool> inWindow{false};
    engine_.link.SetExchangeHook([&](Operation operation) {
      if (operation != Operation::kGetQueuedReservation || inWindow.exchange(true)) {
        return;
      }
      const size_t holds = engine_.link.CallsOf("AssetHold").size();
      const int queued = Manager().GetEvents().PendingCount();
      logOn = std::thread([&] {
        Manager().CommenceUserAuthentication();
        commenced = true;
      });
      // The log-on goes as far as it can while the server is away: it
      // finishes, waits for the link this exchange holds, or waits in the
      // session's queue behind the hand-over.
      for (int i = 0; i < 5000 && !commenced && engine_.link.CallsOf("AssetHold").size() == holds &&
                      Manager().GetEvents().PendingCount() == queued;
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      clock_->AdvanceSeconds(kSlowServerSeconds);
    });
    handOver();
    engine_.link.SetExchangeHook(nullptr);
    ASSERT_TRUE(inWindow) << "the path asked the server nothing";
    ASSERT_TRUE(logOn.joinable());
    // A log-on queued behind the hand-over runs once the loop is free.
    for (int i = 0; i < 5000 && !commenced; ++i) {
      RunLoop();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    logOn.join();
    RunLoop();
  }

  int SessionEndsOf(const char* user) {
    int count = 0;
    for (const FakeServerLink::Call& call : engine_.link.CallsOf("SessionEnd")) {
      count += !call.arguments.empty() && call.arguments[0] == user;
    }
    return count;
  }

  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  Engine engine_;
  FakeSessionManagerHost host_;
  RVVerbManager verbs_;
  std::unique_ptr<CReservationManager> reservations_;
  std::unique_ptr<CSessionManager> manager_;
  LogCapture log_;
};

const HandOverPath kPaths[] = {
    {"CompleteAfterLogOnTimeOut",
     [](HandOverWindowTest& t) {
       t.Manager().CommenceUserAuthentication();
       t.Wait(600);  // past any log-on time-out
     },
     [](HandOverWindowTest& t) { t.Tick(); }},
    {"CompleteAfterHoldExpired",
     [](HandOverWindowTest& t) {
       t.HoldFor("queued0");
       t.Wait(2 * 3600);
     },
     [](HandOverWindowTest& t) { t.Tick(); }},
    {"CompleteAfterCancel", [](HandOverWindowTest& t) { t.HoldFor("queued0"); },
     [](HandOverWindowTest& t) {
       CString message;
       EXPECT_TRUE(t.Manager().CancelSession("queued0", message));
     }},
    {"CompleteAfterCancelUserAuthentication",
     [](HandOverWindowTest& t) { t.Manager().CommenceUserAuthentication(); },
     [](HandOverWindowTest& t) { t.Manager().CancelUserAuthentication(); }},
    {"ServerStartup", [](HandOverWindowTest&) {},
     [](HandOverWindowTest& t) { t.Manager().OnServerStartup(); }},
    {"EnableComputer", [](HandOverWindowTest&) {},
     [](HandOverWindowTest& t) { t.Manager().OnEnableComputer(); }},
    {"QueuedPushBeforeItsFetch", [](HandOverWindowTest&) {},
     [](HandOverWindowTest& t) {
       RVVerbHandler* handler = t.verbs_.GetHandler(kVerbQueueReservation);
       ASSERT_NE(handler, nullptr);
       PushTo(*handler, kVerbQueueReservation, "queuereservation", {Field::Int32(5)});
       // The fetch runs on the reservation manager's loop.
       HandOverWindowTest::RunLoop();
     }},
};

TEST_P(HandOverWindowTest, ALogOnInTheWindowEndsTimedOrRefusedAndNothingIsStuck) {
  const HandOverPath& path = kPaths[std::get<0>(GetParam())];
  const bool patronQueued = std::get<1>(GetParam());
  SCOPED_TRACE(std::string(path.name) + (patronQueued ? ", patron queued" : ", nobody queued"));

  path.prepare(*this);
  RunHandOverWithLogOnInWindow([&] { path.handOver(*this); },
                               patronQueued ? kQueuedPatron : kNobodyQueued);

  // The log-on is under way, on a real hold: never one for nobody.
  ASSERT_TRUE(Session().IsReserved());
  ASSERT_FALSE(Session().IsInProgress());
  EXPECT_NE(Session().GetServerState(), kClientStateReservedForNobody);
  const CReservation held = Session().GetReservation();
  if (patronQueued) {
    // The fetched reservation replaced the walk-up hold.
    EXPECT_EQ(held.mType, CReservation::kQueuedReservation);
    EXPECT_STREQ(held.mLogonId.c_str(), kPatron);
  } else {
    EXPECT_EQ(held.mType, CReservation::kImmediateReservation);
  }

  // Somebody else cannot take a queued patron's computer.
  CString message;
  if (patronQueued) {
    EXPECT_FALSE(Manager().AuthenticateUser("someone", "0000", "", message));
    EXPECT_FALSE(message.IsEmpty());
  }
  ASSERT_TRUE(Manager().AuthenticateUser(kPatron, kPin, "", message)) << message.c_str();
  ASSERT_TRUE(Manager().AuthenticateComplete(message)) << message.c_str();
  Manager().StartSession();
  ASSERT_TRUE(Session().IsInProgress());
  EXPECT_EQ(Session().GetReservationType(),
            patronQueued ? CReservation::kQueuedReservation : CReservation::kImmediateReservation);
  const int32_t duration = Session().GetDuration();
  ASSERT_GT(duration, 0);
  ASSERT_TRUE(Session().GetSessionDataForTesting().GetSessionTime().IsStarted());
  const auto starts = engine_.link.CallsOf("SessionStart");
  ASSERT_FALSE(starts.empty());
  EXPECT_NE(starts.back().arguments.at(3), "0") << "a 0-minute \"sessionstart\"";

  // The session runs its time, the patron is forced out once, and the
  // plug-in's start after the log-out ends it.
  const int32_t remaining = WholeSeconds(Session().GetRemainingSpan());
  ASSERT_GT(remaining, 1);
  Tick(remaining - 1);
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(CallsNamed(actions_, "KillProcess"), 0);
  Tick(2);
  EXPECT_EQ(CallsNamed(actions_, "KillProcess"), 1);
  Tick(5);
  EXPECT_EQ(CallsNamed(actions_, "KillProcess"), 1);
  Manager().PluginStartup();
  // What the plug-in's start leaves to other threads: the hand-over on the
  // manager's loop, the ended session's send on the historian's thread.
  platform::RunLoop::Current()->RunUntilIdle();
  Manager().GetHistorian().WaitForResends();
  RunLoop();
  EXPECT_FALSE(Session().IsInProgress());
  EXPECT_EQ(SessionEndsOf(kPatron), 1);
  // The computer moved on: free, or held for a real reservation.
  EXPECT_NE(Session().GetServerState(), kClientStateReservedForNobody);
  Tick(70);
  EXPECT_EQ(SessionEndsOf(kPatron), 1);
  EXPECT_FALSE(log_.Contains("Start time not set."));
}

// The log-on commenced in the window goes no further and times out: the
// computer rests free, or held for the fetched reservation; never held for
// nobody.
TEST_P(HandOverWindowTest, ALogOnThatTimesOutInTheWindowLeavesNobodysHold) {
  const HandOverPath& path = kPaths[std::get<0>(GetParam())];
  const bool patronQueued = std::get<1>(GetParam());
  SCOPED_TRACE(std::string(path.name) + (patronQueued ? ", patron queued" : ", nobody queued"));

  path.prepare(*this);
  RunHandOverWithLogOnInWindow([&] { path.handOver(*this); },
                               patronQueued ? kQueuedPatron : kNobodyQueued);
  ASSERT_EQ(Session().GetStateName(), CUserAuthenticationSessionState::kName);
  for (int i = 0; i < 600 && Session().GetStateName() == CUserAuthenticationSessionState::kName;
       ++i) {
    Tick();
  }
  ASSERT_NE(Session().GetStateName(), CUserAuthenticationSessionState::kName);
  Tick(5);
  EXPECT_NE(Session().GetServerState(), kClientStateReservedForNobody);
  if (patronQueued) {
    EXPECT_EQ(Session().GetServerState(), kClientStateReserved);
    EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), kPatron);
  } else {
    EXPECT_TRUE(Session().IsIdle());
  }
  EXPECT_FALSE(log_.Contains("Start time not set."));
}

INSTANTIATE_TEST_SUITE_P(
    Paths,
    HandOverWindowTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kPaths))), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
      return std::string(kPaths[std::get<0>(info.param)].name) +
             (std::get<1>(info.param) ? "_PatronQueued" : "_NobodyQueued");
    });

}  // namespace
}  // namespace session_test
