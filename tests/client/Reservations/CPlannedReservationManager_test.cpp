/*
 * Checks CPlannedReservationManager against a FakeServerLink scripted one operation at a time and,
 * in a second fixture, over the client's real link to a scriptable test server. The tests cover
 * the time to the next reservation, also across the spring change to summer time in a scoped zone.
 * They cover which begun block still counts as next, the activation of due reservations, the list
 * refresh after a refusal, and an unreachable or silent server counting as acceptance. They also
 * cover the completion of blocks by elapsed time and what the list file holds, which SavedItems
 * reads. The manual clock sets the wall time, which ManagerHolding and Now move before each step.
 */
#include "client/Reservations/CPlannedReservationManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/Utilities/DurationLimit.h"
#include "platform/host/host_info.h"
#include "platform/testing/fake_host_info.h"
#include "platform/time/clock.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Reservations/ReservationsTestSupport.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using reservations_test::Date;
using reservations_test::Local;
using reservations_test::SavedItem;
using reservations_test::SavedItems;
using reservations_test::ScheduledTable;
using reservations_test::ServerRow;
using reservations_test::Today;
using Call = FakeServerLink::Call;
using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;

// 29 March 2026 in Berlin: the clocks go from 02:00 to 03:00.
Local SpringForward(int hour, int minute) {
  return Local{2026, 3, 29, hour, minute, 0};
}

class CPlannedReservationManagerTest : public ::testing::Test {
 protected:
  // Unless a test moves it, the time is 10:00, so a 09:55 start is due and 10:00:01 is not.
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    // The cases of one binary share the test root when they run in one
    // process: each starts without the list file.
    std::filesystem::remove(reservations_test::ListFile());
    config_test::MakeCacheFolder();
    Now(Today(10, 0));
  }

  void Now(const Local& t) { clock_->SetWallMicros(reservations_test::WallMicros(t)); }

  // A manager whose list holds |rows|, fetched from the server now.
  std::unique_ptr<CPlannedReservationManager> ManagerHolding(const std::vector<ServerRow>& rows) {
    // One list reply is scripted for the fill, and the calls are then cleared, so the tests see
    // only the calls made by their own steps.
    auto manager = std::make_unique<CPlannedReservationManager>(&link_);
    link_.RespondOnce(Op::kGetScheduledReservationList, Response::Reply(ScheduledTable(rows)));
    manager->UpdatePlannedReservations();
    link_.ClearCalls();
    return manager;
  }

  // The next refresh gets |rows| from the server.
  void ServerLists(const std::vector<ServerRow>& rows) {
    link_.RespondOnce(Op::kGetScheduledReservationList, Response::Reply(ScheduledTable(rows)));
  }

  std::vector<Call> Activations() { return link_.CallsOf("ScheduledReservationActive"); }

  reservations_test::ScopedZone zone_;
  platform::ScopedManualClock clock_;
  comms_test::CaptureLog log_;
  FakeServerLink link_;
};

// With nothing listed, the limit is the largest int32 and the start time passed in stays as it
// was. Neither constructing the manager nor querying it contacts the server.
TEST_F(CPlannedReservationManagerTest, AnEmptyListAnswersNothing) {
  CPlannedReservationManager manager(&link_);
  const DurationLimit none{DurationLimit::kNoLimit, 2147483647};
  EXPECT_EQ(none, manager.GetTimeToNextReservation(Date(Today(13, 0))));
  COleDateTime start(2000, 1, 1, 0, 0, 0);
  EXPECT_FALSE(manager.GetNextStartTime(start));
  EXPECT_EQ(COleDateTime(2000, 1, 1, 0, 0, 0), start) << "unchanged";
  CReservation reservation;
  EXPECT_FALSE(manager.GetNextReservation(reservation));
  EXPECT_FALSE(manager.GetPlannedReservation(reservation));
  EXPECT_TRUE(link_.Calls().empty());
}

TEST_F(CPlannedReservationManagerTest, TimeToTheNextReservation) {
  Now(Today(12, 0));
  auto manager = ManagerHolding({{.id = 4, .start = Today(14, 0)}});
  struct Case {
    Local from;
    DurationLimit expected;
  };
  const Case cases[] = {
      {Today(13, 0, 0), {3, 3600}},
      {Today(13, 59, 59), {3, 1}},
      // A span of days in a double reads 11 seconds as a hair under 11.
      {Today(13, 59, 49), {3, 11}},
      {Today(14, 0, 0), {3, 0}},
      // The start has passed and the reservation is not pending yet.
      {Today(14, 0, 30), {3, -30}},
      {Today(15, 0, 0), {3, -3600}},
  };
  for (const Case& c : cases) {
    // From 13:00 to the 14:00 start is 3600 seconds, and from 15:00 it is -3600, a start an hour
    // gone.
    EXPECT_EQ(c.expected, manager->GetTimeToNextReservation(Date(c.from)))
        << reservations_test::DateText(c.from);
  }
  COleDateTime start;
  ASSERT_TRUE(manager->GetNextStartTime(start));
  EXPECT_EQ(Date(Today(14, 0)), start);
}

TEST_F(CPlannedReservationManagerTest, TimeToTheNextReservationAcrossTheChangeToSummerTime) {
  // The list is fetched at 00:30, before the change.
  Now(SpringForward(0, 30));
  auto manager = ManagerHolding({{.id = 4, .start = SpringForward(3, 30)}});
  // 01:30 to 03:30 on the wall, but the hour from 02:00 to 03:00 never was.
  EXPECT_EQ((DurationLimit{3, 3600}),
            manager->GetTimeToNextReservation(Date(SpringForward(1, 30))));
}

// A block that has begun is the current reservation once it was made active
// or refused, and no longer the next one; one that began while nobody turned
// to it (its start fell inside a slow exchange, say) is still the next one,
// its start passed, until it ends, so that an idle computer turns to it.
TEST_F(CPlannedReservationManagerTest, ABlockThatBeganIsSkippedForTheNextStartOnceSettled) {
  struct Case {
    const char* name;
    // The server's answer to the block's activation at 10:00; empty: none
    // was asked for.
    std::string activation;
    Local now;
    bool blockIsNext;
    int32_t secondsToNext;
  };
  const Case cases[] = {
      {"made active", "accept", Today(10, 30), false, 1800},
      {"refused", "refuse", Today(10, 30), false, 1800},
      {"nobody turned to it", "", Today(10, 30), true, -1800},
      {"nobody turned to it, and it has ended", "", Today(12, 0), false, -3600},
  };
  // Each case starts without a list file, with a manager filled at 09:00, so the block's start at
  // 10:00 lies ahead of the fill.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(reservations_test::ListFile());
    Now(Today(9, 0));
    const std::vector<reservations_test::ServerRow> rows = {
        {.id = 1, .block = true, .start = Today(10, 0), .minutes = 120},
        {.id = 2, .start = Today(11, 0)}};
    auto manager = ManagerHolding(rows);
    // On a refusal the manager fetches the list again (see the refusal tests below), so a second
    // list reply is scripted for it.
    if (!c.activation.empty()) {
      Now(Today(10, 0));
      if (c.activation == "accept") {
        link_.RespondOnce(Op::kScheduledReservationActive, Response::Status(0, ""));
      } else {
        link_.RespondOnce(Op::kScheduledReservationActive, Response::Status(571, "No"));
        ServerLists(rows);
      }
      CReservation block;
      ASSERT_TRUE(manager->GetNextReservation(block));
      // MakeNextReservationActive returns true only when the server accepts.
      EXPECT_EQ(c.activation == "accept", manager->MakeNextReservationActive(block));
    }
    Now(c.now);
    COleDateTime start;
    ASSERT_TRUE(manager->GetNextStartTime(start));
    EXPECT_EQ(Date(c.blockIsNext ? Today(10, 0) : Today(11, 0)), start);
    // From 10:30 to the 11:00 start is 1800 seconds. A block nobody turned to gives -1800 to its
    // own 10:00 start. At 12:00 the two-hour block has ended, so the 11:00 start is next, at
    // -3600.
    EXPECT_EQ((DurationLimit{3, c.secondsToNext}), manager->GetTimeToNextReservation(Date(c.now)));
    CReservation first;
    ASSERT_TRUE(manager->GetNextReservation(first));
    // Skipping a block for the next start time does not remove it from the list.
    EXPECT_EQ(1, first.mReservationId) << "the block is still the first planned reservation";
  }
}

// A block that began before this run of the daemon was dealt with by the
// last one (and the start-up's look for a due reservation finds it).
TEST_F(CPlannedReservationManagerTest, ABlockThatBeganBeforeTheStartIsSkippedForTheNextStart) {
  // This manager is filled at 10:30, after the block's start. In the case above where nobody
  // turned to it, the fill came at 09:00 and the block was still next.
  Now(Today(10, 30));
  auto manager = ManagerHolding({{.id = 1, .block = true, .start = Today(10, 0), .minutes = 120},
                                 {.id = 2, .start = Today(11, 0)}});
  COleDateTime start;
  ASSERT_TRUE(manager->GetNextStartTime(start));
  EXPECT_EQ(Date(Today(11, 0)), start);
}

TEST_F(CPlannedReservationManagerTest, AReservationStillToComeIsNotDue) {
  // A start one second after now is not yet due, so no activation is sent.
  auto manager = ManagerHolding({{.id = 1, .start = Today(10, 0, 1)}});
  CReservation reservation;
  EXPECT_FALSE(manager->GetPlannedReservation(reservation));
  EXPECT_TRUE(Activations().empty());
}

TEST_F(CPlannedReservationManagerTest, ADueScheduledReservationIsMadeActiveAndSetAside) {
  auto manager =
      ManagerHolding({{.id = 7, .start = Today(9, 55)}, {.id = 8, .start = Today(11, 0)}});
  link_.Respond(Op::kScheduledReservationActive, Response::Status(0, ""));
  CReservation reservation;
  ASSERT_TRUE(manager->GetPlannedReservation(reservation));
  EXPECT_EQ(7, reservation.mReservationId);
  // The second argument is the block flag, "0" for a scheduled reservation (compare the block
  // cases below).
  EXPECT_EQ(std::vector<Call>({{"ScheduledReservationActive", {"7", "0"}}}), Activations());
  const std::vector<SavedItem> saved = {{7, true, "09:55", "patron1"},
                                        {8, false, "11:00", "patron1"}};
  // Only the activated reservation's second field turns true in the file.
  EXPECT_EQ(saved, SavedItems());
  EXPECT_FALSE(manager->GetPlannedReservation(reservation)) << "not offered twice";
}

// The daemon stopped while the server is asked to make a due reservation
// active: the next start, from the files as they were, offers it again, while
// the running daemon never offers it twice; once the server has answered the
// file writes it off. (The hook runs under the link's lock, which the
// running manager's list lock must never be taken under.)
TEST_F(CPlannedReservationManagerTest, ADaemonStoppedDuringTheActivationOffersTheReservationAgain) {
  // The hook sees the file and a freshly started manager while the activation is still in
  // progress, before the server's answer is handled.
  auto manager =
      ManagerHolding({{.id = 7, .start = Today(9, 55)}, {.id = 8, .start = Today(11, 0)}});
  link_.Respond(Op::kScheduledReservationActive, Response::Status(0, ""));
  std::vector<SavedItem> savedDuring;
  int32_t nextAfterRestart = 0;
  link_.SetExchangeHook([&](Op op) {
    if (op != Op::kScheduledReservationActive) {
      return;
    }
    savedDuring = SavedItems();
    CPlannedReservationManager restarted(&link_);
    CReservation next;
    nextAfterRestart = restarted.GetNextReservation(next) ? next.mReservationId : 0;
  });
  CReservation reservation;
  ASSERT_TRUE(manager->GetPlannedReservation(reservation));
  link_.SetExchangeHook(nullptr);
  EXPECT_EQ(7, reservation.mReservationId);
  const std::vector<SavedItem> before = {{7, false, "09:55", "patron1"},
                                         {8, false, "11:00", "patron1"}};
  EXPECT_EQ(before, savedDuring);
  // A manager built from the file as it stood then still offers reservation 7.
  EXPECT_EQ(7, nextAfterRestart);
  const std::vector<SavedItem> after = {{7, true, "09:55", "patron1"},
                                        {8, false, "11:00", "patron1"}};
  EXPECT_EQ(after, SavedItems());
  EXPECT_FALSE(manager->GetPlannedReservation(reservation)) << "not offered twice";
}

TEST_F(CPlannedReservationManagerTest, AnUnreachableServerAcceptsTheDueReservation) {
  auto manager = ManagerHolding({{.id = 7, .start = Today(9, 55)}});
  // With no connection, the reservation is handed out as accepted and written off, and the problem
  // is logged.
  link_.Respond(Op::kScheduledReservationActive, Response::NoConnection());
  CReservation reservation;
  ASSERT_TRUE(manager->GetPlannedReservation(reservation));
  EXPECT_EQ(7, reservation.mReservationId);
  EXPECT_TRUE(
      log_.Contains("CPlannedReservationManager::MakeNextReservationActive - Comms "
                    "problem: 'text 60020' Accepting scheduled reservation."));
  const std::vector<SavedItem> saved = {{7, true, "09:55", "patron1"}};
  EXPECT_EQ(saved, SavedItems());
}

TEST_F(CPlannedReservationManagerTest, ARefusedScheduledReservationGivesWayToTheNextDueOne) {
  auto manager =
      ManagerHolding({{.id = 7, .start = Today(9, 50)}, {.id = 8, .start = Today(10, 0)}});
  // 7 is refused and the list is fetched again. The refetched list still holds 7, yet 8 is handed
  // out, so a refused reservation is not tried twice within one call.
  link_.RespondOnce(Op::kScheduledReservationActive, Response::Status(546, "refused"));
  link_.Respond(Op::kScheduledReservationActive, Response::Status(0, ""));
  ServerLists({{.id = 7, .start = Today(9, 50)}, {.id = 8, .start = Today(10, 0)}});

  CReservation reservation;
  ASSERT_TRUE(manager->GetPlannedReservation(reservation));
  EXPECT_EQ(8, reservation.mReservationId);
  const std::vector<Call> expected = {
      {"ScheduledReservationActive", {"7", "0"}},
      {"GetScheduledReservationList", {"8"}},
      {"ScheduledReservationActive", {"8", "0"}},
  };
  EXPECT_EQ(expected, link_.Calls());
}

TEST_F(CPlannedReservationManagerTest, ARefusedBlockReservationIsTriedOncePerCall) {
  // The block runs from 09:00 to 12:00, so it has begun by 10:00.
  const std::vector<ServerRow> rows = {
      {.id = 7, .block = true, .start = Today(9, 0), .minutes = 180}};
  auto manager = ManagerHolding(rows);
  link_.Respond(Op::kScheduledReservationActive, Response::Status(568, "too early"));
  link_.Respond(Op::kGetScheduledReservationList, Response::Reply(ScheduledTable(rows)));

  CReservation reservation;
  reservation.mReservationId = -1;
  // A refused block leaves the caller's reservation untouched and the call returns false.
  EXPECT_FALSE(manager->GetPlannedReservation(reservation));
  EXPECT_EQ(-1, reservation.mReservationId) << "unchanged";
  const std::vector<Call> expected = {
      {"ScheduledReservationActive", {"7", "1"}},
      {"GetScheduledReservationList", {"7"}},
  };
  EXPECT_EQ(expected, link_.Calls());

  // Not marked: the next call asks again, once.
  link_.ClearCalls();
  EXPECT_FALSE(manager->GetPlannedReservation(reservation));
  // The refused block is not written off, so each call asks again, once.
  EXPECT_EQ(1u, Activations().size());
}

TEST_F(CPlannedReservationManagerTest, ARefusedBlockReservationGivesWayToADueScheduledOne) {
  const std::vector<ServerRow> rows = {
      {.id = 7, .block = true, .start = Today(9, 0), .minutes = 180},
      {.id = 8, .start = Today(9, 30)}};
  auto manager = ManagerHolding(rows);
  // The block is refused first; the scheduled reservation due at 09:30 is then accepted within the
  // same call.
  link_.RespondOnce(Op::kScheduledReservationActive, Response::Status(568, "too early"));
  link_.Respond(Op::kScheduledReservationActive, Response::Status(0, ""));
  ServerLists(rows);

  CReservation reservation;
  ASSERT_TRUE(manager->GetPlannedReservation(reservation));
  EXPECT_EQ(8, reservation.mReservationId);
  const std::vector<Call> expected = {{"ScheduledReservationActive", {"7", "1"}},
                                      {"ScheduledReservationActive", {"8", "0"}}};
  EXPECT_EQ(expected, Activations());
}

TEST_F(CPlannedReservationManagerTest, CompletingReservations) {
  struct Case {
    const char* name;
    bool block;
    Local now;
    bool force;
    bool marked;
  };
  // A block is written off only at or after its end (10:00 plus 120 minutes is 12:00), or earlier
  // when forced. Complete never writes off a scheduled reservation, whether it is forced or past
  // its end.
  const Case cases[] = {
      {"block before its end", true, Today(11, 0), false, false},
      {"block before its end, forced", true, Today(11, 0), true, true},
      {"block at its end", true, Today(12, 0), false, true},
      {"block after its end", true, Today(12, 30), false, true},
      {"scheduled after its end", false, Today(12, 30), false, false},
      {"scheduled, forced", false, Today(11, 0), true, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(reservations_test::ListFile());
    Now(Today(9, 0));
    auto manager =
        ManagerHolding({{.id = 3, .block = c.block, .start = Today(10, 0), .minutes = 120}});
    CReservation reservation;
    ASSERT_TRUE(manager->GetNextReservation(reservation));
    Now(c.now);
    manager->Complete(reservation, c.force);
    const std::vector<SavedItem> expected = {{3, c.marked, "10:00", "patron1"}};
    EXPECT_EQ(expected, SavedItems()) << c.name;
    // Once written off, a reservation is no longer the next one.
    EXPECT_EQ(!c.marked, manager->GetNextReservation(reservation)) << c.name;
  }
}

TEST_F(CPlannedReservationManagerTest, ABlockEndsByElapsedTimeAcrossTheChangeToSummerTime) {
  // Two hours from 01:00 end at 04:00 on the wall that day, not at 03:00.
  Now(SpringForward(0, 0));
  auto manager =
      ManagerHolding({{.id = 3, .block = true, .start = SpringForward(1, 0), .minutes = 120}});
  CReservation reservation;
  ASSERT_TRUE(manager->GetNextReservation(reservation));

  Now(SpringForward(3, 30));
  // At 03:30 only an hour and a half has really passed, so the block has not ended.
  manager->Complete(reservation, false);
  EXPECT_FALSE(SavedItems().at(0).pending);
  Now(SpringForward(4, 0));
  manager->Complete(reservation, false);
  EXPECT_TRUE(SavedItems().at(0).pending);
}

// The manager over the daemon's real server link, against the scriptable
// test server.
class PlannedReservationsOnTheWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    // The cases of one binary share the test root when they run in one
    // process: each starts without the list file.
    std::filesystem::remove(reservations_test::ListFile());
    config_test::MakeCacheFolder();
    // The host name the activations carry comes from this fake.
    platform::SetHostInfoForTesting(&host_);
    clock_->SetWallMicros(reservations_test::WallMicros(Today(10, 0)));
  }

  void TearDown() override {
    // The manager, which was given the link's client, goes before the link. The fake host is unset
    // last.
    manager_.reset();
    server_link_.reset();
    platform::SetHostInfoForTesting(nullptr);
  }

  // A test server answering from |scenario_text|, and a manager over a link
  // to it whose list holds what the first "getscheduledreservations" reply
  // lists.
  void Start(const std::string& scenario_text, int64_t timeout_millis = 5000) {
    server_link_ = std::make_unique<config_test::ServerLink>(scenario_text);
    ASSERT_TRUE(server_link_->started());
    server_link_->info().SetTimeoutMillis(timeout_millis);
    manager_ = std::make_unique<CPlannedReservationManager>(server_link_->client());
    // This fill uses up the first scripted reply, the schedule list.
    manager_->UpdatePlannedReservations();
  }

  // The fields of each "scheduledreservationactive" the server received.
  std::vector<std::vector<std::string>> Activations() {
    std::vector<std::vector<std::string>> activations;
    for (const test_server::RecordedRequest& request : server_link_->server().GetRequests()) {
      if (request.verb == "scheduledreservationactive") {
        std::vector<std::string> fields;
        for (const test_server::Field& field : request.fields) {
          fields.push_back(field.ToText());
        }
        activations.push_back(fields);
      }
    }
    return activations;
  }

  // The count includes the start-up fill.
  size_t Refreshes() {
    const std::vector<std::string> verbs = server_link_->Verbs();
    return static_cast<size_t>(std::count(verbs.begin(), verbs.end(), "getscheduledreservations"));
  }

  reservations_test::ScopedZone zone_;
  platform::ScopedManualClock clock_;
  comms_test::CaptureLog log_;
  platform::FakeHostInfo host_;
  std::unique_ptr<config_test::ServerLink> server_link_;
  std::unique_ptr<CPlannedReservationManager> manager_;
};

std::string ScheduledReply(const std::vector<ServerRow>& rows) {
  return "verb getscheduledreservations\nreply\n" + ScheduledTable(rows);
}

TEST_F(PlannedReservationsOnTheWireTest, ActivationCarriesTheShortHostNameTheIdAndTheBlockFlag) {
  // The block (09:00 for 120 minutes) is running at 10:00 and is activated first. Forcing its
  // completion writes it off, so the next call activates 42.
  Start(ScheduledReply({{.id = 41, .block = true, .start = Today(9, 0), .minutes = 120},
                        {.id = 42, .start = Today(9, 30)}}) +
        "verb scheduledreservationactive\n  status 0\n");
  CReservation reservation;
  ASSERT_TRUE(manager_->GetPlannedReservation(reservation));
  EXPECT_EQ(41, reservation.mReservationId);
  // The block's session is over early, by force; the scheduled one is due.
  manager_->Complete(reservation, true);
  ASSERT_TRUE(manager_->GetPlannedReservation(reservation));
  EXPECT_EQ(42, reservation.mReservationId);

  // Each activation carries the host name, the reservation id and the block flag, 1 for the block
  // and 0 for the scheduled reservation.
  const std::vector<std::vector<std::string>> expected = {
      {"string \"circ-desk-01\"", "int32 41", "int32 1"},
      {"string \"circ-desk-01\"", "int32 42", "int32 0"},
  };
  EXPECT_EQ(expected, Activations());
}

TEST_F(PlannedReservationsOnTheWireTest, ARefusedBlockReservationIsNotRetriedInTheSameCall) {
  Start(ScheduledReply({{.id = 7, .block = true, .start = Today(9, 0), .minutes = 180}}) +
        "verb scheduledreservationactive\n  status 568 \"too early\"\n");
  CReservation reservation;
  // One activation and one refresh: the refusal is not retried within the call, and the refreshed
  // list still puts the block first.
  EXPECT_FALSE(manager_->GetPlannedReservation(reservation));
  EXPECT_EQ(1u, Activations().size());
  EXPECT_EQ(2u, Refreshes()) << "the start-up refresh and one after the refusal";
  CReservation first;
  ASSERT_TRUE(manager_->GetNextReservation(first));
  EXPECT_EQ(7, first.mReservationId) << "the server still lists it";
}

TEST_F(PlannedReservationsOnTheWireTest, AnUnansweredActivationCountsAsActive) {
  // The server never answers, and the 300 ms timeout ends the wait. The packet error is logged
  // once and the reservation still counts as accepted, so it is written off in the file without a
  // refresh.
  Start(ScheduledReply({{.id = 9, .start = Today(9, 45)}}) +
            "verb scheduledreservationactive\n  silent\n",
        300);
  CReservation reservation;
  ASSERT_TRUE(manager_->GetPlannedReservation(reservation));
  EXPECT_EQ(9, reservation.mReservationId);
  EXPECT_EQ(1u, log_.Count("CRVComClient::ScheduledReservationActive - Packet error"));
  EXPECT_EQ(1u, Refreshes()) << "no refresh: nothing was refused";
  const std::vector<SavedItem> saved = {{9, true, "09:45", "patron1"}};
  EXPECT_EQ(saved, SavedItems());
}

}  // namespace
