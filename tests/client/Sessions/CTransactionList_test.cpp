/*
 * Tests CTransaction's file record and CTransactionList's persistence. The list loads its cache
 * file when constructed and saves it when the list changes, so a second list built later shows
 * exactly what reached the file. The tests check that a loaded list is ordered by creation time,
 * with ties kept in arrival order, and that a damaged tail is dropped. They also cover removal,
 * and a resend batch that takes transactions out of memory at once but out of the file only at
 * SaveTaken. A manual clock stamps creation times, so moving it orders the transactions.
 */
#include "client/Sessions/CTransactionList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/Sessions/CTransaction.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "platform/base/path_root.h"
#include "platform/time/clock.h"
#include "tests/client/Sessions/SessionTestSupport.h"

namespace {

using session_test::CacheFileExists;
using session_test::MakeCacheFolder;
using session_test::WriteRecord;

// Only the logon id and duration vary. The creation time is stamped from the clock, so moving the
// clock between calls orders the results.
CTransaction Made(const char* logonId, int32_t minutes) {
  return CTransaction(minutes, false, logonId, "pw", true, 7, 1, 0,
                      COleDateTime(2026, 1, 5, 8, 0, 0));
}

std::vector<std::string> LogonIds(CTransactionList& list) {
  std::vector<std::string> ids;
  for (const CTransaction& t : list.GetTransactions()) {
    ids.push_back(t.mLogonId.c_str());
  }
  return ids;
}

class CTransactionListTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeCacheFolder(); }

  platform::ScopedManualClock clock_;
};

TEST_F(CTransactionListTest, EveryFieldSurvivesTheFile) {
  CTransaction stored(42, true, "patron1", "s3cret", false, 1234, 4, 3,
                      COleDateTime(2026, 1, 5, 8, 30, 15));
  {
    CTransactionList list;
    list.AddTransaction(stored);
  }
  CTransactionList reloaded;
  CTransaction loaded;
  ASSERT_TRUE(reloaded.GetFirstTransaction(loaded));
  EXPECT_EQ(loaded.mDuration, 42u);
  EXPECT_TRUE(loaded.mCreated == stored.mCreated);
  EXPECT_TRUE(loaded.mExpress);
  EXPECT_STREQ(loaded.mLogonId.c_str(), "patron1");
  EXPECT_STREQ(loaded.mPassword.c_str(), "s3cret");
  EXPECT_FALSE(loaded.mServerAuthenticated);
  EXPECT_EQ(loaded.mReservationId, 1234);
  EXPECT_EQ(loaded.mReservationType, 4);
  EXPECT_EQ(loaded.mEndType, 3);
  EXPECT_TRUE(loaded.mStartTime == COleDateTime(2026, 1, 5, 8, 30, 15));
}

TEST_F(CTransactionListTest, ARecordIsTheTenItemsInTheirOrder) {
  CTransaction t(5, true, "u", "p", true, 9, 2, 1, COleDateTime(2026, 1, 5, 7, 0, 0));
  RVMemoryFile archive;
  t.Serialize(archive, true);
  RVMemoryFile reader;
  reader.SetBuffer(archive.GetBuffer());
  int32_t duration = 0, reservationId = 0, type = 0, endType = 0;
  COleDateTime created, start;
  bool express = false, serverAuthenticated = false;
  CString logonId, password;
  reader.ReadInt32(duration);
  reader.ReadDateTime(created);
  reader.ReadBool(express);
  reader.ReadString(logonId);
  reader.ReadString(password);
  reader.ReadBool(serverAuthenticated);
  reader.ReadInt32(reservationId);
  reader.ReadInt32(type);
  reader.ReadInt32(endType);
  reader.ReadDateTime(start);
  EXPECT_EQ(duration, 5);
  // The creation time was stamped from the manual clock, which has not moved since.
  EXPECT_TRUE(created == COleDateTime::GetCurrentTime());
  EXPECT_EQ(std::string(logonId.c_str()) + "/" + password.c_str(), "u/p");
  EXPECT_EQ(reservationId, 9);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(endType, 1);
  EXPECT_TRUE(start == COleDateTime(2026, 1, 5, 7, 0, 0));
}

TEST_F(CTransactionListTest, AFileInAnyOrderLoadsOldestFirst) {
  const CTransaction a = Made("a", 1);
  clock_->AdvanceSeconds(60);
  const CTransaction b = Made("b", 2);
  clock_->AdvanceSeconds(60);
  const CTransaction c = Made("c", 3);
  WriteRecord(CTransactionList::kFileName, [&](RVMemoryFile& archive) {
    // The count comes first, then the records in the order b, c, a; loading sorts them by creation
    // time.
    archive.WriteInt32(3);
    for (const CTransaction* t : {&b, &c, &a}) {
      const_cast<CTransaction*>(t)->Serialize(archive, true);
    }
  });
  CTransactionList list;
  EXPECT_EQ(LogonIds(list), (std::vector<std::string>{"a", "b", "c"}));
  CTransaction newest;
  ASSERT_TRUE(list.GetFirstTransaction(newest));
  // Here the first transaction handed out is the newest, c.
  EXPECT_STREQ(newest.mLogonId.c_str(), "c");
}

TEST_F(CTransactionListTest, AFileDamagedAfterItsSecondRecordKeepsTheFirstTwo) {
  CTransaction a = Made("a", 1);
  clock_->AdvanceSeconds(1);
  CTransaction b = Made("b", 2);
  WriteRecord(CTransactionList::kFileName, [&](RVMemoryFile& archive) {
    archive.WriteInt32(3);
    a.Serialize(archive, true);
    b.Serialize(archive, true);
    // The header promises three records, but only a and b are whole; the broken third is dropped
    // and the two before it are kept.
    archive.WriteInt32(1);  // the third record breaks off after one item
  });
  CTransactionList list;
  EXPECT_EQ(LogonIds(list), (std::vector<std::string>{"a", "b"}));
}

TEST_F(CTransactionListTest, EqualCreationTimesKeepTheirOrderOfArrival) {
  CTransactionList list;
  list.AddTransaction(Made("first", 1));
  list.AddTransaction(Made("second", 1));
  // Moving the clock back 30 seconds makes "older" the earliest; the two with equal times keep the
  // order they were added in, both in memory and after a reload.
  clock_->SetWallMicros(clock_->WallMicros() - 30 * 1000000LL);
  list.AddTransaction(Made("older", 1));
  EXPECT_EQ(LogonIds(list), (std::vector<std::string>{"older", "first", "second"}));
  CTransactionList reloaded;
  EXPECT_EQ(LogonIds(reloaded), LogonIds(list));
}

TEST_F(CTransactionListTest, RemoveTakesTheOneCreatedThenAndSaves) {
  CTransactionList list;
  const CTransaction a = Made("a", 1);
  list.AddTransaction(a);
  clock_->AdvanceSeconds(5);
  list.AddTransaction(Made("b", 1));
  // A is found by its creation time, which is 5 seconds earlier than b's, and the file is saved
  // without it.
  EXPECT_TRUE(list.RemoveTransaction(a));
  EXPECT_EQ(LogonIds(list), (std::vector<std::string>{"b"}));
  CTransactionList reloaded;
  EXPECT_EQ(LogonIds(reloaded), (std::vector<std::string>{"b"}));
}

TEST_F(CTransactionListTest, RemoveRefusesAnEmptyListAndAnUnknownTransaction) {
  session_test::LogCapture log;
  CTransactionList list;
  // On an empty list, RemoveTransaction fails and logs that the list is empty.
  EXPECT_FALSE(list.RemoveTransaction(Made("x", 1)));
  EXPECT_TRUE(log.Contains("CTransactionList::RemoveTransaction - List empty"));

  list.AddTransaction(Made("kept", 1));
  clock_->AdvanceSeconds(1);
  // An unknown transaction is refused and logged, and neither the list nor its file changes.
  EXPECT_FALSE(list.RemoveTransaction(Made("stranger", 1)));
  EXPECT_TRUE(log.Contains("CTransactionList::RemoveTransaction - Unknown transaction"));
  EXPECT_EQ(LogonIds(list), (std::vector<std::string>{"kept"}));
  CTransactionList reloaded;
  EXPECT_EQ(LogonIds(reloaded), (std::vector<std::string>{"kept"}));
}

TEST_F(CTransactionListTest, NoFileIsAnEmptyList) {
  ASSERT_FALSE(CacheFileExists(CTransactionList::kFileName));
  CTransactionList list;
  CTransaction none;
  EXPECT_FALSE(list.GetFirstTransaction(none));
  EXPECT_EQ(list.GetCount(), 0);
}

// A resend pass's batch: what is taken leaves the list at once but the file
// only at SaveTaken; a transaction added meanwhile saves the whole list, the
// taken ones' absence with it; the "not sent yet" mark never reaches the
// file; an unknown one is refused.
TEST_F(CTransactionListTest, TakenTransactionsLeaveTheFileAtTheBatchsSave) {
  CTransactionList list;
  CTransaction a = Made("a", 1);
  CTransaction b = Made("b", 2);
  b.mNotSentYet = true;
  list.AddTransaction(a);
  list.AddTransaction(b);

  ASSERT_TRUE(list.TakeSent(a));
  EXPECT_EQ(LogonIds(list), std::vector<std::string>{"b"});
  // A list built now from the file still has both, since a taken transaction leaves the file only
  // at SaveTaken.
  EXPECT_EQ(LogonIds(*std::make_unique<CTransactionList>()), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(list.TakeSent(a));  // no longer there
  EXPECT_FALSE(list.TakeSent(Made("c", 3)));

  list.SaveTaken();
  {
    CTransactionList reloaded;
    EXPECT_EQ(LogonIds(reloaded), std::vector<std::string>{"b"});
    // The not-sent-yet mark is never written, so b reloads without it while the list in memory
    // keeps it until MarkTried.
    EXPECT_FALSE(reloaded.GetTransactions().at(0).mNotSentYet);
  }
  EXPECT_TRUE(list.GetTransactions().at(0).mNotSentYet);
  list.MarkTried(b);
  EXPECT_FALSE(list.GetTransactions().at(0).mNotSentYet);

  ASSERT_TRUE(list.TakeSent(b));
  // Adding saves the whole list, so b, taken but not yet saved, is gone from the file as well.
  list.AddTransaction(Made("d", 4));  // saves the whole list, b's absence too
  EXPECT_EQ(LogonIds(*std::make_unique<CTransactionList>()), std::vector<std::string>{"d"});
}

}  // namespace
