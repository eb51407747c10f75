#include "client/Sessions/RVStateFolderMove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/CTransactionList.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVSerializableOrderedList.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/time/clock.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Sessions/SessionTestSupport.h"
#include "tests/client/Utilities/fault_file_system.h"
#include "tests/support/test_root.h"

namespace {

using session_test::RequestsOf;
using TransactionFile = RVSerializableOrderedList<CTransaction>;

constexpr char kTakesEverything[] =
    "verb sessionend\n"
    "  status 0\n"
    "verb setpcstate\n"
    "  status 0\n";

CTransaction End(const char* logon_id) {
  return CTransaction(30, false, logon_id, "pw", true, 7, 1, 0, COleDateTime(2026, 1, 5, 8, 0, 0));
}

void SaveList(const CString& path, const std::vector<const char*>& logon_ids) {
  TransactionFile list;
  for (const char* id : logon_ids)
    list.Add(std::make_unique<CTransaction>(End(id)));
  ASSERT_TRUE(RVArchive::SaveToFile(path, list));
}

void SaveCheckpoint(const CString& path, const char* logon_id) {
  CTransaction checkpoint = End(logon_id);
  ASSERT_TRUE(RVArchive::SaveToFile(path, checkpoint));
}

bool Exists(const CString& path) {
  return std::filesystem::exists(path.c_str());
}

std::string Bytes(const CString& path) {
  return ravelo_test::ReadFileUnderRoot(std::string(path.c_str()).substr(platform::Root().size()));
}

CString Old(const char* name) {
  return RVStateFolderMove::OldPath(name);
}
CString New(const char* name) {
  return RVStateFolderMove::NewPath(name);
}

class RVStateFolderMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    session_test::MakeCacheFolder();
    ASSERT_TRUE(link_.started());
  }

  // An older daemon's cache folder: two unsent ends, the checkpoint of a
  // session in progress, its session data and the reservation list.
  void WriteOldLayout() {
    SaveList(Old(CTransactionList::kFileName), {"a", "b"});
    SaveCheckpoint(Old(CSessionHistorian::kCurrentSessionFileName), "c");
    // Any record does for the two files that move whole.
    SaveCheckpoint(Old(CSessionData::kFileName), "session-data");
    SaveCheckpoint(Old(kClientScheduledReservationsFileName), "reservations");
    session_data_ = Bytes(Old(CSessionData::kFileName));
    reservations_ = Bytes(Old(kClientScheduledReservationsFileName));
  }

  // What a started daemon reports from its state: the checkpoint, then a
  // resend pass of the stored ends; the logon ids the server got, sorted.
  std::vector<std::string> Report() {
    link_.server().ClearRequests();
    {
      CSessionHistorian historian(link_.client());
      historian.RecoverCurrentSession(false);
      link_.client()->SetClientState(1);
      historian.SendTransactionToServer();
      historian.WaitForResends();
    }
    std::vector<std::string> ids;
    for (const auto& request : RequestsOf(link_.server(), "sessionend"))
      ids.push_back(request.fields.at(1).text);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  void ExpectNoOldStateFiles() {
    for (const char* name : kStateFileNames)
      EXPECT_FALSE(Exists(Old(name))) << name;
  }

  platform::ScopedManualClock clock_;
  config_test::ServerLink link_{kTakesEverything};
  std::string session_data_;
  std::string reservations_;
};

TEST_F(RVStateFolderMoveTest, AStartMovesTheOldLayoutOnceAndLeavesTheCopiesInTheCacheFolder) {
  WriteOldLayout();
  SaveCheckpoint(Old(kClientPromptsFileName), "prompts");

  const RVStateFolderMove::Outcome outcome = RVStateFolderMove::MoveStateFiles();
  EXPECT_EQ(outcome.moved, 4);
  EXPECT_EQ(outcome.merged, 0);
  EXPECT_EQ(outcome.failed, 0);
  ExpectNoOldStateFiles();
  EXPECT_EQ(Bytes(New(CSessionData::kFileName)), session_data_);
  EXPECT_EQ(Bytes(New(kClientScheduledReservationsFileName)), reservations_);
  // A copy the server sends again stays where it was.
  EXPECT_TRUE(Exists(RVStateFolderMove::OldPath(kClientPromptsFileName)));
  // And the engine finds them where it looks now.
  EXPECT_EQ(RVCachePath(CTransactionList::kFileName).GetPath(), New(CTransactionList::kFileName));

  const RVStateFolderMove::Outcome again = RVStateFolderMove::MoveStateFiles();
  EXPECT_EQ(again.moved + again.merged + again.failed, 0);
  EXPECT_EQ(Report(), (std::vector<std::string>{"a", "b", "c"}));
}

// The process dies after each file-system call of the move in turn: from
// there on nothing reaches the disk. The next start moves what is left, and
// every end reaches the server once.
TEST_F(RVStateFolderMoveTest, AKillAtAnyStepOfTheMoveLosesNothingAndSendsNothingTwice) {
  size_t steps = 0;
  {
    WriteOldLayout();
    ravelo_test::FaultFileSystem watch;
    RVStateFolderMove::MoveStateFiles();
    steps = watch.calls().size();
  }
  ASSERT_GT(steps, 20u);
  for (size_t step = 0; step <= steps; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    session_test::MakeCacheFolder();
    WriteOldLayout();
    {
      ravelo_test::FaultFileSystem dies;
      dies.StopAt(static_cast<int>(step));
      RVStateFolderMove::MoveStateFiles();
    }
    const RVStateFolderMove::Outcome restarted = RVStateFolderMove::MoveStateFiles();
    EXPECT_EQ(restarted.failed, 0);
    ExpectNoOldStateFiles();
    EXPECT_EQ(Bytes(New(CSessionData::kFileName)), session_data_);
    EXPECT_EQ(Bytes(New(kClientScheduledReservationsFileName)), reservations_);
    EXPECT_EQ(Report(), (std::vector<std::string>{"a", "b", "c"}));
  }
}

// Both folders hold a file (a move cut short after its rename, or an older
// daemon run again after a newer one).
TEST_F(RVStateFolderMoveTest, WhenBothHoldAFileEachEndIsKeptOnce) {
  struct Case {
    const char* name;
    std::vector<const char*> old_ends;
    std::vector<const char*> new_ends;
    const char* old_checkpoint;  // null: none
    const char* new_checkpoint;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"the same list", {"a", "b"}, {"a", "b"}, nullptr, nullptr, {"a", "b"}},
      {"lists that share one end", {"a", "b"}, {"b", "d"}, nullptr, nullptr, {"a", "b", "d"}},
      {"the same checkpoint", {}, {}, "c", "c", {"c"}},
      {"two sessions' checkpoints", {"a"}, {}, "c", "e", {"a", "c", "e"}},
      {"an old checkpoint whose end the list holds", {}, {"c"}, "c", "e", {"c", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();
    if (!c.old_ends.empty())
      SaveList(Old(CTransactionList::kFileName), c.old_ends);
    if (!c.new_ends.empty())
      SaveList(New(CTransactionList::kFileName), c.new_ends);
    if (c.old_checkpoint)
      SaveCheckpoint(Old(CSessionHistorian::kCurrentSessionFileName), c.old_checkpoint);
    if (c.new_checkpoint)
      SaveCheckpoint(New(CSessionHistorian::kCurrentSessionFileName), c.new_checkpoint);

    const RVStateFolderMove::Outcome outcome = RVStateFolderMove::MoveStateFiles();
    EXPECT_EQ(outcome.failed, 0);
    ExpectNoOldStateFiles();
    EXPECT_EQ(Report(), c.reported);
  }
}

// The old file cannot be removed: the engine runs on the state folder
// meanwhile and sends what it holds; a later start, which can remove it,
// sends the rest. Each end once.
TEST_F(RVStateFolderMoveTest, AnOldFileThatCannotBeRemovedIsTakenLaterWithoutDoubling) {
  struct Case {
    const char* name;
    bool new_list;        // the state folder already holds {"b", "d"}
    bool new_checkpoint;  // the state folder already holds the checkpoint "c"
  };
  const Case cases[] = {
      {"a plain move", false, false},
      {"a merge of the lists", true, false},
      {"a checkpoint in both", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();
    SaveList(Old(CTransactionList::kFileName), {"a", "b"});
    SaveCheckpoint(Old(CSessionHistorian::kCurrentSessionFileName), "c");
    if (c.new_list)
      SaveList(New(CTransactionList::kFileName), {"b", "d"});
    if (c.new_checkpoint)
      SaveCheckpoint(New(CSessionHistorian::kCurrentSessionFileName), "c");
    {
      ravelo_test::FaultFileSystem refuses;
      refuses.FailAt("unlink", 1, EACCES);
      const RVStateFolderMove::Outcome outcome = RVStateFolderMove::MoveStateFiles();
      EXPECT_EQ(outcome.failed, 1);
    }
    EXPECT_TRUE(Exists(Old(CTransactionList::kFileName)));
    std::vector<std::string> meanwhile = Report();
    const RVStateFolderMove::Outcome later = RVStateFolderMove::MoveStateFiles();
    EXPECT_EQ(later.failed, 0);
    ExpectNoOldStateFiles();
    std::vector<std::string> all = Report();
    all.insert(all.end(), meanwhile.begin(), meanwhile.end());
    std::sort(all.begin(), all.end());
    std::vector<std::string> expected{"a", "b", "c"};
    if (c.new_list)
      expected = {"a", "b", "c", "d"};
    EXPECT_EQ(all, expected);
  }
}

TEST_F(RVStateFolderMoveTest, AnOldFileThatCannotBeReadStaysAndNothingOfItIsTaken) {
  ravelo_test::WriteFileUnderRoot(
      std::string(Old(CTransactionList::kFileName).c_str()).substr(platform::Root().size()),
      "torn");
  const RVStateFolderMove::Outcome outcome = RVStateFolderMove::MoveStateFiles();
  EXPECT_EQ(outcome.failed, 1);
  EXPECT_TRUE(Exists(Old(CTransactionList::kFileName)));
  EXPECT_FALSE(Exists(New(CTransactionList::kFileName)));
}

// What "systemctl clean --what=cache" does between a stop and a start: the
// cache folder emptied. An end the server did not take is still sent.
TEST_F(RVStateFolderMoveTest, AnEmptiedCacheFolderLosesNoEnd) {
  link_.UseScenario("verb sessionend\n  close\n");
  {
    CSessionHistorian historian(link_.client());
    historian.AddTransaction("a", "pw", true, COleDateTime(2026, 1, 5, 8, 0, 0), 30, 1, 0, 7,
                             false);
    ASSERT_EQ(historian.GetTransactions().GetCount(), 1);
  }
  std::filesystem::remove_all(platform::ResolvePath(kDefaultCacheFolder));
  std::filesystem::create_directories(platform::ResolvePath(kDefaultCacheFolder));
  link_.UseScenario(kTakesEverything);
  RVStateFolderMove::MoveStateFiles();
  EXPECT_EQ(Report(), std::vector<std::string>{"a"});
}

// The administrator's folder holds every file: nothing moves.
TEST_F(RVStateFolderMoveTest, WithTheFolderSetNothingMoves) {
  const std::string folder = platform::ResolvePath("/srv/rv");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(platform::Preferences::SetString(kCacheDirectoryDomain, kCacheDirectoryPreference,
                                               "/srv/rv"));
  SaveList(Old(CTransactionList::kFileName), {"a"});
  const RVStateFolderMove::Outcome outcome = RVStateFolderMove::MoveStateFiles();
  EXPECT_EQ(outcome.moved + outcome.merged + outcome.failed, 0);
  EXPECT_TRUE(Exists(Old(CTransactionList::kFileName)));
  EXPECT_EQ(RVCachePath(CTransactionList::kFileName).GetPath(),
            CString::FromUtf8(folder + "/com.halvex.ravelo.RVClientTransactions.bin"));
  ASSERT_TRUE(platform::Preferences::Remove(kCacheDirectoryDomain, kCacheDirectoryPreference));
}

}  // namespace
