// The session's events in one order: the plug-in port's log-ons, cancels and
// "PluginStartup" meet the hand-over a log-out posts, and each must find the
// other either wholly done or not yet begun. A patron logs out; before the
// hand-over that fetches the computer's next reservation has run, the login
// window begins a walk-up log-on. Whatever that log-on does (refused and
// cancelled, or accepted and completed), the server's queued patron is asked
// for once and keeps the computer. And a walk-up hold the login window uses
// for attempt after attempt, without a cancel between them, gives the patron
// who finally logs on their whole session.
//
// The session manager and the reservation manager run on the test's loop in
// virtual time; the plug-in port's calls come from a thread of their own, as
// the daemon's main thread makes them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Utilities/Saturate.h"
#include "library/mfc/COleDateTime.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/caller_deadline.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Reservations/ReservationsTestSupport.h"
#include "tests/client/Sessions/PluginPortThread.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

constexpr char kPatron[] = "patron1";
constexpr char kPin[] = "1234";
constexpr char kQueued[] = "queued1";
// The server names queued1 for half an hour once, then nobody.
const std::string kQueuedOnce = R"(status 0
    string "queued1"; string "Q"; string "Quinn"; string "Reader"
    int32 30; int32 0; int32 0; int32 0; int32 0
  status 523)";

class EventOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeCacheFolder();
    actions_.SetConsoleUser(platform::UserSession{"patron", 1000});
    SetIdleSeconds(actions_, 0);
    platform::SetSystemActionsForTesting(&actions_);
    engine_.link.UseScenario(start_scenario_);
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
    RunLoop();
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

  // patron1 logs on at the login window as a walk-up and their desktop
  // starts.
  void LogOnWalkUp() {
    CString message;
    Manager().CommenceUserAuthentication();
    ASSERT_TRUE(Manager().AuthenticateUser(kPatron, kPin, "", message)) << message.c_str();
    ASSERT_TRUE(Manager().AuthenticateComplete(message)) << message.c_str();
    Manager().StartSession();
    ASSERT_TRUE(Session().IsInProgress());
  }

  size_t QueueQuestions() { return engine_.link.CallsOf("GetQueuedReservation").size(); }

  // What the server answers from the engine's start.
  std::string start_scenario_ = LibraryScenario("status 0 \"\"", "status 523");
  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  Engine engine_;
  FakeSessionManagerHost host_;
  RVVerbManager verbs_;
  std::unique_ptr<CReservationManager> reservations_;
  std::unique_ptr<CSessionManager> manager_;
  LogCapture log_;
};

// A patron logs out; a walk-up begun before the hand-over has run is refused
// and cancelled, as the login module does after every refusal. One log-out,
// one question to the server, and the queued patron it names keeps the
// computer.
TEST_F(EventOrderTest, AWalkUpRefusedAndCancelledInsideTheHandOverLeavesTheQueuedPatronHeld) {
  LogOnWalkUp();
  Tick(60);
  engine_.link.UseScenario(LibraryScenario("status 0 \"\"", kQueuedOnce));
  const size_t asked = QueueQuestions();
  {
    PluginPortThread port;
    port.Call(Manager().GetEvents(), [&] { Manager().PluginStartup(); });
    port.Call(Manager().GetEvents(), [&] { Manager().CommenceUserAuthentication(); });
    port.Call(Manager().GetEvents(), [&] {
      CString message;
      EXPECT_FALSE(Manager().AuthenticateUser("someone", "0000", "", message));
    });
    port.Call(Manager().GetEvents(), [&] { Manager().CancelUserAuthentication(); });
  }
  RunLoop();
  Tick(2);

  EXPECT_EQ(QueueQuestions() - asked, 1u) << "one hand-over per log-out";
  ASSERT_TRUE(Session().IsReserved()) << Session().GetStateName().c_str();
  EXPECT_EQ(Session().GetReservationType(), CReservation::kQueuedReservation);
  EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), kQueued);
}

// A patron logs out; a walk-up commences, authenticates and completes before
// the hand-over lands. The queued patron the server names is not lost: the
// hand-over lands first, and the walk-up is refused on their hold.
TEST_F(EventOrderTest, AWalkUpCompletedInsideTheHandOverDoesNotLoseTheQueuedPatron) {
  LogOnWalkUp();
  Tick(60);
  engine_.link.UseScenario(LibraryScenario("status 0 \"\"", kQueuedOnce));
  bool completed = false;
  {
    PluginPortThread port;
    port.Call(Manager().GetEvents(), [&] { Manager().PluginStartup(); });
    port.Call(Manager().GetEvents(), [&] { Manager().CommenceUserAuthentication(); });
    port.Call(Manager().GetEvents(), [&] {
      CString message;
      completed = Manager().AuthenticateUser(kPatron, kPin, "", message) &&
                  Manager().AuthenticateComplete(message);
    });
  }
  RunLoop();
  Tick(2);

  EXPECT_FALSE(completed) << "the walk-up took the queued patron's computer";
  EXPECT_FALSE(Session().IsInProgress());
  ASSERT_TRUE(Session().IsReserved()) << Session().GetStateName().c_str();
  EXPECT_EQ(Session().GetReservationType(), CReservation::kQueuedReservation);
  EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), kQueued);
}

// The server pushes a queued patron; the computer is held for nobody until
// the fetch of who it is runs. A walk-up that takes the hold and completes
// first keeps the computer, and the queued patron is not fetched (and lost)
// behind their back.
TEST_F(EventOrderTest, AWalkUpCompletedBeforeAQueuedPushsFetchLeavesThePatronQueued) {
  engine_.link.UseScenario(LibraryScenario("status 0 \"\"", kQueuedOnce));
  RVVerbHandler* handler = verbs_.GetHandler(kVerbQueueReservation);
  ASSERT_NE(handler, nullptr);
  const size_t asked = QueueQuestions();
  PushTo(*handler, kVerbQueueReservation, "queuereservation", {test_server::Field::Int32(30)});
  ASSERT_TRUE(Session().IsReserved());
  LogOnWalkUp();
  RunLoop();
  EXPECT_EQ(QueueQuestions() - asked, 0u) << "a patron fetched for a computer in use";
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), kPatron);
}

// The server's queued patron holds the computer; someone else tries it at the
// login window and is refused, and the window's cancel is lost (its process
// was killed); then the window starts again ("PluginStartup"). Nobody logged
// out: the server is not asked for a next patron, and the queued patron still
// holds the computer.
TEST_F(EventOrderTest, ALoginWindowStartedAgainDuringARefusedAttemptLeavesTheQueuedPatronHeld) {
  LogOnWalkUp();
  Tick(60);
  engine_.link.UseScenario(LibraryScenario("status 0 \"\"", kQueuedOnce));
  Manager().PluginStartup();
  RunLoop();
  ASSERT_EQ(Session().GetReservationType(), CReservation::kQueuedReservation);
  Manager().CommenceUserAuthentication();
  CString message;
  EXPECT_FALSE(Manager().AuthenticateUser("someone", "0000", "", message));
  Tick(2);
  const size_t asked = QueueQuestions();

  Manager().PluginStartup();
  RunLoop();
  Tick(2);

  EXPECT_EQ(QueueQuestions() - asked, 0u) << "a hand-over while the queued patron holds";
  ASSERT_TRUE(Session().IsReserved()) << Session().GetStateName().c_str();
  EXPECT_EQ(Session().GetReservationType(), CReservation::kQueuedReservation);
  EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), kQueued);
}

// Fifteen refused attempts 20 s apart on one walk-up hold, without a cancel
// between them (a lost cancel, a login screen killed), then a patron logs on:
// the time of the attempts before is not theirs.
TEST_F(EventOrderTest, AWalkUpHoldReusedWithoutCancelsGivesTheLastPatronTheirWholeSession) {
  for (int attempt = 0; attempt < 15; ++attempt) {
    Manager().CommenceUserAuthentication();
    CString message;
    EXPECT_FALSE(Manager().AuthenticateUser("someone", "0000", "", message));
    Tick(20);
    ASSERT_TRUE(Session().IsReserved()) << "attempt " << attempt << " timed the hold out";
  }
  const COleDateTime logOn = COleDateTime::GetCurrentTime();
  LogOnWalkUp();
  EXPECT_LT(WholeSeconds(Session().GetElapsedSpan()), 10);
  const auto starts = engine_.link.CallsOf("SessionStart");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back().arguments.at(2), logOn.Format("%Y-%m-%d %H:%M:%S").ToUtf8());
  EXPECT_EQ(starts.back().arguments.at(3), "60") << "the whole hour";
}

// The login window's cancel arrives while the walk-up's password check waits
// on the server: the port queues it behind the log-on's event, which the
// server then accepts. The cancel runs when the exchange ends: the computer
// is free, no session starts, and the acceptance the window may still act on
// changes nothing (a completion is refused, a session start starts nothing).
TEST_F(EventOrderTest, ACancelQueuedBehindAnAcceptedLogOnLeavesTheComputerFreeAndStartsNothing) {
  RVSessionEvents& events = Manager().GetEvents();
  using Late = RVSessionEvents::OnLateStart;
  const int64_t deadline = platform::ScopedCallerDeadline::FromNow(100LL * 1000 * 1000);
  std::vector<std::string> ran;
  auto submit = [&](const char* what, Late late, std::function<void()> event) {
    events.Submit(what, deadline, late, std::move(event),
                  [&ran, what](RVSessionEvents::Outcome outcome) {
                    ran.push_back(std::string(what) +
                                  (outcome == RVSessionEvents::Outcome::kRan ? "" : " (not run)"));
                  });
  };
  bool cancel_sent = false;
  engine_.link.SetExchangeHook([&](FakeServerLink::Operation operation) {
    if (operation == FakeServerLink::Operation::kAuthenticateUser && !cancel_sent) {
      cancel_sent = true;
      submit("cancel", Late::kKeep, [this] {
        engine_.link.ClearCalls();
        Manager().CancelUserAuthentication();
      });
    }
  });
  bool accepted = false;
  submit("commence", Late::kWithdraw, [this] { Manager().CommenceUserAuthentication(); });
  submit("logon", Late::kWithdraw, [&] {
    CString message;
    accepted = Manager().AuthenticateUser(kPatron, kPin, "", message);
  });
  RunLoop();
  ASSERT_TRUE(cancel_sent);
  EXPECT_TRUE(accepted) << "the server's late acceptance";
  EXPECT_EQ(ran, (std::vector<std::string>{"commence", "logon", "cancel"}));

  // The window acts on the acceptance it heard.
  submit("complete", Late::kWithdraw, [this] {
    CString message;
    EXPECT_FALSE(Manager().AuthenticateComplete(message));
  });
  submit("start", Late::kKeep, [this] { Manager().StartSession(); });
  RunLoop();
  Tick(2);

  EXPECT_FALSE(Session().IsReserved()) << Session().GetStateName().c_str();
  EXPECT_FALSE(Session().IsInProgress());
  // From the cancel on, the server is asked at most who is next; it hears
  // nothing of the cancelled log-on.
  for (const std::string& verb : engine_.link.SentVerbs())
    EXPECT_EQ(verb, "getqueuedreservation");
}

// A commence from another thread that cannot start before the queue's limit
// (an event in hand holds the loop) is withdrawn: its caller hears false,
// never that it is done, and the computer stays free when the loop runs on.
TEST_F(EventOrderTest, ACommenceWithdrawnBeforeItStartsSaysSoAndHoldsNothing) {
  std::atomic<int> result{-1};
  std::thread port([&] { result = Manager().CommenceUserAuthentication() ? 1 : 0; });
  for (int i = 0; i < 5000 && Manager().GetEvents().PendingCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(Manager().GetEvents().PendingCount(), 1);
  // The caller counts its limit from just after it queued: the clock moves
  // on until it gives up (the loop never runs meanwhile).
  for (int i = 0; i < 5000 && result.load() < 0; ++i) {
    clock_->AdvanceSeconds(RVSessionEvents::kDefaultStartLimitSeconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  port.join();
  EXPECT_EQ(result.load(), 0) << "a withdrawn commence was reported as done";
  RunLoop();
  EXPECT_TRUE(Session().IsIdle()) << Session().GetStateName().c_str();

  // One that starts in time says so.
  EXPECT_TRUE(Manager().CommenceUserAuthentication());
  EXPECT_TRUE(Session().IsReserved()) << Session().GetStateName().c_str();
}

// A completion whose exchange with a slow server ends after the login
// window gave up: the session started, the window never heard it and sends
// its cancel. Whatever held the computer (a walk-up's hold, a queued
// patron's, a planned or a block reservation's, or a walk-up's with the
// server away), the session is never left without a desktop: the same
// patron's retry within the log-on time-out is taken into it with no second
// start, and a wrong password is not; with no retry it ends at the time-out
// and its end is sent. One start and at most one end at the server.
enum class Road { kWalkUp, kQueued, kScheduled, kBlock, kStandAlone };

struct UnheardCase {
  const char* name;
  Road road;
  bool retry;
};

void PrintTo(const UnheardCase& c, std::ostream* out) {
  *out << c.name;
}

// The planned reservation patron1 holds on the planned roads, and when.
constexpr int32_t kPlannedId = 77;
const reservations_test::Local kPlannedStart{2026, 1, 5, 10, 0, 0};

class UnheardCompletionTest : public EventOrderTest,
                              public ::testing::WithParamInterface<UnheardCase> {
 protected:
  void SetUp() override {
    // A minute before the planned roads' reservation begins, from the
    // engine's start on; on those roads the server lists it, for patron1.
    clock_->SetWallMicros(reservations_test::WallMicros(kPlannedStart) - 60LL * 1000 * 1000 +
                          500000);
    const Road road = GetParam().road;
    if (road == Road::kScheduled || road == Road::kBlock) {
      std::string scenario = LibraryScenario("status 0 \"\"", "status 523");
      const std::string header = "guest_password\n";
      scenario.insert(scenario.rfind(header) + header.size(),
                      "      row int32 1 int32 " + std::to_string(kPlannedId) + " int32 " +
                          (road == Road::kBlock ? "1" : "0") +
                          " string \"patron1\" string \"\" string Pat string Reader datetime " +
                          reservations_test::DateText(kPlannedStart) +
                          " int32 60 int32 0 int32 0 string \"\" string \"\" string \"\" "
                          "int32 0 string \"\" string \"\"\n");
      scenario += "verb scheduledreservationactive\n  status 0\n";
      start_scenario_ = scenario;
    }
    EventOrderTest::SetUp();
  }
  size_t Sent(const std::string& verb) {
    Manager().GetHistorian().WaitForResends();
    size_t count = 0;
    for (const std::string& sent : engine_.link.SentVerbs())
      count += sent == verb ? 1 : 0;
    return count;
  }
  int64_t LogonTimeoutSeconds() {
    const int32_t configured = engine_.configuration.GetClientConfiguration().GetLogonTimeout();
    return configured > 0 ? configured : 30;
  }
};

TEST_P(UnheardCompletionTest, LeavesNoSessionWithoutADesktop) {
  const UnheardCase& c = GetParam();
  RVSessionEvents& events = Manager().GetEvents();
  using Late = RVSessionEvents::OnLateStart;
  if (c.road == Road::kScheduled || c.road == Road::kBlock) {
    // patron1's planned reservation begins: the computer is held for it.
    Tick(90);
    ASSERT_EQ(Session().GetReservation().mReservationId, kPlannedId)
        << Session().GetStateName().c_str();
  }
  if (c.road == Road::kStandAlone) {
    // The server cannot be reached: the log-on is checked and runs alone.
    engine_.link.UseScenario(LibraryScenario("close\n    close"));
  }
  if (c.road == Road::kQueued) {
    // The server queues patron1 for half an hour.
    engine_.link.UseScenario(LibraryScenario("status 0 \"\"", R"(status 0
    string "patron1"; string "P"; string "Pat"; string "Reader"
    int32 30; int32 0; int32 0; int32 0; int32 0
  status 523)"));
    RVVerbHandler* handler = verbs_.GetHandler(kVerbQueueReservation);
    ASSERT_NE(handler, nullptr);
    PushTo(*handler, kVerbQueueReservation, "queuereservation", {test_server::Field::Int32(30)});
    RunLoop();
    ASSERT_EQ(Session().GetReservationType(), CReservation::kQueuedReservation);
  }
  constexpr int64_t kCallerLimit = 100;
  auto call = [&](const char* what, Late late, std::function<void()> event) {
    events.Submit(what, platform::ScopedCallerDeadline::FromNow(kCallerLimit * 1000 * 1000), late,
                  std::move(event), {});
    RunLoop();
  };
  bool accepted = false;
  bool completed = false;
  call("commence", Late::kWithdraw, [this] { Manager().CommenceUserAuthentication(); });
  call("logon", Late::kWithdraw, [&] {
    CString message;
    accepted = Manager().AuthenticateUser(kPatron, kPin, "", message);
  });
  // The completion's first exchange (the session's start, or a planned
  // reservation's turn to active) waits on the server past the window's
  // limit; with the server away, its attempt to reach it does.
  bool late = false;
  engine_.link.SetExchangeHook([&](FakeServerLink::Operation) {
    if (!late) {
      late = true;
      clock_->AdvanceSeconds(kCallerLimit + 16);
    }
  });
  call("complete", Late::kWithdraw, [&] {
    CString message;
    completed = Manager().AuthenticateComplete(message);
  });
  engine_.link.SetExchangeHook({});
  ASSERT_TRUE(late) << "the completion asked nothing of the server";
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(completed);
  EXPECT_EQ(Session().IsStandalone(), c.road == Road::kStandAlone);
  // The window heard nothing: it cancels.
  call("cancel", Late::kKeep, [this] { Manager().CancelUserAuthentication(); });
  EXPECT_TRUE(Session().IsInProgress()) << "the cancel undid the started session";

  if (c.retry) {
    Tick(5);
    call("commence", Late::kWithdraw, [this] { Manager().CommenceUserAuthentication(); });
    call("wrong", Late::kWithdraw, [this] {
      CString message;
      EXPECT_FALSE(Manager().AuthenticateUser(kPatron, "9999", "", message))
          << "a wrong password took over the session";
    });
    call("logon", Late::kWithdraw, [this] {
      CString message;
      EXPECT_TRUE(Manager().AuthenticateUser(kPatron, kPin, "", message)) << message.c_str();
    });
    call("complete", Late::kWithdraw, [this] {
      CString message;
      EXPECT_TRUE(Manager().AuthenticateComplete(message)) << message.c_str();
    });
    call("start", Late::kKeep, [this] { Manager().StartSession(); });
  }
  Tick(static_cast<int>(LogonTimeoutSeconds()) + 2);

  EXPECT_EQ(Sent("sessionstart"), 1u) << "the session started twice";
  if (c.retry) {
    EXPECT_TRUE(Session().IsInProgress()) << Session().GetStateName().c_str();
    EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), kPatron);
    EXPECT_EQ(Sent("sessionend"), 0u);
  } else {
    EXPECT_FALSE(Session().IsInProgress()) << "a session left without a desktop";
    EXPECT_EQ(Sent("sessionend"), 1u) << "the session's end was not sent";
  }
}

// The patron's retry comes inside the window, but the daemon holds its
// password check back behind a push in hand until the window has passed,
// and a tick comes before the completion: the wait is the daemon's, and the
// retry still takes the session over.
// (A walk-up's log-on, on the fixture of the roads above.)
class UnheardRetryTest : public UnheardCompletionTest {};
TEST_P(UnheardRetryTest, ARetryTheDaemonHoldsBackPastTheWindowIsStillTaken) {
  RVSessionEvents& events = Manager().GetEvents();
  using Late = RVSessionEvents::OnLateStart;
  constexpr int64_t kCallerLimit = 100;
  auto submit = [&](const char* what, Late late, std::function<void()> event) {
    events.Submit(what, platform::ScopedCallerDeadline::FromNow(kCallerLimit * 1000 * 1000), late,
                  std::move(event), {});
  };
  auto call = [&](const char* what, Late late, std::function<void()> event) {
    submit(what, late, std::move(event));
    RunLoop();
  };
  auto log_on = [&] {
    CString message;
    EXPECT_TRUE(Manager().AuthenticateUser(kPatron, kPin, "", message)) << message.c_str();
  };
  engine_.link.SetExchangeHook([&](FakeServerLink::Operation operation) {
    if (operation == FakeServerLink::Operation::kSessionStart)
      clock_->AdvanceSeconds(kCallerLimit + 16);
  });
  call("commence", Late::kWithdraw, [this] { Manager().CommenceUserAuthentication(); });
  call("logon", Late::kWithdraw, log_on);
  call("complete", Late::kWithdraw, [this] {
    CString message;
    EXPECT_TRUE(Manager().AuthenticateComplete(message)) << message.c_str();
  });
  engine_.link.SetExchangeHook({});
  call("cancel", Late::kKeep, [this] { Manager().CancelUserAuthentication(); });
  ASSERT_TRUE(Session().IsInProgress());

  Tick(5);
  call("commence", Late::kWithdraw, [this] { Manager().CommenceUserAuthentication(); });
  events.Post("a push in hand", [&] {
    // The retry's password comes while the push waits on the server.
    submit("logon", Late::kWithdraw, log_on);
    clock_->AdvanceSeconds(LogonTimeoutSeconds() + 5);
  });
  RunLoop();
  Tick(1);
  bool completed = false;
  call("complete", Late::kWithdraw, [&] {
    CString message;
    completed = Manager().AuthenticateComplete(message);
    EXPECT_TRUE(completed) << message.c_str();
  });
  EXPECT_TRUE(completed);
  call("start", Late::kKeep, [this] { Manager().StartSession(); });
  Tick(static_cast<int>(LogonTimeoutSeconds()) + 2);

  EXPECT_TRUE(Session().IsInProgress()) << Session().GetStateName().c_str();
  EXPECT_EQ(Sent("sessionstart"), 1u) << "the session started twice";
  EXPECT_EQ(Sent("sessionend"), 0u) << "the retried session was ended";
}

INSTANTIATE_TEST_SUITE_P(
    Roads,
    UnheardCompletionTest,
    ::testing::Values(UnheardCase{"WalkUpRetries", Road::kWalkUp, true},
                      UnheardCase{"WalkUpDoesNotComeBack", Road::kWalkUp, false},
                      UnheardCase{"QueuedRetries", Road::kQueued, true},
                      UnheardCase{"QueuedDoesNotComeBack", Road::kQueued, false},
                      UnheardCase{"ScheduledRetries", Road::kScheduled, true},
                      UnheardCase{"ScheduledDoesNotComeBack", Road::kScheduled, false},
                      UnheardCase{"BlockRetries", Road::kBlock, true},
                      UnheardCase{"BlockDoesNotComeBack", Road::kBlock, false},
                      UnheardCase{"StandAloneRetries", Road::kStandAlone, true},
                      UnheardCase{"StandAloneDoesNotComeBack", Road::kStandAlone, false}),
    [](const ::testing::TestParamInfo<UnheardCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(WalkUp,
                         UnheardRetryTest,
                         ::testing::Values(UnheardCase{"Retries", Road::kWalkUp, true}),
                         [](const ::testing::TestParamInfo<UnheardCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace session_test
