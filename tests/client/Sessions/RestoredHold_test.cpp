// A hold the last run saved comes back after a restart only while the
// planned (scheduled or block) reservation it holds the computer for is
// still in the planned list, whether the list was refreshed at start or
// read from its file with the server away. A deletion the server sent while
// a staff session held the computer (which saves nothing of its own, so the
// hold from before its log-on is what a restart finds) is not undone by the
// restart.
//
// The session manager and the reservation manager set up on the test's
// thread over the scripted server link, in virtual time; a restart builds
// both again over the cache files the last run left.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Reservations/ReservationsTestSupport.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"
#include "tests/support/client/Comms/PushedVerb.h"
#include "tools/testing/test_server/field.h"

namespace session_test {
namespace {

using reservations_test::Local;
using test_server::Field;

constexpr int32_t kHeldId = 152;

// A planned reservation as the server lists it.
struct Planned {
  int32_t id = kHeldId;
  bool block = true;
  Local start;
  int32_t minutes = 60;
  // Listed as deleted (action 0): the list drops its item.
  bool deleted = false;
};

// The server's answers to "getqueuedreservation".
const std::string kNobodyQueued = "status 523";
const std::string kQueueElsewhere = "status 561";

FakeServerLink::Options LinkOptions(platform::ScopedManualClock& clock) {
  FakeServerLink::Options options;
  options.clock = &clock.clock();
  return options;
}

class RestoredHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeCacheFolder();
    comms_test::InstallIdStringLoader();
    platform::SetSystemActionsForTesting(&actions_);
    clock_->SetWallMicros(reservations_test::WallMicros(Local{2026, 1, 5, 9, 50, 0}) + 500000);
    ServerUp({}, kNobodyQueued);
    configuration_.LoadFromServer();
    ASSERT_TRUE(configuration_.IsLoaded());
  }
  void TearDown() override {
    StopEngine();
    platform::SetSystemActionsForTesting(nullptr);
  }

  // The server answers, listing |planned| and answering the queue with
  // |queue|.
  void ServerUp(const std::vector<Planned>& planned, const std::string& queue) {
    std::string scenario = LibraryScenario("status 0 \"\"", queue);
    std::string rows;
    for (const Planned& p : planned) {
      rows += std::string("      row int32 ") + (p.deleted ? "0" : "1") + " int32 " +
              std::to_string(p.id) + " int32 " + (p.block ? "1" : "0") + " string \"holder" +
              std::to_string(p.id) + "\" string \"\" string Plan string Ned datetime " +
              reservations_test::DateText(p.start) + " int32 " + std::to_string(p.minutes) +
              " int32 0 int32 0 string \"\" string \"\" string \"\" int32 0 string \"\" "
              "string \"\"\n";
    }
    const std::string header = "guest_password\n";
    scenario.insert(scenario.rfind(header) + header.size(), rows);
    scenario += "verb scheduledreservationactive\n  status 0\n";
    link_.UseScenario(scenario);
  }
  // The server cannot be reached.
  void ServerAway() { link_.ClearScenario(); }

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
    RunLoop();
  }
  // The daemon stops where it stands, as when it is killed: its cache files
  // are what the next start finds.
  void StopEngine() {
    reservations_.reset();
    manager_.reset();
  }
  void Restart() {
    StopEngine();
    StartEngine();
  }

  // The last run stopped holding the computer for |held|, as the reserved
  // state saves a hold.
  static void LeaveHold(const CReservation& held) {
    Engine previous;
    CSessionData& data = previous.MakeSession().GetSessionDataForTesting();
    data.SetReservation(held);
    data.Save(CReservedSessionState::kName);
  }
  static CReservation PlannedHold(const Planned& p, bool semiReservedHold) {
    CReservation r;
    r.mType = p.block ? CReservation::kBlockReservation : CReservation::kScheduledReservation;
    r.mReservationId = p.id;
    r.mLogonId = CString(("holder" + std::to_string(p.id)).c_str());
    r.mStartTime = reservations_test::Date(p.start);
    r.mDuration = p.minutes * 60;
    r.mSemiReservedHold = semiReservedHold;
    return r;
  }
  static void RunLoop() { platform::RunLoop::Current()->RunUntilIdle(); }
  void Tick(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_->AdvanceSeconds(1);
      RunLoop();
    }
  }
  CSession& Session() { return manager_->GetSession(); }
  // Whether the computer is held for |id| (reserved, in a log-on, or
  // semi-reserved).
  bool HeldFor(int32_t id) {
    return Session().IsReserved() && Session().GetReservation().mReservationId == id;
  }
  test_server::PushResult Push(uint32_t code, const char* verb, const std::vector<Field>& fields) {
    RVVerbHandler* handler = verbs_.GetHandler(code);
    EXPECT_NE(handler, nullptr) << verb;
    test_server::PushResult result;
    if (handler != nullptr) {
      result = ravelo_test::PushTo(*handler, code, verb, fields);
    }
    RunLoop();
    return result;
  }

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

// A saved planned hold is kept only while the planned list has its
// reservation: begun or not, scheduled or block, a semi-reserved hold too,
// whether the list was refreshed at start or read from its file with the
// server away. When it is gone, the computer moves on at once (here: free).
TEST_F(RestoredHoldTest, APlannedHoldStandsOnlyWhileThePlannedListHasItsReservation) {
  struct Case {
    const char* name;
    Planned planned;
    bool semiReservedHold;
    bool listed;    // the server still lists it (when the last run asked)
    bool serverUp;  // at the restart
  };
  const Local begun{2026, 1, 5, 9, 45, 0};
  const Local ahead{2026, 1, 5, 10, 30, 0};
  const std::vector<Case> cases = {
      {"begun block, listed", {kHeldId, true, begun}, false, true, true},
      {"begun block, deleted", {kHeldId, true, begun}, false, false, true},
      {"begun scheduled, listed, server away", {kHeldId, false, begun}, false, true, false},
      {"begun scheduled, deleted, server away", {kHeldId, false, begun}, false, false, false},
      {"block ahead held semi-reserved, listed, server away",
       {kHeldId, true, ahead},
       true,
       true,
       false},
      {"block ahead held semi-reserved, deleted, server away",
       {kHeldId, true, ahead},
       true,
       false,
       false},
      {"scheduled ahead held semi-reserved, deleted", {kHeldId, false, ahead}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCacheFolder();
    Planned deleted = c.planned;
    deleted.deleted = true;
    const std::vector<Planned> listed = {c.listed ? c.planned : deleted};
    // The last run learnt of the reservation (and, for some, of its
    // deletion), then stopped holding the computer for it.
    ServerUp({c.planned}, kNobodyQueued);
    StartEngine();
    ServerUp(listed, kNobodyQueued);
    reservations_->UpdatePlannedReservations();
    StopEngine();
    LeaveHold(PlannedHold(c.planned, c.semiReservedHold));
    if (c.serverUp) {
      ServerUp(listed, kNobodyQueued);
    } else {
      ServerAway();
    }
    StartEngine();
    if (c.listed) {
      EXPECT_TRUE(HeldFor(kHeldId)) << Session().GetStateName().c_str();
    } else {
      EXPECT_FALSE(HeldFor(kHeldId));
      EXPECT_TRUE(Session().IsIdle()) << Session().GetStateName().c_str();
      // Nothing of the hold is reported, and a further restart does not
      // bring it back.
      EXPECT_TRUE(link_.CallsOf("SessionEnd").empty());
      Restart();
      EXPECT_FALSE(HeldFor(kHeldId));
    }
    StopEngine();
    link_.ClearCalls();
  }
}

// The reported case: while a librarian logs on, a hand-over holds the
// computer semi-reserved for a planned reservation; the server deletes that
// reservation while the librarian's session runs (the staff session itself
// takes no notice); the daemon restarts with the server away. The deletion
// stands: the computer is not held for the deleted reservation. Without the
// deletion, the hold comes back as before.
TEST_F(RestoredHoldTest, ADeletionDuringAStaffSessionIsAppliedWhenTheSessionEnds) {
  struct Case {
    const char* name;
    bool block;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"block deleted", true, true},
      {"scheduled deleted", false, true},
      {"block kept", true, false},
  };
  const Local ahead{2026, 1, 5, 10, 30, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCacheFolder();
    const Planned planned{kHeldId, c.block, ahead, 38};
    ServerUp({planned}, kNobodyQueued);
    StartEngine();
    ASSERT_TRUE(Session().IsIdle());

    manager_->CommenceUserAuthentication();
    // The hand-over lands in the log-on: patrons wait elsewhere, so the
    // computer is held for the next planned reservation.
    ServerUp({planned}, kQueueElsewhere);
    reservations_->GetReservation();
    ASSERT_EQ(Session().GetReservation().mReservationId, kHeldId);
    CString message;
    ASSERT_TRUE(manager_->AuthenticateLibrarian("patron1", "1234", "", message)) << message.c_str();
    ASSERT_TRUE(manager_->AuthenticateComplete(message)) << message.c_str();
    ASSERT_TRUE(Session().IsLibrarianSession());
    Tick(120);

    if (c.deleted) {
      Planned deleted = planned;
      deleted.deleted = true;
      ServerUp({deleted}, kQueueElsewhere);
      if (c.block) {
        Push(kVerbDeleteBlockReservation, "deleteblockreservation", {Field::Int32(kHeldId)});
      } else {
        Push(kVerbScheduledReservation, "scheduledreservation",
             {Field::Int32(0), Field::DateTime(ahead.year, ahead.month, ahead.day, ahead.hour,
                                               ahead.minute, ahead.second)});
      }
      ASSERT_TRUE(Session().IsLibrarianSession());
    }
    Tick(120);

    ServerAway();
    Restart();
    if (c.deleted) {
      EXPECT_FALSE(HeldFor(kHeldId)) << Session().GetStateName().c_str();
      EXPECT_TRUE(Session().IsIdle()) << Session().GetStateName().c_str();
    } else {
      EXPECT_TRUE(HeldFor(kHeldId)) << Session().GetStateName().c_str();
    }
    StopEngine();
  }
}

// A librarian logs on while the computer is held for a planned patron; the
// server cancels that patron's session while the librarian's runs. The
// cancel is taken (the hold the saved session keeps is the patron's) and the
// librarian's session goes on; a restart with the server away, which reads
// the planned list from its file, does not bring the hold back. A cancel for
// somebody else is refused and leaves the saved hold as it was.
TEST_F(RestoredHoldTest, ACancelDuringAStaffSessionClearsTheSavedHoldOfItsPatron) {
  struct Case {
    const char* name;
    bool block;
    const char* cancelled;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"scheduled, its patron", false, "holder152", true},
      {"block, its patron (any case)", true, "HOLDER152", true},
      {"scheduled, somebody else", false, "someone", false},
  };
  const Local ahead{2026, 1, 5, 10, 30, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case from ten to ten: the one before ran past the start.
    clock_->SetWallMicros(reservations_test::WallMicros(Local{2026, 1, 5, 9, 50, 0}) + 500000);
    MakeCacheFolder();
    const Planned planned{kHeldId, c.block, ahead, 38};
    ServerUp({planned}, kNobodyQueued);
    StartEngine();
    manager_->CommenceUserAuthentication();
    ServerUp({planned}, kQueueElsewhere);
    reservations_->GetReservation();
    ASSERT_EQ(Session().GetReservation().mReservationId, kHeldId);
    CString message;
    ASSERT_TRUE(manager_->AuthenticateLibrarian("patron1", "1234", "", message)) << message.c_str();
    ASSERT_TRUE(manager_->AuthenticateComplete(message)) << message.c_str();
    Tick(60);

    const test_server::PushResult result =
        Push(kVerbCancelSession, "cancelsession", {Field::String(c.cancelled)});
    EXPECT_TRUE(result.replied);
    // Taken: the status alone; refused: a status and its reason.
    EXPECT_EQ(result.fields.size(), c.taken ? 1u : 2u) << "the cancel's answer";
    EXPECT_TRUE(Session().IsLibrarianSession()) << "the cancel ended the staff session";
    Tick(60);

    ServerAway();
    Restart();
    EXPECT_EQ(HeldFor(kHeldId), !c.taken) << Session().GetStateName().c_str();
    // Nor when the reservation's start comes: the planned list, read from
    // its file, no longer offers it.
    Tick(40 * 60);
    EXPECT_EQ(HeldFor(kHeldId), !c.taken) << Session().GetStateName().c_str();
    StopEngine();
  }
}

}  // namespace
}  // namespace session_test
