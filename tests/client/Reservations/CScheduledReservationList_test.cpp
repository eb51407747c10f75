/*
 * Tests CScheduledReservationList against a FakeServerLink, a manual clock and a captured log.
 * Each UpdateScheduledReservations call takes one queued table from the fake link, applies its
 * rows to the held items in start order, saves them to the list file, and sends the server the ids
 * it holds. GetFirstReservation and GetNextReservation answer from those items. MarkAsDeleted,
 * SetAside and PutBack change which items are offered. Every update must be preceded by
 * ServerLists, since each queued reply serves one update. Results are checked through the saved
 * file (SavedItems), log lines, recorded file system operations and the ids the list reported.
 */
#include "client/Reservations/CScheduledReservationList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVLockOrder.h"
#include "client/Utilities/RVMemoryFile.h"
#include "platform/base/path_root.h"
#include "platform/time/clock.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Reservations/ReservationsTestSupport.h"
#include "tests/client/Utilities/fault_file_system.h"
#include "tests/support/client/Comms/FakeServerLink.h"

namespace {

using reservations_test::Date;
using reservations_test::SavedItem;
using reservations_test::SavedItems;
using reservations_test::ScheduledTable;
using reservations_test::ServerRow;
using reservations_test::Today;
using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;

class CScheduledReservationListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    // The cases of one binary share the test root when they run in one
    // process: each starts without the list file.
    std::filesystem::remove(reservations_test::ListFile());
    config_test::MakeCacheFolder();
    // Every test starts at 10:00, so rows at Today(9, 0) already began and rows at Today(15, 0)
    // lie ahead, unless a test moves the clock.
    Now(Today(10, 0));
  }

  void Now(const reservations_test::Local& t) {
    // The local time is turned into wall microseconds under the scoped zone, and the manual clock
    // then hands that value to the list.
    clock_->SetWallMicros(reservations_test::WallMicros(t));
  }

  // The next update gets |rows| from the server.
  void ServerLists(const std::vector<ServerRow>& rows, const std::string& left_out = "") {
    // The reply is queued for a single exchange. |left_out| names a column the table omits, which
    // the failure tests use to make reading the table throw.
    link_.RespondOnce(Op::kGetScheduledReservationList,
                      Response::Reply(ScheduledTable(rows, left_out)));
  }

  // The ids each update so far reported to the server.
  std::vector<std::string> ReportedIds() {
    std::vector<std::string> ids;
    // Calls pile up in the fake link until ClearCalls, so this returns one entry per update since
    // the last clear, oldest first. Each entry is the comma-joined id string sent with that call.
    for (const FakeServerLink::Call& call : link_.CallsOf("GetScheduledReservationList")) {
      ids.push_back(call.arguments.at(0));
    }
    return ids;
  }

  // The ids |list| reports, by one more update that changes nothing.
  std::string IdsOf(CScheduledReservationList& list) {
    // Clearing first makes entry 0 belong to this update alone. An empty table adds and drops
    // nothing, so the ids sent are the ones the list held when the update began.
    link_.ClearCalls();
    ServerLists({});
    list.UpdateScheduledReservations();
    // at(0) throws if the update made no call at all.
    return ReportedIds().at(0);
  }

  // Fixes the time zone, so Today() values and the "05/01 11:00" times in the log come out the
  // same on any machine.
  reservations_test::ScopedZone zone_;
  // The list reads wall time from this clock. SetWallMicros jumps the wall clock, and Advance
  // moves it forward as elapsed time; the later tests use the two in different ways.
  platform::ScopedManualClock clock_;
  comms_test::CaptureLog log_;
  // Each list is built with a pointer to this fake, so lists built in one test share its queue and
  // call record.
  FakeServerLink link_;
};

TEST_F(CScheduledReservationListTest, AFirstStartWithoutAFileHoldsNothing) {
  CScheduledReservationList list(&link_);
  CReservation reservation;
  EXPECT_FALSE(list.GetFirstReservation(reservation));
  EXPECT_FALSE(list.GetNextReservation(reservation));
  // Building the list tries to load the missing file and logs one load error; lookups on the empty
  // list return false.
  EXPECT_EQ(1u, log_.Count("RVArchive::LoadFromFile - Error"));
  // Nothing is written until something changes, so the missing file stays missing.
  EXPECT_FALSE(std::filesystem::exists(reservations_test::ListFile()));
}

TEST_F(CScheduledReservationListTest, ADamagedFileGivesTheItemsReadBeforeTheDamage) {
  // Two items announced, one whole, the second cut off after its mark.
  config_test::ArchiveProbe probe([](RVMemoryFile& archive, bool storing) {
    ASSERT_TRUE(storing);
    // The count promises two items, but only one serialized item follows. The false bool where the
    // second would begin leaves the load short of data.
    archive.WriteInt32(2);
    CScheduledReservationList::CListItem whole(
        CReservation({.mDuration = 1800,
                      .mFirstName = "Amy",
                      .mLastName = "Ames",
                      .mLogonId = "amy",
                      .mReservationId = 6,
                      .mStartTime = Date(Today(15, 0)),
                      .mType = CReservation::kScheduledReservation}));
    whole.Serialize(archive, true);
    archive.WriteBool(false);
  });
  // The probe writes under the same cache file name the list loads on construction.
  ASSERT_TRUE(probe.Save(kClientScheduledReservationsFileName));

  CScheduledReservationList list(&link_);
  CReservation reservation;
  ASSERT_TRUE(list.GetFirstReservation(reservation));
  EXPECT_EQ(6, reservation.mReservationId);
  EXPECT_EQ(Date(Today(15, 0)), reservation.mStartTime);
  // The item read before the damage is kept, and it is also what the next update reports to the
  // server.
  EXPECT_EQ("6", IdsOf(list));
}

TEST_F(CScheduledReservationListTest, AddsTheServersReservationsInStartOrderAndSavesThem) {
  ServerRow block;
  block.id = 1;
  block.block = true;
  block.start = Today(11, 0);
  block.minutes = 90;
  block.logon_id = " club \n";
  block.alias = " Chess ";
  block.first_name = "Chess";
  block.last_name = "Club";
  block.priority = true;
  block.express = true;
  block.description = "Weekly chess";
  block.owner = "Branch";
  block.block_password = "knight";
  block.use_guest_account = true;
  block.guest_id = "  guest7 ";
  block.guest_password = "g-pw";
  CScheduledReservationList list(&link_);
  // The rows arrive in start order 15:00, 11:00, 12:00, and the list must hold them as 11:00,
  // 12:00, 15:00 (ids 1, 2, 3).
  ServerLists({{.id = 3, .start = Today(15, 0)}, block, {.id = 2, .start = Today(12, 0)}});
  list.UpdateScheduledReservations();

  CReservation first;
  ASSERT_TRUE(list.GetFirstReservation(first));
  EXPECT_EQ(1, first.mReservationId);
  EXPECT_TRUE(first.IsBlockReservation());
  // The logon id " club \n" and the guest id "  guest7 " come back trimmed, while the alias "
  // Chess " keeps its spaces.
  EXPECT_EQ("club", first.mLogonId.ToUtf8());
  EXPECT_EQ(" Chess ", first.mAlias.ToUtf8());
  EXPECT_EQ("Chess", first.mFirstName.ToUtf8());
  EXPECT_EQ("Club", first.mLastName.ToUtf8());
  EXPECT_EQ(Date(Today(11, 0)), first.mStartTime);
  // 90 listed minutes are held as seconds: 90 * 60 = 5400.
  EXPECT_EQ(5400, first.mDuration);
  EXPECT_TRUE(first.mPriority);
  EXPECT_TRUE(first.mExpress);
  EXPECT_EQ("Weekly chess", first.GetDescription().ToUtf8());
  EXPECT_EQ("Branch", first.GetOwner().ToUtf8());
  EXPECT_EQ("knight", first.GetBlockPassword().ToUtf8());
  EXPECT_TRUE(first.GetUseGuestAccount());
  EXPECT_EQ("guest7", first.GetGuestId().ToUtf8());
  EXPECT_EQ("g-pw", first.GetGuestPassword().ToUtf8());
  // These fields are not in the server row, so they keep their defaults: 0, false and a quota of
  // -1.
  EXPECT_EQ(0, first.mQueueReplyValue);
  EXPECT_FALSE(first.mQueueReplyFlag);
  EXPECT_EQ(-1, first.mQuota);

  // Each SavedItem is read from the file as id, deletion pending, start time text and patron. Rows
  // without a logon id carry "patron1".
  const std::vector<SavedItem> saved = {
      {1, false, "11:00", "club"}, {2, false, "12:00", "patron1"}, {3, false, "15:00", "patron1"}};
  EXPECT_EQ(saved, SavedItems());
  EXPECT_EQ(3u, log_.Count("Reservation Added"));
  EXPECT_TRUE(
      log_.Contains(" #> Reservation Added - Reservation ID=1 Start Time=05/01 11:00 "
                    "Duration=5400 Patron=club"));
  // The first update had nothing to report; the next one reports all three.
  EXPECT_EQ(std::vector<std::string>{""}, ReportedIds());
  EXPECT_EQ("1,2,3", IdsOf(list));
}

TEST_F(CScheduledReservationListTest, AHeldReservationIsLeftAsItIsAndStaysPending) {
  CScheduledReservationList list(&link_);
  ServerLists({{.id = 5, .start = Today(14, 0), .logon_id = "anna"},
               {.id = 6, .start = Today(15, 0), .logon_id = "ben"}});
  list.UpdateScheduledReservations();
  // Marking 5 makes it pending. The server rows that follow must change neither item.
  list.MarkAsDeleted(5);

  // The server lists both again with other times and patrons.
  link_.ClearCalls();
  ServerLists({{.id = 5, .start = Today(16, 0), .logon_id = "carl"},
               {.id = 6, .start = Today(17, 0), .logon_id = "dora"}});
  list.UpdateScheduledReservations();
  // Pending item 5 is left out of the report. Neither held item takes the new time or patron the
  // server sends.
  EXPECT_EQ(std::vector<std::string>{"6"}, ReportedIds()) << "a pending item is not reported";
  const std::vector<SavedItem> kept = {{5, true, "14:00", "anna"}, {6, false, "15:00", "ben"}};
  EXPECT_EQ(kept, SavedItems());

  // Once the server no longer lists it, the pending head leaves.
  ServerLists({{.id = 6, .start = Today(17, 0)}});
  list.UpdateScheduledReservations();
  EXPECT_TRUE(log_.Contains(" #> Server Deleted Reservation - Reservation ID=5"));
  const std::vector<SavedItem> left = {{6, false, "15:00", "ben"}};
  EXPECT_EQ(left, SavedItems());
}

TEST_F(CScheduledReservationListTest, APendingItemBehindTheHeadWaitsForIt) {
  CScheduledReservationList list(&link_);
  ServerLists({{.id = 1, .start = Today(14, 0)}, {.id = 2, .start = Today(15, 0)}});
  list.UpdateScheduledReservations();
  list.MarkAsDeleted(2);
  // 2 is pending but not the head, so it stays even though the server dropped it, because 1 is
  // still unmarked in front of it.
  ServerLists({{.id = 1, .start = Today(14, 0)}});
  list.UpdateScheduledReservations();
  const std::vector<SavedItem> both = {{1, false, "14:00", "patron1"},
                                       {2, true, "15:00", "patron1"}};
  EXPECT_EQ(both, SavedItems());
}

TEST_F(CScheduledReservationListTest, AFailedUpdateKeepsItsRemovalsSavedOnceAndReloadsTheFile) {
  CScheduledReservationList list(&link_);
  ServerLists({{.id = 4, .start = Today(13, 0)},
               {.id = 9, .start = Today(14, 0)},
               {.id = 10, .start = Today(15, 0)}});
  list.UpdateScheduledReservations();

  // Action 2 drops 9 and 10, action 3 names an id the list does not hold,
  // and the addition of 12 then fails on a column the server left out.
  ServerLists({{.action = 2, .id = 9},
               {.action = 3, .id = 77},
               {.action = 2, .id = 10},
               {.id = 12, .start = Today(12, 0)}},
              "guest_password");
  {
    ravelo_test::FaultFileSystem files;
    list.UpdateScheduledReservations();
    const std::vector<std::string> ops = files.ops();
    // A save is counted by its rename, so exactly one rename means the drops of 9 and 10 were
    // written together.
    EXPECT_EQ(1, std::count(ops.begin(), ops.end(), "rename")) << "both removals in one save";
  }

  EXPECT_EQ(1u, log_.Count(" #> Reservation Removed - Reservation ID=9"));
  // Only 9 and 10 log a removal. Id 77 is not held, so its drop logs nothing.
  EXPECT_EQ(2u, log_.Count("Reservation Removed"));
  // The exception text names the column the table left out.
  EXPECT_EQ(1u, log_.Count("CScheduledReservationList::UpdateScheduledReservations - HXException: "
                           "guest_password"));
  const std::vector<SavedItem> file = {{4, false, "13:00", "patron1"}};
  EXPECT_EQ(file, SavedItems()) << "the removal was saved, the addition never was";
  // After the failure the list reloads the file, so its memory matches what was saved and 12 never
  // appears.
  EXPECT_EQ("4", IdsOf(list)) << "the list holds what the file holds";
}

TEST_F(CScheduledReservationListTest, AMissingActionColumnFailsTheWholeUpdate) {
  CScheduledReservationList list(&link_);
  ServerLists({{.id = 4, .start = Today(13, 0)}});
  list.UpdateScheduledReservations();

  ServerLists({{.id = 12, .start = Today(12, 0)}}, "action");
  // With the action column missing, no row acts at all: the file keeps its single item and no
  // removal is logged.
  list.UpdateScheduledReservations();
  EXPECT_EQ(1u, log_.Count("UpdateScheduledReservations - HXException: action"));
  EXPECT_EQ(1u, SavedItems().size());
  EXPECT_EQ("4", IdsOf(list));
}

TEST_F(CScheduledReservationListTest, AnUnreachableServerLeavesTheListAsTheFileHoldsIt) {
  CScheduledReservationList list(&link_);
  ServerLists({{.id = 4, .start = Today(13, 0)}});
  list.UpdateScheduledReservations();
  {
    // Another owner of the file saves 8 beside 4 behind this list's back.
    CScheduledReservationList other(&link_);
    ServerLists({{.id = 8, .start = Today(16, 0)}, {.id = 4, .start = Today(13, 0)}});
    other.UpdateScheduledReservations();
  }

  // The failed exchange makes the update throw. The list then reloads the file and picks up 8,
  // which it never saw itself.
  link_.RespondOnce(Op::kGetScheduledReservationList, Response::NoConnection());
  list.UpdateScheduledReservations();
  EXPECT_EQ(1u, log_.Count("CScheduledReservationList::UpdateScheduledReservations - "
                           "HXException: text 60020"));
  // 4 starts at 13:00 and 8 at 16:00, so the reloaded order is 4,8.
  EXPECT_EQ("4,8", IdsOf(list));
}

TEST_F(CScheduledReservationListTest, EqualStartsKeepTheirOrderAcrossSaveAndLoad) {
  {
    CScheduledReservationList list(&link_);
    // Rows without a start share one default start, so only arrival order separates them:
    // 30,10,20, and 5 goes after them as a later addition.
    ServerLists({{.id = 30}, {.id = 10}, {.id = 20}});
    list.UpdateScheduledReservations();
    ServerLists({{.id = 5}});
    list.UpdateScheduledReservations();
    EXPECT_EQ("30,10,20,5", IdsOf(list));
  }
  CScheduledReservationList reloaded(&link_);
  // A new list loads the same file and must rebuild the same order, which shows the tie order is
  // saved rather than re-sorted.
  EXPECT_EQ("30,10,20,5", IdsOf(reloaded));
}

TEST_F(CScheduledReservationListTest, OnlyTheHeadIsRemovedAsOld) {
  CScheduledReservationList list(&link_);
  Now(Today(8, 0));
  // 1 runs 09:00 to 12:00 and 2 runs 10:00 to 10:30.
  ServerLists({{.id = 1, .start = Today(9, 0), .minutes = 180},
               {.id = 2, .start = Today(10, 0), .minutes = 30}});
  list.UpdateScheduledReservations();

  // At 11:00 the second one has ended, but the first heads the list.
  Now(Today(11, 0));
  // At 11:00 item 2 has ended, but 1 heads the list and has not, so old-item removal stops at the
  // head and removes nothing.
  EXPECT_EQ("1,2", IdsOf(list));
  EXPECT_EQ(0u, log_.Count("Old Reservation Removed"));

  Now(Today(12, 0));
  // At 12:00 item 1 ends, and removal then goes on to 2. Both go, yet the report still names them
  // because the ids are sent before the old items are removed.
  EXPECT_EQ("1,2", IdsOf(list)) << "the update reports before it removes";
  EXPECT_EQ(2u, log_.Count("Old Reservation Removed"));
  EXPECT_TRUE(SavedItems().empty());
}

TEST_F(CScheduledReservationListTest, ABlockThatBeganIsFirstButNotNext) {
  CScheduledReservationList list(&link_);
  // At 10:30 the block (10:00 to 12:00) and item 2 (10:15) have both begun, and item 3 is still
  // ahead.
  ServerLists({{.id = 1, .block = true, .start = Today(10, 0), .minutes = 120},
               {.id = 2, .start = Today(10, 15)},
               {.id = 3, .start = Today(13, 0)}});
  list.UpdateScheduledReservations();
  Now(Today(10, 30));

  struct Expect {
    int32_t first;  // 0: none
    int32_t next;
  };
  auto check = [&list](const Expect& expect, const char* when) {
    CReservation first;
    CReservation next;
    const bool has_first = list.GetFirstReservation(first);
    const bool has_next = list.GetNextReservation(next);
    EXPECT_EQ(expect.first, has_first ? first.mReservationId : 0) << when;
    EXPECT_EQ(expect.next, has_next ? next.mReservationId : 0) << when;
  };
  // A started block can be first but is never next. A started scheduled item can still be next.
  check({1, 2}, "the scheduled one that began is still next");
  list.MarkAsDeleted(2);
  check({1, 3}, "once pending it is not");
  list.MarkAsDeleted(1);
  // Once the block is pending, 3 becomes both first and next.
  check({3, 3}, "the block once pending");
  list.MarkAsDeleted(3);
  check({0, 0}, "nothing left");
  // An unknown id is ignored; a later test shows it does not even touch the file.
  list.MarkAsDeleted(99);

  const std::vector<SavedItem> all_pending = {
      {1, true, "10:00", "patron1"}, {2, true, "10:15", "patron1"}, {3, true, "13:00", "patron1"}};
  EXPECT_EQ(all_pending, SavedItems());
}

TEST_F(CScheduledReservationListTest, TheFirstReservationCanSkipIds) {
  CScheduledReservationList list(&link_);
  ServerLists({{.id = 1, .start = Today(9, 0)}, {.id = 2, .start = Today(9, 30)}});
  list.UpdateScheduledReservations();
  CReservation reservation;
  // The second argument lists ids to skip, so the lookup passes over 1 and returns 2.
  ASSERT_TRUE(list.GetFirstReservation(reservation, {1}));
  EXPECT_EQ(2, reservation.mReservationId);
  reservation.mReservationId = -1;
  // When every item is skipped the call returns false and leaves the out-parameter as it was,
  // which the -1 sentinel checks.
  EXPECT_FALSE(list.GetFirstReservation(reservation, {1, 2}));
  EXPECT_EQ(-1, reservation.mReservationId) << "unchanged";
}

// A reservation about to be taken over early is set aside while the server
// is asked for the session: neither look-up offers it, the server still hears
// of it, and it is offered again when put back, or after a restart, since
// the file never holds the setting aside.
TEST_F(CScheduledReservationListTest, AReservationSetAsideIsOfferedAgainWhenPutBack) {
  auto list = std::make_unique<CScheduledReservationList>(&link_);
  ServerLists({{.id = 1, .start = Today(10, 30)}, {.id = 2, .start = Today(12, 0)}});
  list->UpdateScheduledReservations();
  // The lambda captures the unique_ptr by reference, so after the reset below it asks the new
  // list.
  auto firstAndNext = [&list] {
    CReservation first;
    CReservation next;
    const bool has_first = list->GetFirstReservation(first);
    const bool has_next = list->GetNextReservation(next);
    return std::vector<int32_t>{has_first ? first.mReservationId : 0,
                                has_next ? next.mReservationId : 0};
  };
  ASSERT_EQ(firstAndNext(), (std::vector<int32_t>{1, 1}));

  // Setting 1 aside moves first and next on to 2.
  list->SetAside(1);
  EXPECT_EQ(firstAndNext(), (std::vector<int32_t>{2, 2}));
  EXPECT_EQ("1,2", IdsOf(*list)) << "the server still hears of it";
  list->PutBack(1);
  EXPECT_EQ(firstAndNext(), (std::vector<int32_t>{1, 1}));

  list->SetAside(1);
  // The old list is destroyed and a new one loads the file. The file never held the setting aside,
  // so 1 is offered again.
  list = std::make_unique<CScheduledReservationList>(&link_);
  EXPECT_EQ(firstAndNext(), (std::vector<int32_t>{1, 1})) << "after a restart";

  list->SetAside(1);
  list->MarkAsDeleted(1);
  // Once 1 is marked deleted, putting it back does not offer it again.
  list->PutBack(1);
  EXPECT_EQ(firstAndNext(), (std::vector<int32_t>{2, 2})) << "made active, it stays taken";
}

// The server may change the list while the early start's "sessionstart" is
// out: the reservation set aside stays aside through the update, whatever
// the update did to it, and what the update added is offered meanwhile.
TEST_F(CScheduledReservationListTest, AnUpdateWhileAReservationIsSetAsideKeepsItAside) {
  CScheduledReservationList list(&link_);
  ServerLists({{.id = 1, .start = Today(10, 30)}, {.id = 2, .start = Today(12, 0)}});
  list.UpdateScheduledReservations();
  // Item 1 is aside when the update arrives. The update drops 2, which is not listed, and adds 3
  // at 11:00.
  list.SetAside(1);

  ServerLists({{.id = 1, .start = Today(10, 45)}, {.id = 3, .start = Today(11, 0)}});
  list.UpdateScheduledReservations();
  CReservation first;
  ASSERT_TRUE(list.GetFirstReservation(first));
  // 1 is still listed, yet it stays aside through the update, so the new item 3 comes first.
  EXPECT_EQ(3, first.mReservationId) << "the reservation set aside is not offered";
  CReservation next;
  ASSERT_TRUE(list.GetNextReservation(next));
  EXPECT_EQ(3, next.mReservationId);

  list.PutBack(1);
  ASSERT_TRUE(list.GetFirstReservation(first));
  // Back from aside, 1 leads again ahead of 3's 11:00 start.
  EXPECT_EQ(1, first.mReservationId) << "put back after the update, it leads again";
}

TEST_F(CScheduledReservationListTest, ASuccessfulUpdateRewritesTheFileAndDumpsEachItem) {
  CScheduledReservationList list(&link_);
  const std::vector<ServerRow> rows = {{.id = 2, .block = true, .start = Today(15, 30)},
                                       {.id = 1, .start = Today(11, 0), .logon_id = "zoe"}};
  ServerLists(rows);
  list.UpdateScheduledReservations();
  // With the file deleted, an unchanged table must still make the update write it again.
  ASSERT_TRUE(std::filesystem::remove(reservations_test::ListFile()));

  ServerLists(rows);
  list.UpdateScheduledReservations();
  EXPECT_EQ(2u, SavedItems().size()) << "nothing changed, yet the file is written";
  const std::string text = log_.Text();
  // rfind finds the dump lines of the last update. Rows without minutes last 3600 seconds.
  const size_t first = text.rfind(
      "   > Start Time=05/01 11:00 Reservation ID=1 Duration=3600 Deletion Pending=0 "
      "Patron=zoe Block=0");
  const size_t second = text.rfind(
      "   > Start Time=05/01 15:30 Reservation ID=2 Duration=3600 Deletion Pending=0 "
      "Patron=patron1 Block=1");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, second);
  // The dump follows list order, so 11:00 comes before 15:30 even though the rows arrived the
  // other way round.
  EXPECT_LT(first, second);
}

TEST_F(CScheduledReservationListTest, ALookUpWaitsForAnUpdateToFinish) {
  CScheduledReservationList list(&link_);
  std::future<int32_t> lookup;
  // The hook runs while the update waits for the server.
  link_.SetExchangeHook([&](Op operation) {
    if (operation != Op::kGetScheduledReservationList) {
      return;
    }
    lookup = std::async(std::launch::async, [&list] {
      CReservation reservation;
      return list.GetFirstReservation(reservation) ? reservation.mReservationId : 0;
    });
    // The look-up on the other thread must still be blocked after 100 ms, waiting for the update
    // to release the lock.
    EXPECT_EQ(std::future_status::timeout, lookup.wait_for(std::chrono::milliseconds(100)));
  });
  ServerLists({{.id = 5}});
  list.UpdateScheduledReservations();
  ASSERT_TRUE(lookup.valid());
  // Once the update returns, the look-up goes on and sees item 5 that the update added.
  EXPECT_EQ(5, lookup.get()) << "the look-up saw the finished update";
}

// The list's lock takes its place in the engine's lock order, last: it is
// marked while held (an update holds it across its server request), so any
// engine lock taken under it is reported.
TEST_F(CScheduledReservationListTest, TheListsLockIsMarkedLastInTheEngineOrder) {
  CScheduledReservationList list(&link_);
  bool markedDuringUpdate = false;
  bool sessionWouldBreakOrder = false;
  link_.SetExchangeHook([&](Op) {
    // Both checks run inside the exchange, on the thread that holds the list's lock.
    markedDuringUpdate = RVLockOrder::Holds(RVLockRank::kScheduledList);
    sessionWouldBreakOrder = RVLockOrder::WouldBreakOrder(RVLockRank::kSession);
  });
  ServerLists({{.id = 1, .start = Today(14, 0)}});
  list.UpdateScheduledReservations();
  EXPECT_TRUE(markedDuringUpdate);
  EXPECT_TRUE(sessionWouldBreakOrder);
  CReservation first;
  EXPECT_TRUE(list.GetFirstReservation(first));
  // After the look-up returns, this thread holds nothing of that rank.
  EXPECT_FALSE(RVLockOrder::Holds(RVLockRank::kScheduledList)) << "released with the operation";
}

TEST_F(CScheduledReservationListTest, ControlCharactersOfTheServerAreEscapedInTheLog) {
  CScheduledReservationList list(&link_);
  ServerLists({{.id = 1, .logon_id = "eve\x1b[2Jx"}});
  list.UpdateScheduledReservations();
  // The raw escape byte from the server's logon id must not reach the log, whatever form the
  // escaped text takes.
  EXPECT_FALSE(log_.Contains("\x1b"));
}

}  // namespace

namespace {

// Ids, in list order, of a saved file.
std::string SavedIds() {
  // Ids are joined with commas in file order, the same form IdsOf returns.
  std::string ids;
  for (const SavedItem& item : SavedItems()) {
    ids += (ids.empty() ? "" : ",") + std::to_string(item.id);
  }
  return ids;
}

}  // namespace

TEST_F(CScheduledReservationListTest, AnUpdateOfManyRowsSavesOnceInStartOrder) {
  // 300 held, arriving latest first; the next update drops every third and
  // adds 300 more in a shuffled order, starts shared by pairs.
  auto at = [](int second) { return Today(11, second / 60, second % 60); };
  CScheduledReservationList list(&link_);
  std::vector<ServerRow> held;
  // Ids 300 down to 1 come latest first, so the list has to reverse them.
  for (int i = 300; i >= 1; --i) {
    held.push_back({.id = i, .start = at(i)});
  }
  ServerLists(held);
  list.UpdateScheduledReservations();

  std::vector<ServerRow> rows;
  // Dropping 3, 6, ..., 300 removes 100 ids.
  for (int i = 3; i <= 300; i += 3) {
    rows.push_back({.action = 2, .id = i});
  }
  for (int k = 0; k < 300; ++k) {
    // 7 and 300 share no factor, so k*7 mod 300 meets each of 0..299 once. Halving the offset
    // gives 1000 and 1001 the same start, 1002 and 1003 the next, and so on.
    const int i = 1000 + (k * 7) % 300;  // every id of 1000..1299 once
    rows.push_back({.id = i, .start = at((i - 1000) / 2)});
  }
  ServerLists(rows);
  ravelo_test::FaultFileSystem files;
  list.UpdateScheduledReservations();
  const std::vector<std::string> ops = files.ops();
  // Removing 100 rows and adding 300 still costs a single save.
  EXPECT_EQ(1, std::count(ops.begin(), ops.end(), "rename"));

  // Expected: by start, the held item before a new one of the same start,
  // new ones of one start in the order their rows came.
  struct Expected {
    int second;
    // Held items get order 0, which puts them ahead of any new item with the same second. New
    // items follow in row order, k+1.
    int order;  // 0 held; else the row's place
    int id;
  };
  std::vector<Expected> expected;
  for (int i = 1; i <= 300; ++i) {
    if (i % 3 != 0) {
      // The 200 held items that survive keep their own second, 1 to 300.
      expected.push_back({i, 0, i});
    }
  }
  for (int k = 0; k < 300; ++k) {
    const int i = 1000 + (k * 7) % 300;
    expected.push_back({(i - 1000) / 2, k + 1, i});
  }
  // Sorting by second and then by order gives the list order the update must produce.
  std::stable_sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
    return a.second != b.second ? a.second < b.second : a.order < b.order;
  });
  std::string ids;
  for (const Expected& item : expected) {
    ids += (ids.empty() ? "" : ",") + std::to_string(item.id);
  }
  EXPECT_EQ(ids, SavedIds());
  // One removal line for each dropped id.
  EXPECT_EQ(100u, log_.Count("Reservation Removed"));
}

// Rows of one table that meet on the same id, read in the table's order.
TEST_F(CScheduledReservationListTest, RowsOfOneTableOnTheSameIdActInOrder) {
  struct Case {
    const char* name;
    std::vector<ServerRow> rows;
    const char* ids;  // in list order, after the update
    size_t added;     // "Reservation Added" lines
    size_t removed;   // "Reservation Removed" lines
  };
  // The list holds 5 (12:00) and 6 (13:00) before each table.
  const std::vector<Case> cases = {
      {"added then dropped", {{.id = 7}, {.action = 2, .id = 7}}, "5,6", 1, 1},
      {"dropped then added anew",
       {{.action = 2, .id = 5}, {.id = 5, .start = Today(15, 0)}},
       "6,5",
       1,
       1},
      {"dropped twice", {{.action = 2, .id = 6}, {.action = 2, .id = 6}}, "5", 0, 1},
      {"listed twice", {{.id = 8, .start = Today(11, 0)}, {.id = 8}}, "8,5,6", 1, 0},
      {"held and listed with another start", {{.id = 6, .start = Today(8, 0)}}, "5,6", 0, 0},
  };
  for (const Case& c : cases) {
    config_test::RemoveCacheFolders();
    config_test::MakeCacheFolder();
    CScheduledReservationList list(&link_);
    ServerLists({{.id = 5, .start = Today(12, 0)}, {.id = 6, .start = Today(13, 0)}});
    list.UpdateScheduledReservations();
    // These counts are taken before the table, so the checks see only the lines it caused. The "
    // #> " prefix keeps "Old Reservation Removed" lines out of the removal count.
    const size_t added = log_.Count("Reservation Added");
    const size_t removed = log_.Count(" #> Reservation Removed");
    ServerLists(c.rows);
    list.UpdateScheduledReservations();
    EXPECT_EQ(c.ids, SavedIds()) << c.name;
    EXPECT_EQ(c.added, log_.Count("Reservation Added") - added) << c.name;
    EXPECT_EQ(c.removed, log_.Count(" #> Reservation Removed") - removed) << c.name;
  }
}

TEST_F(CScheduledReservationListTest, MarkingSavesOnceWhenItFindsTheIdAndNeverOtherwise) {
  CScheduledReservationList list(&link_);
  ServerLists({{.id = 5, .start = Today(12, 0)}, {.id = 6, .start = Today(13, 0)}});
  list.UpdateScheduledReservations();
  ravelo_test::FaultFileSystem files;
  list.MarkAsDeleted(99);
  // An id that is not held leads to no file system call at all.
  EXPECT_TRUE(files.calls().empty());
  list.MarkAsDeleted(6);
  const std::vector<std::string> ops = files.ops();
  // Finding the id costs exactly one save.
  EXPECT_EQ(1, std::count(ops.begin(), ops.end(), "rename"));
  const std::vector<SavedItem> saved = {{5, false, "12:00", "patron1"},
                                        {6, true, "13:00", "patron1"}};
  EXPECT_EQ(saved, SavedItems());
}

// The autumn change in Central Europe: 25 October 2026, 03:00 summer time
// becomes 02:00 winter time, so 02:00-03:00 on the wall clock comes twice.
constexpr int64_t kAutumnDayUtcMicros = 1792886400LL * 1000000;  // 00:00 UTC
constexpr int64_t kMinuteMicros = 60LL * 1000000;

int64_t UtcOnAutumnDay(int hour, int minute) {
  // Minutes are counted from the UTC midnight that starts the day, so (1, 40) is 100 minutes after
  // it.
  return kAutumnDayUtcMicros + (hour * 60 + minute) * kMinuteMicros;
}

TEST_F(CScheduledReservationListTest, AReservationUsedInTheRepeatedHourStaysUsed) {
  const reservations_test::Local start{2026, 10, 25, 2, 45};
  const std::vector<ServerRow> listed = {{.id = 108, .start = start, .minutes = 10},
                                         {.id = 109, .start = {2026, 10, 25, 9, 0}}};
  // The case runs once keeping the same list and once rebuilding it from the file inside the
  // repeated hour.
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "with a restart in the repeated hour" : "without a restart");
    // Each pass removes the file, so the second pass does not start from the first pass's marks.
    std::filesystem::remove(reservations_test::ListFile());
    // 02:30 summer time (00:30 UTC): the list learns of 108.
    clock_->SetWallMicros(UtcOnAutumnDay(0, 30));
    auto list = std::make_unique<CScheduledReservationList>(&link_);
    ServerLists(listed);
    list->UpdateScheduledReservations();
    // 02:45 summer time: 108 begins and is used.
    clock_->Advance(15 * kMinuteMicros);
    list->MarkAsDeleted(108);
    // 02:56 summer time: it has ended; the server no longer lists it.
    clock_->Advance(11 * kMinuteMicros);
    ServerLists({listed[1]});
    list->UpdateScheduledReservations();
    if (restart) {
      list = std::make_unique<CScheduledReservationList>(&link_);
    }
    // 02:40 winter time (01:40 UTC): the server's list holds 108 again.
    clock_->Advance(44 * kMinuteMicros);
    // Checks the steps: 30 + 15 + 11 + 44 = 100 minutes after UTC midnight.
    ASSERT_EQ(clock_->WallMicros(), UtcOnAutumnDay(1, 40));
    link_.ClearCalls();
    ServerLists(listed);
    list->UpdateScheduledReservations();
    CReservation first;
    ASSERT_TRUE(list->GetFirstReservation(first));
    // The wall clock once again reads before 108's 02:45 start, yet the deletion mark keeps 108
    // out of both look-ups.
    EXPECT_EQ(first.mReservationId, 109) << "108 was used in the first pass of the hour";
    CReservation next;
    ASSERT_TRUE(list->GetNextReservation(next));
    EXPECT_EQ(next.mReservationId, 109);
    // 108 is also left out of the ids sent to the server.
    EXPECT_EQ(IdsOf(*list), "109");
    // Well after the repeated hour the mark has done its work and goes.
    clock_->Advance(6 * 60 * kMinuteMicros);
    ServerLists({listed[1]});
    list->UpdateScheduledReservations();
    const std::vector<SavedItem> left = {{109, false, "09:00", "patron1"}};
    EXPECT_EQ(left, SavedItems());
  }
}

TEST_F(CScheduledReservationListTest, ADeletionMarkIsKeptByElapsedTimeNotByTheWallClock) {
  CScheduledReservationList list(&link_);
  ServerLists({{.id = 7, .start = Today(10, 30), .minutes = 30}, {.id = 8, .start = Today(18, 0)}});
  list.UpdateScheduledReservations();
  list.MarkAsDeleted(7);
  // The wall clock jumps past the end (the clock was set, or the hour
  // repeats): the server still lists 7, and it stays marked.
  clock_->SetWallMicros(reservations_test::WallMicros(Today(12, 0)));
  ServerLists({{.id = 7, .start = Today(10, 30), .minutes = 30}, {.id = 8, .start = Today(18, 0)}});
  list.UpdateScheduledReservations();
  // No old-item removal happens, and 7 keeps its mark.
  EXPECT_EQ(0u, log_.Count("Old Reservation Removed")) << log_.Text();
  const std::vector<SavedItem> kept = {{7, true, "10:30", "patron1"},
                                       {8, false, "18:00", "patron1"}};
  EXPECT_EQ(kept, SavedItems());
  // Once the end plus the margin has passed as elapsed time, it goes as old,
  // restart or not.
  CScheduledReservationList restarted(&link_);
  // Four hours of elapsed time pass. After that the restarted list removes 7 as old on its next
  // update, even though the server still lists it.
  clock_->Advance((60 + 3 * 60) * kMinuteMicros);
  ServerLists({{.id = 7, .start = Today(10, 30), .minutes = 30}, {.id = 8, .start = Today(18, 0)}});
  restarted.UpdateScheduledReservations();
  EXPECT_EQ(1u, log_.Count("Old Reservation Removed")) << log_.Text();
  const std::vector<SavedItem> left = {{8, false, "18:00", "patron1"}};
  EXPECT_EQ(left, SavedItems());
}
