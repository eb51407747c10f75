// The warnings and the status item's port over a live session: a real
// CSession, put into each phase by its own operations and sub-states on a
// manual clock, read through RVLiveSessionInformation with the server's
// prompts as the configuration keeps them. (SessionInfoThread_test and
// RVStatusItemManager_test cover the same machinery over a settable double,
// for failures a session cannot be made to give.)

#include <sys/stat.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Configuration/CClientPrompts.h"
#include "client/Daemon/RVSessionInformation.h"
#include "client/Daemon/RVSessionInformationHost.h"
#include "client/Daemon/RVStatusItemManager.h"
#include "client/Daemon/SessionInfoThread.h"
#include "client/Sessions/SessionStates/SubStates/CAdminAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CLibrarianAuthenticatedSubState.h"
#include "client/Utilities/BroadcastNames.h"
#include "library/hx/HXBroadcastListener.h"
#include "platform/ports/local_port_client.h"
#include "platform/testing/recording_user_notices.h"
#include "tests/client/Daemon/FakeSessionInformation.h"
#include "tests/client/Sessions/SessionStates/InProgressTestSupport.h"
#include "tests/platform/ports/local_port_test_support.h"
#include "tests/support/test_root.h"

namespace {

using platform::LocalPortClient;
using platform::LocalPortError;
using platform::LocalPortResult;
using platform::LocalPortStatus;
using Notices = std::vector<std::string>;

constexpr int kTimeoutMs = 2000;

// The server's prompts for this computer ("getclientprompts"), %1 being the
// minutes left.
constexpr char kTimeLowPrompt[] = "Only %1 minutes left.";
constexpr char kTimeCriticalPrompt[] = "%1 minutes left, please save your work.";
constexpr char kEnteringExtendedPrompt[] = "Extended time: use the computer until it is needed.";
constexpr char kExitingExtendedPrompt[] = "Extended time is over.";
constexpr char kInactivityPrompt[] = "Are you still there?";
constexpr char kClockStartupPrompt[] = "Your time counts from your log-on.";

std::string PromptRow(int32_t id, const char* text) {
  return "; row int32 " + std::to_string(id) + " string \"" + text + "\"";
}

std::string Shown(int ref, const std::string& text) {
  return "DisplayPersistent(Halvex Ravelo, " + text + ", OK, untimed) -> " + std::to_string(ref);
}

std::string Cancelled(int ref) {
  return "Cancel(" + std::to_string(ref) + ")";
}

// A patron's session engine on a manual clock (the computer open all day,
// the default marks: time low under 600 and critical under 300 seconds),
// with the server's prompts loaded and the notices recorded.
class LiveSessionTest : public session_test::InProgressTest {
 protected:
  void SetUp() override {
    InProgressTest::SetUp();
    platform::SetUserNoticesForTesting(&notices_);
    engine_.link.RespondOnce(
        FakeServerLink::Operation::kGetClientPrompts,
        FakeServerLink::Response::Reply(
            "table prompt_id prompt" + PromptRow(CClientPrompts::kWarningTimeLow, kTimeLowPrompt) +
            PromptRow(CClientPrompts::kWarningTimeCritical, kTimeCriticalPrompt) +
            PromptRow(CClientPrompts::kWarningEnteringExtendedMode, kEnteringExtendedPrompt) +
            PromptRow(CClientPrompts::kWarningExitingExtendedMode, kExitingExtendedPrompt) +
            PromptRow(CClientPrompts::kWarningUserInactivity, kInactivityPrompt) +
            PromptRow(CClientPrompts::kClockStartupPrompt, kClockStartupPrompt) + "; end"));
    Prompts().LoadFromServer(7);
    ASSERT_STREQ(Prompts().GetClockStartupPrompt().c_str(), kClockStartupPrompt);
  }
  void TearDown() override { platform::SetUserNoticesForTesting(nullptr); }

  CClientPrompts& Prompts() { return engine_.configuration.GetClientPrompts(); }
  CInProgressState& Administrator() { return InProgress().GetAdminAuthenticatedSubState(); }
  CInProgressState& Librarian() { return InProgress().GetLibrarianAuthenticatedSubState(); }

  // The session's clock moves on to |seconds| after the session's start.
  void RunTo(int32_t seconds) { RunFor(seconds - Stopwatch()); }

  // The schedule claims the computer |seconds| after the session's start:
  // the session is cut short, and announces it with its notice texts.
  void ShortenTo(int32_t seconds) {
    CReservation next;
    next.mStartTime = Reservation().mStartTime + COleDateTimeSpan(0, 0, 0, seconds);
    engine_.reservations.SetNextReservation(next);
    ASSERT_TRUE(Session().OnScheduledReservation(2, COleDateTime::GetCurrentTime()));
  }

  platform::RecordingUserNotices notices_;
};

// The status item's requests over the port's real socket, the port served on
// a thread of its own as the session-information thread serves it.
class LiveStatusPortTest : public LiveSessionTest {
 protected:
  void SetUp() override {
    LiveSessionTest::SetUp();
    live_ = std::make_unique<RVLiveSessionInformation>(Session(), Prompts());
  }
  void TearDown() override {
    loop_.Call([&] { manager_.reset(); });
    LiveSessionTest::TearDown();
  }

  void Serve(std::optional<uid_t> consoleUid) {
    loop_.Call([&] {
      manager_ = std::make_unique<RVStatusItemManager>(*live_, [consoleUid] { return consoleUid; });
    });
    ASSERT_TRUE(loop_.Call([&] { return manager_->IsServing(); }));
  }

  // Runs |change| on the port's thread, between two requests. The session's
  // operations take its lock, but the fixture's StartSession writes the
  // session data directly, as no daemon thread does.
  void Between(const std::function<void()>& change) { loop_.Call(change); }

  static LocalPortResult Ask(int32_t messageId) {
    LocalPortClient client(platform::kStatusItemPortName);
    return client.Send(messageId, "", kTimeoutMs, kTimeoutMs);
  }

  std::unique_ptr<RVLiveSessionInformation> live_;
  ravelo_test::LoopThread loop_;
  std::unique_ptr<RVStatusItemManager> manager_;
};

TEST_F(LiveStatusPortTest, TheStatusReplyOfEachPhaseOfTheSession) {
  struct Case {
    const char* phase;
    std::function<void()> enter;
    std::string reply;
  } cases[] = {
      {"no session in progress", [] {}, ""},
      // 3723 of 9400 seconds left: 39.6%, shown as 40.
      {"a patron's, 1 h 2 min 3 s and 40% left",
       [&] {
         StartSession(9400);
         RunTo(9400 - 3723);
       },
       "01:02:03\f40\f0\f0\f0\f"},
      {"time low",
       [&] {
         StartSession(3600);
         RunTo(3100);
       },
       "00:08:20\f14\f0\f0\f0\f"},
      {"time critical", [&] { RunTo(3400); }, "00:03:20\f6\f0\f1\f0\f"},
      {"expired", [&] { RunTo(3610); }, "00:00:00\f0\f0\f1\f0\f"},
      {"extended", [&] { Session().Extend(false); }, "Extended\f0\f1\f0\f0\f"},
      {"extended near its maximum", [&] { RunTo(14400 - 100); }, "Extended\f0\f1\f0\f0\f"},
      // Cancelling the extension leaves the critical mark: 300 of 14600.
      {"extension cancelled", [&] { Session().CancelExtension(); }, "00:05:00\f3\f0\f1\f0\f"},
      {"session completed", [&] { Session().Complete(); }, ""},
      {"an administrator's",
       [&] {
         StartSession(3600, 3600, &Administrator());
         RunTo(5000);
       },
       "00:00:00\f100\f0\f0\f1\f"},
      {"a librarian's",
       [&] {
         StartSession(3600, 3600, &Librarian());
         RunTo(5000);
       },
       "00:00:00\f100\f0\f0\f1\f"},
  };
  Serve(std::nullopt);
  for (const Case& c : cases) {
    Between(c.enter);
    for (int32_t messageId : {0, 7}) {
      LocalPortResult result = Ask(messageId);
      ASSERT_EQ(result.status, LocalPortStatus::kReply) << c.phase << ": " << result.error_text;
      EXPECT_EQ(result.data, c.reply) << c.phase << ", message " << messageId;
    }
  }
  EXPECT_TRUE(notices_.calls().empty());
}

TEST_F(LiveStatusPortTest, ItemCreatedPutsUpTheSessionsInformation) {
  StartSession(3600);
  RunTo(1000);
  ShortenTo(2000);
  const std::string information = Session().GetMessageText().c_str();
  ASSERT_NE(information, "");
  Serve(std::nullopt);
  struct Case {
    const char* what;
    const char* last;
    std::string shown;
  } cases[] = {
      {"no last message", "",
       "Display(Halvex Ravelo, " + information + "\n\n" + kClockStartupPrompt + ", OK, untimed)"},
      {"the log-on's message", "Welcome back, Pat.",
       "Display(Halvex Ravelo, " + information + "\n\n" + kClockStartupPrompt +
           "\n\nWelcome back, Pat., OK, untimed)"},
  };
  for (const Case& c : cases) {
    notices_.ClearCalls();
    Between([&] { Session().SetLastMessage(c.last); });
    LocalPortResult result = Ask(RVStatusItemManager::kItemCreated);
    EXPECT_EQ(result.status, LocalPortStatus::kNoReply) << c.what << ": " << result.error_text;
    EXPECT_EQ(notices_.CallStrings(), Notices{c.shown}) << c.what;
  }
}

TEST_F(LiveStatusPortTest, OnlyTheConsoleUserMayPutUpTheNotice) {
  // The temporary root is root's own (0700); others need to pass through it.
  ASSERT_EQ(chmod(ravelo_test::TestRoot().c_str(), 0711), 0);
  StartSession(9400);
  RunTo(9400 - 3723);
  struct Case {
    const char* console;
    uid_t consoleUid;
    bool shown;
  } cases[] = {
      {"another user is at the console", 1000, false},
      {"nobody is at the console", 65534, true},
  };
  for (const Case& c : cases) {
    notices_.ClearCalls();
    Serve(c.consoleUid);
    const bool shown = c.shown;
    int result = ravelo_test::RunAsNobody(nullptr, [shown] {
      // Anyone may ask for the time left...
      if (Ask(0).data != "01:02:03\f40\f0\f0\f0\f")
        return 10;
      // ...but only the console user may have the notice put up; anyone
      // else sees the connection closed, with no reply.
      LocalPortResult created = Ask(RVStatusItemManager::kItemCreated);
      if (shown)
        return created.status == LocalPortStatus::kNoReply ? 0 : 11;
      return created.error == LocalPortError::kClosed ? 0 : 12;
    });
    // A refused client sees its connection close while the port may still
    // be finishing with it: stop serving before the next case.
    loop_.Call([&] { manager_.reset(); });
    if (result == 99)
      GTEST_SKIP() << "cannot change user here";
    EXPECT_EQ(result, 0) << c.console;
    EXPECT_EQ(notices_.calls().size(), c.shown ? 1u : 0u) << c.console;
  }
}

// The live session as the warnings read it, counting their checks so that
// a test can wait for the one a step of virtual time causes.
class CountedLiveSession : public RVLiveSessionInformation {
 public:
  using RVLiveSessionInformation::RVLiveSessionInformation;
  bool IsExtended() override {
    checks.Count();
    return RVLiveSessionInformation::IsExtended();
  }
  daemon_test::CheckCounter checks;
};

// The session-information thread running for real over the live session,
// its 5-second timer on the manual clock that also times the session.
class LiveWarningsTest : public LiveSessionTest {
 protected:
  // One step of a session's life: |change| runs (a session operation, or
  // nothing), then the session's clock moves on to |at| seconds after its
  // start (at least one check later) and the check that causes runs.
  struct Step {
    const char* what;
    std::function<void()> change;
    int32_t at;
    Notices notices;
  };

  void SetUp() override {
    LiveSessionTest::SetUp();
    live_ = std::make_unique<CountedLiveSession>(Session(), Prompts());
    thread_ = std::make_unique<SessionInfoThread>(*live_, [] { return std::optional<uid_t>(); });
    host_ = std::make_unique<RVSessionInformationHost>(*thread_, nullptr);
    host_->StartSessionInformation();
    // The first check runs at once, over no session in progress.
    ASSERT_TRUE(live_->checks.WaitForChecks(1));
    Flush();
    notices_.ClearCalls();
  }
  void TearDown() override {
    host_.reset();
    thread_.reset();
    LiveSessionTest::TearDown();
  }

  // Waits until the thread has finished what is queued for it now (the
  // session's broadcasts included).
  void Flush() {
    std::promise<void> done;
    ASSERT_TRUE(thread_->GetQueue()->Post([&] { done.set_value(); }));
    done.get_future().wait();
  }

  // A new session of |duration| seconds, started as the session manager
  // starts one: the phase it starts in counts as announced. The thread is
  // idle between checks, so the fixture may write the session data.
  void StartNewSession(int32_t duration, CInProgressState* subState = nullptr) {
    StartSession(duration, 14400, subState);
    at_ = 0;
    host_->MarkCurrentWarningsShown();
  }

  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      notices_.ClearCalls();
      if (step.change) {
        step.change();
      }
      Flush();
      const int checks = live_->checks.Checks();
      ASSERT_GE(step.at - at_, SessionInfoThread::kCheckIntervalSeconds);
      RunFor(step.at - at_);
      at_ = step.at;
      ASSERT_TRUE(live_->checks.WaitForChecks(checks + 1));
      Flush();
      EXPECT_EQ(notices_.CallStrings(), step.notices);
    }
  }

  // Seconds since the last session started (its stopwatch stops when it is
  // completed, the clock goes on).
  int32_t at_ = 0;
  std::unique_ptr<CountedLiveSession> live_;
  std::unique_ptr<SessionInfoThread> thread_;
  std::unique_ptr<RVSessionInformationHost> host_;
};

TEST_F(LiveWarningsTest, EachPhaseWarnsOnceAndANewSessionGetsItsOwnNotices) {
  // Minutes left as the prompts show them: whole seconds plus half a
  // minute, held to the phase's mark.
  Run({
      {"a new session", [&] { StartNewSession(3600); }, 5, {}},
      {"plenty of time", nullptr, 1200, {}},
      {"time low (590 s)", nullptr, 3010, {Shown(1, "Only 10 minutes left.")}},
      {"still low", nullptr, 3100, {}},
      {"critical replaces low (290 s)",
       nullptr,
       3310,
       {Cancelled(1), Shown(2, "5 minutes left, please save your work.")}},
      {"still critical", nullptr, 3400, {}},
      {"expired", nullptr, 3600, {}},
      {"extended",
       [&] { Session().Extend(false); },
       3605,
       {Cancelled(2), Shown(3, kEnteringExtendedPrompt)}},
      {"still extended", nullptr, 3700, {}},
      {"leaving extended at the critical mark",
       [&] { Session().CancelExtension(); },
       3705,
       {Cancelled(3), Shown(4, kExitingExtendedPrompt)}},
      {"critical after extended", nullptr, 3800, {}},
      {"expired again", nullptr, 4000, {}},
      {"session completed", [&] { Session().Complete(); }, 4005, {}},
      {"the next session", [&] { StartNewSession(3600); }, 5, {}},
      {"its time low", nullptr, 3010, {Cancelled(4), Shown(5, "Only 10 minutes left.")}},
      {"its time critical",
       nullptr,
       3310,
       {Cancelled(5), Shown(6, "5 minutes left, please save your work.")}},
  });
}

TEST_F(LiveWarningsTest, AnExpiredSessionShowsNoNotice) {
  Run({
      {"a new session", [&] { StartNewSession(3600); }, 5, {}},
      {"ran out between two checks", nullptr, 3605, {}},
      {"completed", [&] { Session().Complete(); }, 3610, {}},
      {"a new session", [&] { StartNewSession(3600); }, 5, {}},
      {"ended by the server",
       [&] {
         CString message;
         Session().ChangeDuration(0, kUser, message);
         ASSERT_TRUE(Session().IsExpired());
       },
       800,
       {}},
      {"completed", [&] { Session().Complete(); }, 805, {}},
      {"an extended session",
       [&] { StartNewSession(3600, &Extended()); },
       5,
       {Shown(1, kEnteringExtendedPrompt)}},
      {"extended, then ended by the server",
       [&] {
         CString message;
         Session().ChangeDuration(0, kUser, message);
         ASSERT_TRUE(Session().IsExpired());
         ASSERT_TRUE(Session().IsTimeCritical());
       },
       800,
       {}},
  });
}

TEST_F(LiveWarningsTest, ASessionStartedInAPhaseGetsNoNoticeForIt) {
  Run({
      {"started critical", [&] { StartNewSession(200); }, 5, {}},
      {"still critical", nullptr, 100, {}},
      {"expired", nullptr, 200, {}},
      {"completed", [&] { Session().Complete(); }, 205, {}},
      {"started low", [&] { StartNewSession(500); }, 5, {}},
      {"critical (290 s)", nullptr, 210, {Shown(1, "5 minutes left, please save your work.")}},
      {"completed", [&] { Session().Complete(); }, 215, {}},
      {"staff sessions are untimed", [&] { StartNewSession(3600, &Administrator()); }, 5, {}},
      {"long after the booking", nullptr, 36000, {}},
  });
}

TEST_F(LiveWarningsTest, TheSessionsAnnouncementsShowItsInformation) {
  StartNewSession(3600);
  RunTo(1000);
  Flush();
  // The schedule cuts the session to 2000 seconds; the session announces it
  // with a broadcast, which the thread shows (after its check: 1000 s left,
  // not yet low).
  ShortenTo(2000);
  Flush();
  const std::string information = Session().GetMessageText().c_str();
  ASSERT_NE(information, "");
  EXPECT_EQ(notices_.CallStrings(),
            Notices{"Display(Halvex Ravelo, " + information + ", OK, untimed)"});
  notices_.ClearCalls();
  HXBroadcastListener::PostBroadcast(kInactivityWarningBroadcast);
  Flush();
  EXPECT_EQ(notices_.CallStrings(),
            Notices{"DisplayPersistent(Halvex Ravelo, " + std::string(kInactivityPrompt) +
                    ", Resume, untimed) -> 1"});
}

}  // namespace
