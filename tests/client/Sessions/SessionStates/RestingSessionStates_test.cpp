// The reserved, idle and semi-reserved states, driven through the session as
// the session manager and the reservation manager drive them, in virtual
// time. The session's server link talks over loopback to the scriptable test
// server (tools/testing/test_server), which runs its own thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/SessionStates/CIdleSessionState.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/CSemiReservedSessionState.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/DurationLimit.h"
#include "library/hx/Misc.h"
#include "tests/client/Sessions/SessionStates/RestingStateTestSupport.h"

namespace {

using resting_state_test::Booking;
using resting_state_test::kDay;
using resting_state_test::Seconds;
using resting_state_test::SessionEndFields;
using Type = CReservation::ReservationType;

// Used as the expected idle window when nothing is planned, and as the base of the remaining span
// in the long idle test.
constexpr int32_t kUnlimited = DurationLimit::kUnlimitedSeconds;

// Rebuilds the exact text that each change of state logs, so a step can count its own line; the
// quotes and spacing must match character for character.
std::string ChangeLine(const char* new_state, const char* old_state) {
  return std::string("CSession::ChangeState - New State: '") + new_state + "' Old State: '" +
         old_state + "'";
}

// Builds on RestingStateTest, whose session starts reserved for nobody on a virtual clock that
// only Advance moves.
class RestingSessionStatesTest : public resting_state_test::RestingStateTest {
 protected:
  // Queued holds last 5 minutes, scheduled ones 10 (the server's minutes).
  void SetUp() override {
    RestingStateTest::SetUp();
    // The expected spans below derive from these values: a queued hold has 5 × 60 = 300 seconds,
    // and a scheduled one 10 × 60 = 600 seconds after its start.
    Configure(/*queued_minutes=*/5, /*scheduled_minutes=*/10);
  }
  // Tests that need other time-outs call this again mid-test, for example a scheduled time-out of
  // 0 or of 50000 minutes.
  void Configure(int32_t queued_minutes, int32_t scheduled_minutes) {
    config_test::ConfigReply config;
    config.queue_timeout = queued_minutes;
    config.scheduled_timeout = scheduled_minutes;
    engine_.Configure(config);
  }
  CReservedSessionState& Reserved() { return Session().GetReservedState(); }
  // Reserved for nobody, then released: idle until the next planned
  // reservation.
  void GoIdle() {
    // Releasing from the reserved state moves to idle; the assertion stops the helper there if it
    // did not.
    Session().Release();
    ASSERT_TRUE(Session().IsIdle());
  }
};

// --- Reserved ---

TEST_F(RestingSessionStatesTest, AnEmptyHoldReportsEightAndNeverExpires) {
  // Log lines are captured from this point, so the check after Complete can prove no change of
  // state was logged.
  session_test::LogCapture log;
  CSession& session = Session();
  EXPECT_EQ(session.GetServerState(), kClientStateReservedForNobody);
  EXPECT_FALSE(session.IsExpired());
  Advance(40 * kDay);
  EXPECT_FALSE(session.IsExpired());
  EXPECT_EQ(session.GetRemainingSpanPercentage(), 0);

  // Completing an empty hold sends no sessionend and leaves the session reserved.
  session.Complete();
  EXPECT_TRUE(Sent("sessionend").empty());
  EXPECT_FALSE(log.Contains("CSession::ChangeState"));
  EXPECT_TRUE(session.IsReserved());

  // Populating a real booking turns the reported state from reserved-for-nobody to reserved.
  session.PopulateReservation(Booking(CReservation::kQueuedReservation, Now(), 3600));
  EXPECT_EQ(session.GetServerState(), kClientStateReserved);
}

TEST_F(RestingSessionStatesTest, AHoldLastsUntilItsLimit) {
  struct Case {
    const char* name;
    Type type;
    bool recovered;
    int32_t duration;
    int64_t start_from_now;
    int64_t held;
    bool expired;
    int64_t remaining;   // as the state computes it
    int32_t percentage;  // as the state computes it
  };
  // The expectations follow percentage = 100 − elapsed × 100 / span, with integer division: 75 s
  // of 300 gives 75; 330 s gives −10; a scheduled start 120 s ahead gives elapsed −120 and 100 +
  // 20 = 120; 50 s of the 600-second time-out gives 100 − 8 = 92; 300 s of a 900-second block
  // gives 100 − 33 = 67. The remaining span takes the earlier end, so the 200-second booking has
  // 150 left.
  const Case cases[] = {
      // A walk-up has no time-out: the session manager moves it on to the
      // log-on at once.
      {"walk-up", Type::kImmediateReservation, false, 3600, 0, 0, true, 0, 0},
      {"walk-up of a recovered session", Type::kImmediateReservation, true, 3600, 0, 0, true, 0, 0},
      {"queued, new", Type::kQueuedReservation, false, 3600, 0, 0, false, 300, 100},
      {"queued, 75 s in", Type::kQueuedReservation, false, 3600, 0, 75, false, 225, 75},
      {"queued, at its time-out", Type::kQueuedReservation, false, 3600, 0, 300, true, 0, 0},
      {"queued, outlasting it", Type::kQueuedReservation, false, 3600, 0, 330, true, -30, -10},
      {"scheduled, starting in 2 minutes", Type::kScheduledReservation, false, 3600, 120, 0, false,
       720, 120},
      {"scheduled, booked for less than the time-out", Type::kScheduledReservation, false, 200, 0,
       50, false, 150, 92},
      {"block, held for its duration", Type::kBlockReservation, false, 900, 0, 300, false, 600, 67},
  };
  CSession& session = Session();
  CReservedSessionState& state = Reserved();
  // One session serves every case; each booking starts relative to the current virtual time, so
  // the time advanced in earlier cases does not carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CReservation booking = Booking(c.type, FromNow(c.start_from_now), c.duration);
    booking.mRecovered = c.recovered;
    session.PopulateReservation(booking);
    Advance(c.held);
    EXPECT_EQ(session.IsExpired(), c.expired);
    EXPECT_EQ(Seconds(state.GetRemainingSpan()), c.remaining);
    EXPECT_EQ(state.GetRemainingSpanPercentage(), c.percentage);
    // The session shows neither a negative span nor a percentage out of range.
    EXPECT_EQ(Seconds(session.GetRemainingSpan()), std::max<int64_t>(c.remaining, 0));
    EXPECT_EQ(session.GetRemainingSpanPercentage(), std::clamp(c.percentage, 0, 100));
    // Elapsed time counts from the booking's start, so a start 120 s ahead gives −120 before any
    // time passes.
    EXPECT_EQ(Seconds(session.GetElapsedSpan()), c.held - c.start_from_now);
  }
}

TEST_F(RestingSessionStatesTest, AHoldWithoutATimeOutReportsZeroPercent) {
  // With a scheduled time-out of zero, the state reports 0 percent rather than dividing by the
  // zero span, and the hold has expired ten seconds later.
  Configure(5, /*scheduled_minutes=*/0);
  Session().PopulateReservation(Booking(CReservation::kScheduledReservation, Now(), 3600));
  EXPECT_EQ(Reserved().GetRemainingSpanPercentage(), 0);
  Advance(10);
  EXPECT_EQ(Reserved().GetRemainingSpanPercentage(), 0);
  EXPECT_TRUE(Session().IsExpired());
}

TEST_F(RestingSessionStatesTest, AHoldEndsWhenTheNextPlannedReservationBegins) {
  // The next planned reservation, 120 s away, cuts the queued hold's 300 seconds down to 120.
  PlanNextIn(120);
  Session().PopulateReservation(Booking(CReservation::kQueuedReservation, Now(), 3600));
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 120);
  // The time to the next reservation is measured from now, so it is not
  // also reduced by the time already held.
  Advance(60);
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 60);
  EXPECT_FALSE(Session().IsExpired());
  Advance(60);
  EXPECT_TRUE(Session().IsExpired());

  // A block reservation is held for its duration whatever comes next.
  Session().PopulateReservation(Booking(CReservation::kBlockReservation, Now(), 900));
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 900);
}

TEST_F(RestingSessionStatesTest, AHoldEndsWhenTheAccessPeriodCloses) {
  // The access period covers today's weekday from minute 0 up to three minutes after now; the
  // assertion keeps that end before midnight. At 10:15:20, for instance, the close is at 618 × 60
  // = 37080 s and now is 615 × 60 + 20 = 36920 s, leaving 160 s.
  const COleDateTime now = Now();
  const int32_t minute = now.GetHour() * 60 + now.GetMinute();
  ASSERT_LT(minute + 3, 1440);
  engine_.SetAccessPeriods({{now.GetDayOfWeek(), 0, minute + 3}});
  const int64_t until_close = (minute + 3) * 60 - (minute * 60 + now.GetSecond());
  Session().PopulateReservation(Booking(CReservation::kQueuedReservation, now, 3600));
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), until_close);
  Advance(until_close);
  EXPECT_TRUE(Session().IsExpired());
}

// A hold that reaches back further than 24.8 days (2^31 milliseconds): a
// computer reserved over a long closure, or restarted after a long
// power-off.
TEST_F(RestingSessionStatesTest, AHoldOfManyWeeksIsTimedInWholeSeconds) {
  Configure(5, /*scheduled_minutes=*/50000);  // 3,000,000 seconds
  // The start lies 30 days, or 2,592,000 s, back: more than 2^31 milliseconds. The expectations
  // are then 408,000 s remaining and 100 − 86 = 14 percent.
  Session().PopulateReservation(
      Booking(CReservation::kScheduledReservation, FromNow(-30 * kDay), 4000000));
  EXPECT_EQ(Seconds(Session().GetElapsedSpan()), 30 * kDay);
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 3000000 - 30 * kDay);
  EXPECT_EQ(Session().GetRemainingSpanPercentage(), 100 - 30 * kDay * 100 / 3000000);
  EXPECT_FALSE(Session().IsExpired());
  Advance(3000000 - 30 * kDay);
  EXPECT_TRUE(Session().IsExpired());
}

TEST_F(RestingSessionStatesTest, ANewReservationMustStartWithin30SecondsOfTheHoldsEnd) {
  // A queued time-out of one minute moves the queued hold's end to 11:01:00, while the scheduled
  // hold ends at 11:00:00. Only the action code of 1 is checked against the 30-second margin; the
  // other action is accepted whatever its start.
  Configure(/*queued_minutes=*/1, 10);
  struct Case {
    const char* name;
    Type held;
    int32_t action;
    COleDateTime start;
    bool accepted;
  };
  // Held from 10:00 for 3600 seconds; a queued hold also for its time-out
  // of 60 seconds, so it ends at 11:01:00.
  const Case cases[] = {
      {"queued, 30 s before the end", Type::kQueuedReservation, 1,
       COleDateTime(2026, 1, 5, 11, 0, 30), true},
      {"queued, 31 s before the end", Type::kQueuedReservation, 1,
       COleDateTime(2026, 1, 5, 11, 0, 29), false},
      {"queued, other actions", Type::kQueuedReservation, 2, COleDateTime(2026, 1, 5, 10, 30, 0),
       true},
      {"scheduled, 30 s before the end", Type::kScheduledReservation, 1,
       COleDateTime(2026, 1, 5, 10, 59, 30), true},
      {"scheduled, 31 s before the end", Type::kScheduledReservation, 1,
       COleDateTime(2026, 1, 5, 10, 59, 29), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The held booking is set straight on the data before each case, so every start is judged
    // against the same hold.
    Data().SetReservation(Booking(c.held, COleDateTime(2026, 1, 5, 10, 0, 0), 3600));
    EXPECT_EQ(Session().OnScheduledReservation(c.action, c.start), c.accepted);
  }
}

TEST_F(RestingSessionStatesTest, AWalkUpIsAnnouncedWithAssetHold) {
  const COleDateTime start = Now();
  // The walk-up's 5430 seconds are announced as 90 whole minutes (5430 / 60 = 90.5, truncated),
  // together with the short host name, the start and two empty strings.
  Session().PopulateReservation(Booking(CReservation::kImmediateReservation, start, 5430));
  const auto holds = Sent("assethold");
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(session_test::FieldTexts(holds[0]),
            (std::vector<std::string>{"string \"" + std::string(GetShortHostName().c_str()) + "\"",
                                      "int32 90", resting_state_test::DateField(start),
                                      "string \"\"", "string \"\""}));
  // A walk-up is not kept across a restart.
  EXPECT_FALSE(session_test::CacheFileExists(CSessionData::kFileName));

  // A queued booking sends no assethold, so the count stays at one.
  Session().PopulateReservation(Booking(CReservation::kQueuedReservation, start, 5430));
  EXPECT_EQ(Sent("assethold").size(), 1u);
}

TEST_F(RestingSessionStatesTest, AFailedAssetHoldIsLoggedAndTheHoldStands) {
  // Three ways the server can fail the assethold: an error status, a closed link and an error
  // reply. For each, the failure must be logged without throwing, and the booking and its running
  // stopwatch must stand.
  const char* const servers[] = {
      "verb assethold\n  status 518 \"General error\"\n",
      "verb assethold\n  close\n",
      "verb assethold\n  error \"Unknown verb\"\n",
  };
  for (const char* server : servers) {
    SCOPED_TRACE(server);
    wire_.UseScenario(server);
    session_test::LogCapture log;
    EXPECT_NO_THROW(
        Session().PopulateReservation(Booking(CReservation::kImmediateReservation, Now(), 3600)));
    EXPECT_TRUE(log.Contains("CReservedSessionState::PopulateReservation - AssetHold failed"));
    EXPECT_EQ(Session().GetReservationType(), CReservation::kImmediateReservation);
    EXPECT_STREQ(Session().GetReservation().mLogonId.c_str(), "patron1");
    EXPECT_TRUE(Data().GetSessionTime().IsStarted());
  }
}

TEST_F(RestingSessionStatesTest, PlannedHoldsAreKeptAcrossARestart) {
  struct Case {
    Type type;
    bool kept;
  };
  const Case cases[] = {{Type::kQueuedReservation, true},
                        {Type::kScheduledReservation, true},
                        {Type::kBlockReservation, true},
                        {Type::kImmediateReservation, false},
                        {Type::kNoReservation, false}};
  // Each case saves from a fresh session, and a second engine then recovers from the cache. The
  // booking began 90 s ago, so a recovered stopwatch must read 90.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    session_test::MakeCacheFolder();
    session_.reset();
    Session().PopulateReservation(Booking(c.type, FromNow(-90), 3600));
    Session().Save();
    session_test::Engine restarted;
    CSession& next = restarted.MakeSession();
    EXPECT_EQ(next.Recover(), c.kept);
    if (c.kept) {
      EXPECT_EQ(next.GetReservationType(), c.type);
      EXPECT_EQ(next.GetReservation().mReservationId, 77);
      EXPECT_EQ(next.GetSessionDataForTesting().GetSessionTime().GetTotalSeconds(), 90);
    }
  }
}

TEST_F(RestingSessionStatesTest, OnlyAnExpiredQueuedOrPlannedHoldIsRecorded) {
  struct Case {
    const char* name;
    Type type;
    int32_t duration;
    int64_t held;
    bool recorded;
  };
  // The expiry thresholds come from the configured limits. A queued hold expires after 300 s, a
  // scheduled one after 600 s and a block after its 120-second duration, so 299 s is still held.
  // The minutes sent are held / 60, truncated: 301 s is sent as 5 and 659 s as 10.
  const Case cases[] = {
      {"queued, expired", Type::kQueuedReservation, 3600, 301, true},
      {"scheduled, expired", Type::kScheduledReservation, 3600, 659, true},
      {"block, expired", Type::kBlockReservation, 120, 121, true},
      {"queued, still held", Type::kQueuedReservation, 3600, 299, false},
      {"walk-up", Type::kImmediateReservation, 3600, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::LogCapture log;
    // Sends accumulate across cases in one fixture, so only the increase is checked.
    const size_t before = Sent("sessionend").size();
    const CReservation booking = Booking(c.type, Now(), c.duration);
    Session().PopulateReservation(booking);
    Advance(c.held);
    Session().Complete();
    const auto sent = Sent("sessionend");
    ASSERT_EQ(sent.size(), before + (c.recorded ? 1 : 0));
    if (c.recorded) {
      EXPECT_EQ(
          session_test::FieldTexts(sent.back()),
          SessionEndFields(booking, static_cast<int32_t>(c.held / 60), CTransaction::kHoldExpired));
    }
    // Nothing is held any more, and the state stays.
    EXPECT_EQ(Session().GetServerState(), kClientStateReservedForNobody);
    EXPECT_FALSE(log.Contains("CSession::ChangeState"));
    // The server accepted each sessionend, so the historian keeps no transaction.
    EXPECT_EQ(historian_.GetTransactions().GetCount(), 0);
  }
}

TEST_F(RestingSessionStatesTest, AnExpiredHoldIsRecordedOnce) {
  Session().PopulateReservation(Booking(CReservation::kQueuedReservation, Now(), 3600));
  Advance(400);
  Session().Complete();
  // The second Complete finds nothing held any more and sends nothing.
  Session().Complete();
  EXPECT_EQ(Sent("sessionend").size(), 1u);
}

TEST_F(RestingSessionStatesTest, AnExpiredHoldIsStoredWhileTheServerIsAway) {
  // The server closes the link when it receives sessionend, so the expired hold must be kept by
  // the historian with its end type and log-on id.
  wire_.UseScenario("verb sessionend\n  close\n");
  const CReservation booking = Booking(CReservation::kScheduledReservation, Now(), 3600);
  Session().PopulateReservation(booking);
  Advance(700);
  Session().Complete();
  const auto& stored = historian_.GetTransactions().GetTransactions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.front().mEndType, CTransaction::kHoldExpired);
  EXPECT_STREQ(stored.front().mLogonId.c_str(), "patron1");
}

TEST_F(RestingSessionStatesTest, OnlyTheHoldersLogonIdCancels) {
  struct Case {
    const char* name;
    std::function<CSessionState&(CSession&)> state;
  };
  const Case cases[] = {
      {"reserved", [](CSession& s) -> CSessionState& { return s.GetReservedState(); }},
      {"recovered", [](CSession& s) -> CSessionState& { return s.GetRecoveredState(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Data().SetReservation(Booking(CReservation::kQueuedReservation, Now(), 3600));
    CSessionState& state = c.state(Session());
    CString message("untouched");
    // The holder's id is matched without regard to case: "PATRON1" cancels the hold of "patron1".
    // A refusal fills the message with the formatted not-found text, naming the given id and the
    // host.
    EXPECT_TRUE(state.Cancel("PATRON1", message));
    EXPECT_STREQ(message.c_str(), "untouched");
    EXPECT_FALSE(state.Cancel("someone", message));
    EXPECT_STREQ(message.c_str(), FormatResource(session_text::kReservationCannotBeFound,
                                                 CString("someone"), GetShortHostName())
                                      .c_str());
  }
}

// --- The changes of state ---

TEST_F(RestingSessionStatesTest, EachChangeOfStateIsLogged) {
  struct Step {
    const char* what;
    std::function<void(CSession&)> action;
    const char* new_state;
    const char* old_state;
  };
  // Both queue steps write into this flag; its value is not checked here.
  bool handled = false;
  // The steps run in order on one session, and each relies on the state the previous step left.
  // Each step must log exactly one change of state, naming the new state and the old one.
  const Step steps[] = {
      {"release", [](CSession& s) { s.Release(); }, CIdleSessionState::kName,
       CReservedSessionState::kName},
      {"a queue appears", [&handled](CSession& s) { s.OnQueueStateChange(false, handled); },
       CSemiReservedSessionState::kName, CIdleSessionState::kName},
      {"the queue empties", [&handled](CSession& s) { s.OnQueueStateChange(true, handled); },
       CIdleSessionState::kName, CSemiReservedSessionState::kName},
      {"reserve", [](CSession& s) { s.Reserve(); }, CReservedSessionState::kName,
       CIdleSessionState::kName},
      {"semi-reserve", [](CSession& s) { s.SemiReserve(); }, CSemiReservedSessionState::kName,
       CReservedSessionState::kName},
      {"complete a semi-reservation", [](CSession& s) { s.Complete(); },
       CReservedSessionState::kName, CSemiReservedSessionState::kName},
      {"release again", [](CSession& s) { s.Release(); }, CIdleSessionState::kName,
       CReservedSessionState::kName},
      {"complete an idle window", [](CSession& s) { s.Complete(); }, CReservedSessionState::kName,
       CIdleSessionState::kName},
      {"a log-on begins", [](CSession& s) { s.CommenceUserAuthentication(); },
       CUserAuthenticationSessionState::kName, CReservedSessionState::kName},
  };
  CSession& session = Session();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    session_test::LogCapture log;
    step.action(session);
    EXPECT_STREQ(session.GetStateName().c_str(), step.new_state);
    EXPECT_EQ(log.Count(ChangeLine(step.new_state, step.old_state)), 1u);
    EXPECT_EQ(log.Count("CSession::ChangeState"), 1u);
  }
}

TEST_F(RestingSessionStatesTest, ALogOnFromAHoldStartsTheLogOnStopwatch) {
  for (bool semi_reserved : {false, true}) {
    SCOPED_TRACE(semi_reserved ? "semi-reserved" : "reserved");
    session_.reset();
    if (semi_reserved) {
      Session().SemiReserve();
    }
    // The five seconds before the log-on must not count, so the log-on stopwatch reads 7 rather
    // than 12.
    Advance(5);
    Session().CommenceUserAuthentication();
    EXPECT_STREQ(Session().GetStateName().c_str(), CUserAuthenticationSessionState::kName);
    ASSERT_TRUE(Data().GetLogonTime().IsStarted());
    Advance(7);
    EXPECT_EQ(Data().GetLogonTime().GetTotalSeconds(), 7);
  }
}

TEST_F(RestingSessionStatesTest, SemiReservingOrReservingDropsWhatWasHeld) {
  Session().PopulateReservation(Booking(CReservation::kQueuedReservation, Now(), 3600));
  // Semi-reserving drops the queued booking that was held. Later, after the queue empties and the
  // session goes idle, Reserve likewise drops the scheduled booking set on the data.
  Session().SemiReserve();
  EXPECT_EQ(Session().GetReservationType(), CReservation::kNoReservation);
  EXPECT_EQ(Session().GetServerState(), kClientStateSemiReserved);

  bool handled = false;
  Session().OnQueueStateChange(true, handled);
  ASSERT_TRUE(Session().IsIdle());
  Data().SetReservation(Booking(CReservation::kScheduledReservation, Now(), 3600));
  Session().Reserve();
  EXPECT_EQ(Session().GetReservationType(), CReservation::kNoReservation);
  EXPECT_EQ(Session().GetServerState(), kClientStateReservedForNobody);
}

// --- Idle ---

TEST_F(RestingSessionStatesTest, IdleWithNothingPlannedNeverExpires) {
  GoIdle();
  // With nothing planned, the window is unlimited. The remaining span still shrinks by the 40 days
  // elapsed, while the percentage stays at 100.
  EXPECT_EQ(Data().GetIdleWindow(), kUnlimited);
  EXPECT_EQ(Session().GetServerState(), kClientStateIdle);
  Advance(40 * kDay);
  EXPECT_FALSE(Session().IsExpired());
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), kUnlimited - 40 * kDay);
  EXPECT_EQ(Session().GetRemainingSpanPercentage(), 100);
}

TEST_F(RestingSessionStatesTest, IdleUntilTheNextPlannedReservation) {
  PlanNextIn(600);
  GoIdle();
  EXPECT_EQ(Data().GetIdleWindow(), 600);
  Advance(599);
  EXPECT_FALSE(Session().IsExpired());
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 1);
  Advance(1);
  EXPECT_TRUE(Session().IsExpired());
  // Completing an expired idle window returns to reserved-for-nobody, with the session stopwatch
  // not started.
  Session().Complete();
  EXPECT_TRUE(Session().IsReserved());
  EXPECT_FALSE(Data().GetSessionTime().IsStarted());
  EXPECT_EQ(Session().GetServerState(), kClientStateReservedForNobody);
}

// Closed for a long holiday: the idle window reaches past 24.8 days.
TEST_F(RestingSessionStatesTest, AnIdleWindowOfManyWeeksIsTimedInWholeSeconds) {
  PlanNextIn(30 * kDay);
  GoIdle();
  Advance(25 * kDay);
  EXPECT_FALSE(Session().IsExpired());
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 5 * kDay);
  Advance(5 * kDay);
  EXPECT_TRUE(Session().IsExpired());
}

TEST_F(RestingSessionStatesTest, ANewReservationCanOnlyShortenTheIdleWindow) {
  struct Case {
    const char* name;
    int32_t action;
    int64_t start_from_now;
    int64_t planned_after;  // the next planned reservation then; 0 for none
    int32_t window;
    int32_t stopwatch;
    bool expired;
  };
  // Idle for 100 seconds of a window of 600.
  const Case cases[] = {
      {"a start that has passed", 1, -60, 600, 0, 0, true},
      {"a start within the window", 1, 300, 300, 300, 0, false},
      {"a start after the window", 1, 550, 600, 600, 100, false},
      {"a start at the window's end", 1, 500, 600, 600, 100, false},
      {"a reservation removed", 2, 0, 0, kUnlimited, 0, false},
      {"a reservation moved", 4, 0, 900, 900, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset();
    PlanNextIn(600);
    GoIdle();
    Advance(100);
    if (c.planned_after == 0) {
      engine_.reservations.ClearNextReservation();
    } else {
      PlanNextIn(c.planned_after);
    }
    EXPECT_TRUE(Session().OnScheduledReservation(c.action, FromNow(c.start_from_now)));
    EXPECT_EQ(Data().GetIdleWindow(), c.window);
    EXPECT_EQ(Data().GetSessionTime().GetTotalSeconds(), c.stopwatch);
    EXPECT_EQ(Session().IsExpired(), c.expired);
    EXPECT_TRUE(Session().IsIdle());
  }
}

TEST_F(RestingSessionStatesTest, AQueueTakesTheComputerOutOfIdle) {
  GoIdle();
  // An empty queue while idle is not handled, and the session stays idle; a queue appearing is
  // handled and semi-reserves the session with nothing held.
  bool handled = true;
  Session().OnQueueStateChange(true, handled);
  EXPECT_FALSE(handled);
  EXPECT_TRUE(Session().IsIdle());

  Session().OnQueueStateChange(false, handled);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(Session().IsSemiReserved());
  EXPECT_EQ(Session().GetReservationType(), CReservation::kNoReservation);
  // With nothing held yet it does not expire.
  Advance(kDay);
  EXPECT_FALSE(Session().IsExpired());
}

// --- Semi-reserved ---

TEST_F(RestingSessionStatesTest, ASemiReservationEndsAtTheHeldReservationsStart) {
  Session().SemiReserve();
  const CReservation next = Booking(CReservation::kScheduledReservation, FromNow(300), 3600);
  // The populated booking is kept, and the semi-reservation's span runs to the booking's start 300
  // s ahead, reported at 100 percent.
  Session().PopulateReservation(next);
  EXPECT_EQ(Session().GetReservation().mReservationId, 77);
  EXPECT_EQ(Session().GetServerState(), kClientStateSemiReserved);
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 300);
  EXPECT_EQ(Session().GetRemainingSpanPercentage(), 100);
  Advance(299);
  EXPECT_FALSE(Session().IsExpired());
  Advance(1);
  EXPECT_TRUE(Session().IsExpired());
  // Once expired, the semi-reserved state's own span is below one second.
  EXPECT_LT(Seconds(Session().GetSemiReservedState().GetRemainingSpan()), 1);
}

TEST_F(RestingSessionStatesTest, ANewScheduledReservationEndsASemiReservationAtOnce) {
  Session().SemiReserve();
  Session().PopulateReservation(Booking(CReservation::kScheduledReservation, FromNow(3600), 3600));
  EXPECT_FALSE(Session().IsExpired());
  // A new scheduled reservation makes the semi-reservation expire at once, even though the held
  // booking starts an hour away; the held booking stays.
  EXPECT_TRUE(Session().OnScheduledReservation(1, FromNow(7200)));
  EXPECT_TRUE(Session().IsExpired());
  EXPECT_EQ(Session().GetReservation().mReservationId, 77);
}

TEST_F(RestingSessionStatesTest, AnEmptyQueueSendsASemiReservedComputerIdle) {
  PlanNextIn(900);
  Session().SemiReserve();
  Session().PopulateReservation(Booking(CReservation::kScheduledReservation, FromNow(900), 3600));
  bool handled = true;
  // A queue appearing while already semi-reserved is not handled; the queue emptying sends the
  // session idle. Going idle drops the booking, takes the 900-second window from the next planned
  // reservation and leaves the stopwatch at zero.
  Session().OnQueueStateChange(false, handled);
  EXPECT_FALSE(handled);
  EXPECT_TRUE(Session().IsSemiReserved());

  Session().OnQueueStateChange(true, handled);
  EXPECT_FALSE(handled);
  EXPECT_TRUE(Session().IsIdle());
  EXPECT_EQ(Session().GetReservationType(), CReservation::kNoReservation);
  EXPECT_EQ(Data().GetIdleWindow(), 900);
  EXPECT_EQ(Data().GetSessionTime().GetTotalSeconds(), 0);
}

}  // namespace
