// The session's published snapshot: what the ports read without a lock.
// After each kind of event it is the live session; between events its time
// left counts down as the live session's does; and a read made while an event
// holds the engine's locks across a slow server exchange answers at once,
// with the session as it was before that event.
//
// The session manager and the reservation manager run on the test's loop in
// virtual time; the plug-in port's calls come from a thread of their own, and
// the readers from threads of theirs.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/RVSessionSnapshot.h"
#include "client/Sessions/SessionStates/CIdleSessionState.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Utilities/Saturate.h"
#include "platform/testing/fake_user_groups.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Sessions/PluginPortThread.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

using Operation = FakeServerLink::Operation;
using test_server::Field;

constexpr char kPatron[] = "patron1";
constexpr char kPin[] = "1234";
constexpr char kQueued[] = "queued1";
constexpr char kStaff[] = "staff1";
// The server names queued1 for half an hour once, then nobody.
const std::string kQueuedOnce = R"(status 0
    string "queued1"; string "Q"; string "Quinn"; string "Reader"
    int32 30; int32 0; int32 0; int32 0; int32 0
  status 523)";
// The server cannot be reached for a PIN check: a stand-alone log-on.
const std::string kServerAway = "close\n    close";

class SessionSnapshotTest : public ::testing::Test {
 public:  // the tables' steps drive the fixture
  void SetUp() override {
    MakeCacheFolder();
    actions_.SetConsoleUser(platform::UserSession{"patron", 1000});
    SetIdleSeconds(actions_, 0);
    platform::SetSystemActionsForTesting(&actions_);
    groups_->AddMember(kStaff, CUserAuthenticationSessionState::kDefaultAdministratorGroup);
    engine_.link.UseScenario(LibraryScenario("status 0 \"\"", "status 523"));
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
    engine_.link.SetExchangeHook(nullptr);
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

  // |logonId| logs on at the login window with |password| (an administrator
  // with |admin|) and their desktop starts.
  void LogOn(const char* logonId = kPatron, const char* password = kPin, bool admin = false) {
    CString message;
    Manager().CommenceUserAuthentication();
    ASSERT_TRUE(admin ? Manager().AuthenticateAdmin(logonId, password, "", message)
                      : Manager().AuthenticateUser(logonId, password, "", message))
        << message.c_str();
    ASSERT_TRUE(Manager().AuthenticateComplete(message)) << message.c_str();
    Manager().StartSession();
    ASSERT_TRUE(Session().IsInProgress());
  }

  // The server pushes |verb| (known inside as |code|) with |fields|.
  void Push(uint32_t code, const char* verb, std::vector<Field> fields = {}) {
    RVVerbHandler* handler = verbs_.GetHandler(code);
    ASSERT_NE(handler, nullptr) << verb;
    PushTo(*handler, code, verb, std::move(fields));
    RunLoop();
  }

  // The last snapshot published is the live session, read through the
  // session's own (locking) calls.
  void ExpectPublishedIsLive(const std::string& when) {
    const std::shared_ptr<const RVSessionSnapshot> published = Manager().Snapshot();
    ASSERT_NE(published, nullptr) << when;
    CSession& live = Session();
    const CReservation reservation = live.GetReservation();
    EXPECT_STREQ(published->stateName.c_str(), live.GetStateName().c_str()) << when;
    EXPECT_EQ(published->reserved, live.IsReserved()) << when;
    EXPECT_EQ(published->semiReserved, live.IsSemiReserved()) << when;
    EXPECT_EQ(published->idle, live.IsIdle()) << when;
    EXPECT_EQ(published->inProgress, live.IsInProgress()) << when;
    EXPECT_EQ(published->recovered, live.IsRecovered()) << when;
    EXPECT_EQ(published->extended, live.IsExtended()) << when;
    EXPECT_EQ(published->standalone, live.IsStandalone()) << when;
    EXPECT_EQ(published->administrator, live.IsAdministratorSession()) << when;
    EXPECT_EQ(published->timeLow, live.IsTimeLow()) << when;
    EXPECT_EQ(published->timeCritical, live.IsTimeCritical()) << when;
    EXPECT_EQ(published->remainingPercentage, live.GetRemainingSpanPercentage()) << when;
    EXPECT_EQ(published->RemainingSeconds(), WholeSeconds(live.GetRemainingSpan())) << when;
    EXPECT_EQ(published->reservation.mType, reservation.mType) << when;
    EXPECT_STREQ(published->reservation.mLogonId.c_str(), reservation.mLogonId.c_str()) << when;
    EXPECT_EQ(published->reservation.mReservationId, reservation.mReservationId) << when;
    EXPECT_EQ(published->reservation.mDuration, reservation.mDuration) << when;
    EXPECT_EQ(published->reservation.mExpress, reservation.mExpress) << when;
    EXPECT_EQ(published->reservation.mRecovered, reservation.mRecovered) << when;
    EXPECT_STREQ(published->messageText.c_str(), live.GetMessageText().c_str()) << when;
    EXPECT_STREQ(published->lastMessage.c_str(), live.GetLastMessage().c_str()) << when;
    EXPECT_STREQ(published->networkLogonId.c_str(), Manager().GetNetworkLogin().c_str()) << when;
  }

  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  platform::ScopedFakeUserGroups groups_;
  Engine engine_;
  FakeSessionManagerHost host_;
  RVVerbManager verbs_;
  std::unique_ptr<CReservationManager> reservations_;
  std::unique_ptr<CSessionManager> manager_;
  LogCapture log_;
};

// Each kind of event, from an idle computer: once it has ended the snapshot
// is the session it left, in the state it names.
struct EventCase {
  const char* name;
  std::function<void(SessionSnapshotTest&)> events;
  const char* state;  // the live state after them
};

void PrintTo(const EventCase& c, std::ostream* out) {
  *out << c.name;
}

class SnapshotAfterEventTest : public SessionSnapshotTest,
                               public ::testing::WithParamInterface<EventCase> {};

TEST_P(SnapshotAfterEventTest, ThePublishedSnapshotIsTheLiveSession) {
  const EventCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(c.events(*this));
  RunLoop();
  ASSERT_STREQ(Session().GetStateName().c_str(), c.state) << c.name;
  ExpectPublishedIsLive(c.name);
}

const EventCase kEvents[] = {
    {"WalkUpCommences", [](SessionSnapshotTest& t) { t.Manager().CommenceUserAuthentication(); },
     CUserAuthenticationSessionState::kName},
    {"WalkUpPinAccepted",
     [](SessionSnapshotTest& t) {
       CString message;
       t.Manager().CommenceUserAuthentication();
       ASSERT_TRUE(t.Manager().AuthenticateUser(kPatron, kPin, "", message));
     },
     CUserAuthenticationSessionState::kName},
    {"WalkUpCompletedAndStarted", [](SessionSnapshotTest& t) { t.LogOn(); },
     CInProgressSessionState::kName},
    {"WalkUpCancelled",
     [](SessionSnapshotTest& t) {
       t.Manager().CommenceUserAuthentication();
       t.Manager().CancelUserAuthentication();
     },
     CIdleSessionState::kName},
    {"TicksDuringASession",
     [](SessionSnapshotTest& t) {
       t.LogOn();
       t.Tick(95);
     },
     CInProgressSessionState::kName},
    {"SessionExpires",
     [](SessionSnapshotTest& t) {
       t.LogOn();
       for (int i = 0; i < 4 * 3600 && t.Session().IsInProgress(); ++i) {
         t.Tick();
       }
       ASSERT_FALSE(t.Session().IsInProgress());
     },
     CIdleSessionState::kName},
    {"LogOutHandsOverToTheQueuedPatron",
     [](SessionSnapshotTest& t) {
       t.LogOn();
       t.Tick(60);
       t.engine_.link.UseScenario(LibraryScenario("status 0 \"\"", kQueuedOnce));
       t.Manager().PluginStartup();
     },
     CReservedSessionState::kName},
    {"QueuedPushHoldsTheComputer",
     [](SessionSnapshotTest& t) {
       t.engine_.link.UseScenario(LibraryScenario("status 0 \"\"", kQueuedOnce));
       t.Push(kVerbQueueReservation, "queuereservation", {Field::Int32(30)});
     },
     CReservedSessionState::kName},
    {"PushedCancelEndsTheHold",
     [](SessionSnapshotTest& t) {
       t.engine_.link.UseScenario(LibraryScenario("status 0 \"\"", kQueuedOnce));
       t.Push(kVerbQueueReservation, "queuereservation", {Field::Int32(30)});
       ASSERT_STREQ(t.Manager().Snapshot()->reservation.mLogonId.c_str(), kQueued);
       t.Push(kVerbCancelSession, "cancelsession", {Field::String(kQueued)});
     },
     CIdleSessionState::kName},
    {"StandAloneLogOn",
     [](SessionSnapshotTest& t) {
       t.engine_.link.UseScenario(LibraryScenario(kServerAway));
       t.LogOn();
       ASSERT_TRUE(t.Session().IsStandalone());
     },
     CInProgressSessionState::kName},
    {"AdministratorLogOn", [](SessionSnapshotTest& t) { t.LogOn(kStaff, "pw", true); },
     CInProgressSessionState::kName},
    {"ExtensionGranted",
     [](SessionSnapshotTest& t) {
       t.LogOn();
       t.Manager().ExtendSession(true);
       ASSERT_TRUE(t.Session().IsExtended());
     },
     CInProgressSessionState::kName},
};

INSTANTIATE_TEST_SUITE_P(Events,
                         SnapshotAfterEventTest,
                         ::testing::ValuesIn(kEvents),
                         [](const ::testing::TestParamInfo<EventCase>& info) {
                           return std::string(info.param.name);
                         });

// Each kind of session: with no event between, the time left read from the
// snapshot follows the live session's to the second, through its end.
class CountdownTest : public SessionSnapshotTest,
                      public ::testing::WithParamInterface<EventCase> {};

TEST_P(CountdownTest, TheTimeLeftFollowsTheLiveSessionWithoutAnEvent) {
  const EventCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(c.events(*this));
  RunLoop();
  ASSERT_STREQ(Session().GetStateName().c_str(), c.state) << c.name;
  const int64_t first = Manager().Snapshot()->RemainingSeconds();
  // The loop is not run: no tick, no event, nothing published.
  for (const int seconds : {1, 1, 58, 600, 3 * 3600}) {
    clock_->AdvanceSeconds(seconds);
    EXPECT_EQ(Manager().Snapshot()->RemainingSeconds(), WholeSeconds(Session().GetRemainingSpan()))
        << c.name << " after " << seconds << " more second(s)";
  }
  // The timed kinds counted down (those of hours have run out by now); the
  // untimed stand.
  const std::shared_ptr<const RVSessionSnapshot> last = Manager().Snapshot();
  if (last->remainingRunning) {
    EXPECT_LT(last->RemainingSeconds(), first) << c.name;
  } else {
    EXPECT_EQ(last->RemainingSeconds(), first) << c.name;
  }
}

const EventCase kSessions[] = {
    {"TimedPatron", [](SessionSnapshotTest& t) { t.LogOn(); }, CInProgressSessionState::kName},
    {"StandAlone",
     [](SessionSnapshotTest& t) {
       t.engine_.link.UseScenario(LibraryScenario(kServerAway));
       t.LogOn();
       ASSERT_TRUE(t.Session().IsStandalone());
     },
     CInProgressSessionState::kName},
    {"UntimedAdministrator", [](SessionSnapshotTest& t) { t.LogOn(kStaff, "pw", true); },
     CInProgressSessionState::kName},
    {"Extended",
     [](SessionSnapshotTest& t) {
       t.LogOn();
       t.Manager().ExtendSession(true);
     },
     CInProgressSessionState::kName},
    {"WalkUpLogOnUnderWay",
     [](SessionSnapshotTest& t) { t.Manager().CommenceUserAuthentication(); },
     CUserAuthenticationSessionState::kName},
    {"QueuedHold",
     [](SessionSnapshotTest& t) {
       t.engine_.link.UseScenario(LibraryScenario("status 0 \"\"", kQueuedOnce));
       t.Push(kVerbQueueReservation, "queuereservation", {Field::Int32(30)});
     },
     CReservedSessionState::kName},
    {"Idle", [](SessionSnapshotTest&) {}, CIdleSessionState::kName},
};

INSTANTIATE_TEST_SUITE_P(Sessions,
                         CountdownTest,
                         ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<EventCase>& info) {
                           return std::string(info.param.name);
                         });

// A log-on's exchange waits on a slow server while the log-on holds the
// session manager's and the session's locks: the PIN check, and the
// completion's "sessionstart". A reader on another thread answers at once,
// with the session as it was before the log-on, its time left still counting
// down; the log-on's own result is published before its caller hears it.
struct SlowExchangeCase {
  const char* name;
  Operation slow;
  std::function<bool(CSessionManager&)> logOn;  // on the port's thread
  const char* stateAfter;
  const char* logonIdAfter;
};

void PrintTo(const SlowExchangeCase& c, std::ostream* out) {
  *out << c.name;
}

class SlowExchangeTest : public SessionSnapshotTest,
                         public ::testing::WithParamInterface<SlowExchangeCase> {};

TEST_P(SlowExchangeTest, AReadAnswersAtOnceWithTheStateBeforeTheEvent) {
  const SlowExchangeCase& c = GetParam();
  Manager().CommenceUserAuthentication();
  if (c.slow == Operation::kSessionStart) {
    CString message;
    ASSERT_TRUE(Manager().AuthenticateUser(kPatron, kPin, "", message)) << message.c_str();
  }
  RunLoop();
  const std::shared_ptr<const RVSessionSnapshot> before = Manager().Snapshot();
  ASSERT_TRUE(before->reserved);
  ASSERT_GT(before->RemainingSeconds(), 25);

  constexpr int kSlowServerSeconds = 25;
  bool inExchange = false;
  std::shared_ptr<const RVSessionSnapshot> during;
  int64_t remainingDuring = -1;
  engine_.link.SetExchangeHook([&](Operation operation) {
    if (operation != c.slow || inExchange) {
      return;
    }
    inExchange = true;
    clock_->AdvanceSeconds(kSlowServerSeconds);
    // This thread holds the engine's locks until the hook returns: a reader
    // that took any of them would never finish.
    std::thread reader([&] {
      during = Manager().Snapshot();
      remainingDuring = during->RemainingSeconds();
    });
    reader.join();
  });
  bool accepted = false;
  std::shared_ptr<const RVSessionSnapshot> toldCaller;
  {
    PluginPortThread port;
    port.Call(Manager().GetEvents(), [&] {
      accepted = c.logOn(Manager());
      toldCaller = Manager().Snapshot();
    });
  }
  engine_.link.SetExchangeHook(nullptr);

  ASSERT_TRUE(inExchange) << "the log-on asked the server nothing";
  ASSERT_TRUE(accepted);
  EXPECT_EQ(during, before) << "the reader saw a snapshot taken inside the event";
  EXPECT_EQ(remainingDuring, before->remainingSeconds - kSlowServerSeconds);
  // The caller hears of the end once the log-on's snapshot is out.
  ASSERT_NE(toldCaller, nullptr);
  EXPECT_GT(toldCaller->sequence, before->sequence);
  EXPECT_STREQ(toldCaller->stateName.c_str(), c.stateAfter);
  EXPECT_STREQ(toldCaller->reservation.mLogonId.c_str(), c.logonIdAfter);
  ExpectPublishedIsLive(c.name);
}

const SlowExchangeCase kSlowExchanges[] = {
    {"PinCheck", Operation::kAuthenticateUser,
     [](CSessionManager& manager) {
       CString message;
       return manager.AuthenticateUser(kPatron, kPin, "", message);
     },
     CUserAuthenticationSessionState::kName, ""},
    {"Completion", Operation::kSessionStart,
     [](CSessionManager& manager) {
       CString message;
       return manager.AuthenticateComplete(message);
     },
     CInProgressSessionState::kName, kPatron},
};

INSTANTIATE_TEST_SUITE_P(LogOns,
                         SlowExchangeTest,
                         ::testing::ValuesIn(kSlowExchanges),
                         [](const ::testing::TestParamInfo<SlowExchangeCase>& info) {
                           return std::string(info.param.name);
                         });

// Readers on other threads while the loop runs events and ticks and
// publishes (for the thread sanitizer; the values are checked above).
TEST_F(SessionSnapshotTest, ReadersOnOtherThreadsWhileTheLoopPublishes) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0};
  auto read = [&] {
    while (!stop) {
      const std::shared_ptr<const RVSessionSnapshot> s = Manager().Snapshot();
      const std::string text = s->stateName.ToUtf8() + s->reservation.mLogonId.ToUtf8() +
                               s->networkLogonId.ToUtf8() + s->messageText.ToUtf8();
      if (!text.empty() && s->RemainingSeconds() >= 0) {
        ++reads;
      }
    }
  };
  std::thread first(read);
  std::thread second(read);
  LogOn();
  Tick(30);
  Manager().PluginStartup();
  RunLoop();
  Manager().CommenceUserAuthentication();
  Manager().CancelUserAuthentication();
  Tick(5);
  stop = true;
  first.join();
  second.join();
  EXPECT_GT(reads.load(), 0);
  ExpectPublishedIsLive("after the readers");
}

}  // namespace
}  // namespace session_test
