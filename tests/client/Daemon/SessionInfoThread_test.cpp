/*
 * Drives a real SessionInfoThread over a FakeSessionInformation and checks which notices it puts
 * up and cancels, as recorded by RecordingUserNotices. Time moves only on a ScopedManualClock.
 * Check sets the fake's phase, advances one interval and waits until the fake counts one more
 * check. Flush then posts a task onto the thread's queue and waits for it, so every notice that
 * check caused is recorded before the strings are compared. Shown notices carry the references 1,
 * 2, 3 and so on in the order they go up, and a Cancel names the reference it takes down.
 */
#include "client/Daemon/SessionInfoThread.h"

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Daemon/RVSessionInformationHost.h"
#include "client/Utilities/BroadcastNames.h"
#include "library/hx/HXBroadcastListener.h"
#include "platform/testing/recording_user_notices.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Daemon/FakeSessionInformation.h"
#include "tests/support/test_root.h"

namespace {

using daemon_test::FakeSessionInformation;
using daemon_test::Patron;
using daemon_test::SessionPhase;
using Notices = std::vector<std::string>;

// One check interval in microseconds, the amount Check moves the clock by: a 5-second interval
// gives 5,000,000.
constexpr int64_t kCheckMicros = SessionInfoThread::kCheckIntervalSeconds * 1000 * 1000;

// Patron(30) with extended set, the phase that brings the "entering extended" notice.
SessionPhase Extended() {
  SessionPhase phase = Patron(30);
  phase.extended = true;
  return phase;
}

// A default SessionPhase stands for no session; passing through it lets a later session warn
// afresh.
SessionPhase NoSession() {
  return SessionPhase{};
}

// What a persistent notice with this text records when it gets reference ref: Shown(1, "low 590")
// is a first low warning at 590.
std::string Shown(int ref, const std::string& text) {
  return "DisplayPersistent(Halvex Ravelo, " + text + ", OK, untimed) -> " + std::to_string(ref);
}

// What taking down the notice with reference ref records.
std::string Cancelled(int ref) {
  return "Cancel(" + std::to_string(ref) + ")";
}

// The thread running for real over a fake session, its 5-second timer on a
// manual clock: each step sets the session and moves virtual time on by one
// check.
class SessionInfoThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ravelo_test::TestRoot();
    // Every user notice goes to notices_ until TearDown installs nullptr again.
    platform::SetUserNoticesForTesting(&notices_);
    host_.StartSessionInformation();
    // The first check runs at once.
    ASSERT_TRUE(session_.checks().WaitForChecks(1));
    // Drains what the first check queued, so each Check sees only its own notices.
    Flush();
  }
  void TearDown() override {
    // The thread is stopped and joined before the recorder is unhooked, so no late notice can
    // arrive after it is gone.
    thread_.Stop();
    thread_.WaitForExit();
    platform::SetUserNoticesForTesting(nullptr);
  }

  // Waits until the thread has finished what is queued for it now.
  void Flush() {
    std::promise<void> done;
    // The task runs after everything already queued; if the queue refuses the post, the ASSERT
    // ends the test instead of waiting forever on done.
    ASSERT_TRUE(thread_.GetQueue()->Post([&] { done.set_value(); }));
    done.get_future().wait();
  }

  // Sets the session, runs one check, and returns the notices it caused.
  Notices Check(const SessionPhase& phase) {
    session_.Set(phase);
    // Counted before the advance, so the wait below is for exactly one new check.
    const int checks = session_.checks().Checks();
    notices_.ClearCalls();
    clock_->Advance(kCheckMicros);
    // This only shows that the check ran; Flush then waits for the work it queued.
    EXPECT_TRUE(session_.checks().WaitForChecks(checks + 1));
    Flush();
    return notices_.CallStrings();
  }

  platform::ScopedManualClock clock_;
  platform::RecordingUserNotices notices_;
  FakeSessionInformation session_;
  // The thread's second argument always yields an empty optional uid.
  SessionInfoThread thread_{session_, [] { return std::optional<uid_t>(); }};
  // Declared after thread_ because it is built over it, so it is destroyed first.
  RVSessionInformationHost host_{thread_, nullptr};
};

// Within one session, each change of phase cancels the notice on screen and shows one new one, and
// a repeated phase shows nothing. Expiry and the end of the session show nothing and leave notice
// 4 up. The new session's first warning then cancels notice 4.
TEST_F(SessionInfoThreadTest, EachPhaseWarnsOnceAndANewSessionGetsItsOwnNotices) {
  struct Step {
    const char* what;
    SessionPhase phase;
    Notices notices;
  } steps[] = {
      {"plenty of time", Patron(1200), {}},
      {"time low", Patron(590), {Shown(1, "low 590")}},
      {"still low", Patron(500), {}},
      {"critical replaces low", Patron(290), {Cancelled(1), Shown(2, "critical 290")}},
      {"still critical", Patron(200), {}},
      {"extended", Extended(), {Cancelled(2), Shown(3, "entering extended")}},
      {"still extended", Extended(), {}},
      {"leaving extended into the critical phase",
       Patron(250),
       {Cancelled(3), Shown(4, "leaving extended")}},
      {"critical after extended", Patron(100), {}},
      {"expired", Patron(0), {}},
      {"session over", NoSession(), {}},
      {"a new session's low phase", Patron(580), {Cancelled(4), Shown(5, "low 580")}},
      {"its critical phase", Patron(280), {Cancelled(5), Shown(6, "critical 280")}},
  };
  for (const Step& step : steps)
    EXPECT_EQ(Check(step.phase), step.notices) << step.what;
}

// Zero or negative time, and an extended phase marked expired, all show nothing.
TEST_F(SessionInfoThreadTest, AnExpiredSessionShowsNoNotice) {
  SessionPhase extendedAndExpired = Extended();
  extendedAndExpired.expired = true;
  for (const SessionPhase& phase : {Patron(0), extendedAndExpired, Patron(-5)})
    EXPECT_EQ(Check(phase), Notices{});
}

// MarkCurrentWarningsShown counts the session's starting phase as already warned. A session
// started critical gets no notice, and one started low gets only its later critical notice, as
// reference 1.
TEST_F(SessionInfoThreadTest, ASessionStartedInAPhaseGetsNoNoticeForIt) {
  struct Case {
    const char* what;
    SessionPhase start;
    SessionPhase later;
    Notices later_notices;
  } cases[] = {
      {"started critical", Patron(200), Patron(100), {}},
      {"started low", Patron(500), Patron(290), {Shown(1, "critical 290")}},
  };
  for (const Case& c : cases) {
    notices_.ClearCalls();
    // Each case begins from no session.
    EXPECT_EQ(Check(NoSession()), Notices{}) << c.what;
    session_.Set(c.start);
    // The session manager's thread, as the plug-in starts the session.
    host_.MarkCurrentWarningsShown();
    EXPECT_EQ(Check(c.start), Notices{}) << c.what;
    EXPECT_EQ(Check(c.later), c.later_notices) << c.what;
  }
}

TEST_F(SessionInfoThreadTest, BroadcastsShowTheirNotices) {
  comms_test::CaptureLog log;
  session_.Set(Patron(3000));
  // The first text is what the reauthenticate broadcast shows: a plain Display that gets no
  // reference.
  session_.SetTexts("Your time was changed.", "", "");
  notices_.ClearCalls();
  HXBroadcastListener::PostBroadcast(kInactivityWarningBroadcast);
  HXBroadcastListener::PostBroadcast(kInactivityWarningBroadcast);
  HXBroadcastListener::PostBroadcast(kReauthenticateBroadcast);
  Flush();
  // Two inactivity warnings leave one on the screen.
  EXPECT_EQ(notices_.CallStrings(),
            (Notices{"DisplayPersistent(Halvex Ravelo, are you there?, Resume, untimed) -> 1",
                     "Cancel(1)",
                     "DisplayPersistent(Halvex Ravelo, are you there?, Resume, untimed) -> 2",
                     "Display(Halvex Ravelo, Your time was changed., OK, untimed)"}));
  EXPECT_TRUE(log.Contains(
      "Displaying persistent message to user. Header: \"Halvex Ravelo\" Message: \"are you "
      "there?\" Button: \"Resume\""));
  EXPECT_TRUE(
      log.Contains("Displaying message to user. Header: \"Halvex Ravelo\" Message: \"Your time "
                   "was changed.\" Button: \"OK\""));
}

// A persistent notice that fails records "none" and leaves nothing to cancel, so the critical
// notice that follows goes up with no Cancel before it, as reference 1.
TEST_F(SessionInfoThreadTest, ANoticeThatCannotBePutUpLeavesNothingToCancel) {
  notices_.SetPersistentFails(true);
  EXPECT_EQ(Check(Patron(590)),
            Notices{"DisplayPersistent(Halvex Ravelo, low 590, OK, untimed) -> none"});
  notices_.SetPersistentFails(false);
  EXPECT_EQ(Check(Patron(290)), Notices{Shown(1, "critical 290")});
}

// A low check that throws is caught and logged and shows nothing, and the timer keeps firing: the
// next check, at 580, gives the first low notice.
TEST_F(SessionInfoThreadTest, AFailingCheckIsLoggedAndTheTimerGoesOn) {
  comms_test::CaptureLog log;
  SessionPhase broken = Patron(590);
  broken.low_fails = true;
  EXPECT_EQ(Check(broken), Notices{});
  EXPECT_TRUE(
      log.Contains("CSessionInfoThread::CheckWarningLevels - HXException: mSubState is invalid"))
      << log.Text();
  EXPECT_EQ(Check(Patron(580)), Notices{Shown(1, "low 580")});
}

// After a second start, one check still gives exactly one notice, and the host reports no failed
// send.
TEST_F(SessionInfoThreadTest, StartingTwiceStartsOneThread) {
  host_.StartSessionInformation();
  EXPECT_EQ(Check(Patron(590)), Notices{Shown(1, "low 590")});
  EXPECT_FALSE(host_.HasSendFailed());
}

}  // namespace
