// A planned reservation starts on time, whatever the server's pace, and is
// kept for its patron until a session really takes it over: the session
// manager and the reservation manager set up on the test's thread over the
// scripted server link, in virtual time (a slow reply moves the manual clock
// on by its delay), with an idle computer waiting for a planned reservation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/Comms/RVVerbManager.h"
#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionManager.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Reservations/ReservationsTestSupport.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;
using reservations_test::Local;

constexpr int32_t kBlockId = 41;
// The class booking: Monday 5 January 2026, 10:00 to 11:00.
const Local kBlockStart{2026, 1, 5, 10, 0, 0};

// A slow reply moves |clock| on by its delay.
FakeServerLink::Options LinkOptions(platform::ScopedManualClock& clock) {
  FakeServerLink::Options options;
  options.clock = &clock.clock();
  return options;
}

class PlannedReservationStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeCacheFolder();
    comms_test::InstallIdStringLoader();
    platform::SetSystemActionsForTesting(&actions_);
    // Half a second into the second, as a real clock is: the idle window is
    // whole seconds, so it ends half a second before the block's start.
    clock_->SetWallMicros(reservations_test::WallMicros(Local{2026, 1, 5, 9, 50, 0}) + 500000);
    link_.UseScenario(LibraryScenario());
    link_.Respond(Op::kGetScheduledReservationList,
                  Response::Reply(reservations_test::ScheduledTable({{.id = kBlockId,
                                                                      .block = true,
                                                                      .start = kBlockStart,
                                                                      .minutes = 60,
                                                                      .logon_id = "chessclub"}})));
    link_.Respond(Op::kScheduledReservationActive, Response::Status(0, ""));
    configuration_.LoadFromServer();
    ASSERT_TRUE(configuration_.IsLoaded());
  }
  void TearDown() override {
    reservations_.reset();
    manager_.reset();
    platform::SetSystemActionsForTesting(nullptr);
  }

  void StartEngine() {
    CReservationManager::Collaborators rc;
    rc.server_link = &link_;
    rc.verb_manager = &verbs_;
    rc.is_configuration_loaded = [] { return true; };
    reservations_ = std::make_unique<CReservationManager>(rc);
    CSessionManager::Collaborators c;
    c.server_link = &link_;
    c.configuration = &configuration_;
    c.reservation_flow = reservations_.get();
    c.reservation_lookups = reservations_.get();
    c.host = &host_;
    c.verb_manager = &verbs_;
    manager_ = std::make_unique<CSessionManager>(c);
    reservations_->SetSessionControl(manager_.get());
    reservations_->SetUpOnCurrentThread();
    manager_->SetUpOnCurrentThread();
    platform::RunLoop::Current()->RunUntilIdle();
  }
  void Tick(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_->AdvanceSeconds(1);
      platform::RunLoop::Current()->RunUntilIdle();
    }
  }
  CSession& Session() { return manager_->GetSession(); }
  int Activations() { return static_cast<int>(link_.CallsOf("ScheduledReservationActive").size()); }

  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  FakeServerLink link_{LinkOptions(clock_)};
  CConfiguration configuration_{&link_, &link_.server_info()};
  RVVerbManager verbs_;
  FakeSessionManagerHost host_;
  std::unique_ptr<CReservationManager> reservations_;
  std::unique_ptr<CSessionManager> manager_;
  reservations_test::ScopedZone zone_;
};

// The idle window closes just before the block's start; the look for a due
// reservation finds it not yet due, and the queue's answer comes only after
// the start. The block still starts, at the next check.
TEST_F(PlannedReservationStartTest, ABlockWhoseStartFallsInsideASlowQueueRequestStarts) {
  StartEngine();
  ASSERT_TRUE(Session().IsIdle());
  ASSERT_EQ(Activations(), 0);
  Response slow = Response::Status(523, "");
  slow.delay_ms = 4000;
  link_.Respond(Op::kGetQueuedReservation, slow);

  // To 09:59:59.5, when the window runs out with the block not yet due; the
  // queue answers at 10:00:03.5. Then a check or two.
  Tick(599);
  EXPECT_GE(link_.CallsOf("GetQueuedReservation").size(), 2u);
  EXPECT_GE(COleDateTime::GetCurrentTime(), reservations_test::Date(kBlockStart));
  Tick(2);
  ASSERT_EQ(Activations(), 1);
  EXPECT_EQ(link_.CallsOf("ScheduledReservationActive")[0].arguments,
            (std::vector<std::string>{std::to_string(kBlockId), "1"}));
  EXPECT_TRUE(Session().IsReserved());
  const CReservation held = Session().GetReservation();
  EXPECT_EQ(held.mReservationId, kBlockId);
  EXPECT_TRUE(held.IsBlockReservation());
  // Held for the block from then on; it is not made active again.
  Tick(60);
  EXPECT_EQ(Activations(), 1);
  EXPECT_EQ(Session().GetReservation().mReservationId, kBlockId);
}

// The patron's own planned reservation from 10:20 to 12:20, instead of the
// block; the patron walks up at 09:50, to start it early.
class EarlyStartTest : public PlannedReservationStartTest {
 protected:
  static constexpr int32_t kPlannedId = 52;
  void SetUp() override {
    PlannedReservationStartTest::SetUp();
    link_.Respond(Op::kGetScheduledReservationList,
                  Response::Reply(reservations_test::ScheduledTable({{.id = kPlannedId,
                                                                      .start = kPlannedStart,
                                                                      .minutes = 120,
                                                                      .logon_id = "patron1",
                                                                      .priority = true}})));
  }
  // The login window: patron1 walks up and logs on.
  bool WalkUpLogOn(CString& message) {
    manager_->CommenceUserAuthentication();
    EXPECT_TRUE(manager_->AuthenticateUser("patron1", "1234", "", message)) << message.c_str();
    return manager_->AuthenticateComplete(message);
  }
  // The id of the next planned reservation, 0 for none.
  int32_t NextPlannedId() {
    CReservation next;
    return reservations_->GetNextReservation(next) ? next.mReservationId : 0;
  }
  static constexpr Local kPlannedStart{2026, 1, 5, 10, 20, 0};
};

TEST_F(EarlyStartTest, AnEarlyStartIsMadeActiveOnceTheServerAcceptsTheSession) {
  StartEngine();
  ASSERT_TRUE(Session().IsIdle());
  ASSERT_EQ(NextPlannedId(), kPlannedId);
  CString message;
  ASSERT_TRUE(WalkUpLogOn(message)) << message.c_str();
  const std::vector<std::string> verbs = link_.SentVerbs();
  const auto start = std::find(verbs.begin(), verbs.end(), "sessionstart");
  const auto active = std::find(verbs.begin(), verbs.end(), "scheduledreservationactive");
  ASSERT_NE(start, verbs.end());
  ASSERT_NE(active, verbs.end());
  EXPECT_LT(start, active);
  ASSERT_EQ(Activations(), 1);
  EXPECT_EQ(link_.CallsOf("ScheduledReservationActive")[0].arguments,
            (std::vector<std::string>{std::to_string(kPlannedId), "0"}));
  // The session runs through the planned start it took over, and the
  // reservation is no longer the next one.
  const CReservation running = Session().GetReservation();
  EXPECT_GT(reservations_test::Date(kPlannedStart), running.mStartTime);
  EXPECT_GT(running.mStartTime + COleDateTimeSpan(0, 0, 0, running.mDuration),
            reservations_test::Date(kPlannedStart));
  EXPECT_EQ(NextPlannedId(), 0);
}

TEST_F(EarlyStartTest, ARefusedEarlyStartLeavesTheReservationToItsPatron) {
  link_.Respond(Op::kSessionStart, Response::Status(565, "Branch: PC-9"));
  StartEngine();
  ASSERT_TRUE(Session().IsIdle());
  CString message;
  EXPECT_FALSE(WalkUpLogOn(message));
  EXPECT_EQ(link_.CallsOf("SessionStart").size(), 1u);
  EXPECT_EQ(Activations(), 0);
  EXPECT_EQ(NextPlannedId(), kPlannedId);
  EXPECT_EQ(reservations_->GetTimeToNextReservation(COleDateTime::GetCurrentTime()).reason,
            DurationLimit::kPlannedReservation);
  // The patron leaves; at the reservation's start the computer turns to it.
  manager_->CancelUserAuthentication();
  EXPECT_TRUE(Session().IsIdle());
  Tick(30 * 60 - 2);
  EXPECT_EQ(Activations(), 0);
  Tick(4);
  EXPECT_EQ(Activations(), 1);
  EXPECT_TRUE(Session().IsReserved());
  EXPECT_EQ(Session().GetReservation().mReservationId, kPlannedId);
}

}  // namespace
}  // namespace session_test
