/*
 * Checks CReservation's defaults, Clear, the named-field constructor, copies, its type tests and
 * its archive format, including what a read that runs out of data leaves behind and how much
 * memory loaded lists hold. Differences compares member by member, so a failure names the members
 * that disagree, and Filled moves every member off its default so that a member that is lost or
 * swapped shows up. Serialize(file, true) writes and Serialize(file, false) reads. A round trip
 * writes into one RVMemoryFile and reads from a second one given the first one's buffer. The
 * fixture's manual clock fixes the "current time" that a default start time takes, and moves it
 * only when a test advances it.
 */
#include "client/ReservationRecord/CReservation.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/HXException.h"
#include "platform/time/clock.h"
#include "tests/support/counted_new.h"

namespace {

// The names of the members in which |a| and |b| differ, in declaration
// order.
std::vector<std::string> Differences(const CReservation& a, const CReservation& b) {
  // The members are listed in the archive's order and compared with ==. A member added to
  // CReservation that gets no line here is invisible to every test that relies on this helper.
  std::vector<std::string> names;
#define COMPARE(member)          \
  if (!(a.member == b.member)) { \
    names.push_back(#member);    \
  }
  COMPARE(mAlias)
  COMPARE(mStandAlone)
  COMPARE(mServerAuthenticated)
  COMPARE(mDuration)
  COMPARE(mFirstName)
  COMPARE(mExpress)
  COMPARE(mRecovered)
  COMPARE(mLastName)
  COMPARE(mMaxDuration)
  COMPARE(mNetworkLogonId)
  COMPARE(mNetworkPassword)
  COMPARE(mPriority)
  COMPARE(mLogonId)
  COMPARE(mPassword)
  COMPARE(mTypedLogonId)
  COMPARE(mQuota)
  COMPARE(mSessionsLeft)
  COMPARE(mReservationId)
  COMPARE(mSemiReservedHold)
  COMPARE(mStartTime)
  COMPARE(mStartupFile)
  COMPARE(mType)
  COMPARE(mActiveSessionText)
  COMPARE(mHasActiveSession)
  COMPARE(mUserInfoText)
  COMPARE(mGroupPermission)
  COMPARE(mQueuedReservationSeconds)
  COMPARE(mTypePermission)
  COMPARE(mDescription)
  COMPARE(mOwner)
  COMPARE(mBlockPassword)
  COMPARE(mUseGuestAccount)
  COMPARE(mGuestId)
  COMPARE(mGuestPassword)
  COMPARE(mQueueReplyValue)
  COMPARE(mQueueReplyFlag)
#undef COMPARE
  return names;
}

// Every member away from its default, each value distinct.
CReservation Filled() {
  CReservation r;
  r.mAlias = "alias";
  r.mStandAlone = false;
  r.mServerAuthenticated = true;
  r.mDuration = 3600;
  // The text is split into two literals because a hex escape takes every hex digit that follows
  // it, so written as one literal the trailing "a" would join the escape.
  r.mFirstName =
      "Ana Mar\xED"
      "a";
  r.mExpress = true;
  r.mRecovered = true;
  r.mLastName = "L\xF3pez";
  r.mMaxDuration = 5400;
  r.mNetworkLogonId = "netid";
  r.mNetworkPassword = "netpw";
  r.mPriority = true;
  r.mLogonId = "logon";
  r.mPassword = "secret";
  r.mTypedLogonId = " Logon ";
  r.mQuota = 7200;
  // mSessionsLeft and mStandAlone default to true (see the defaults test), so false is the value
  // that differs from the default here.
  r.mSessionsLeft = false;
  r.mReservationId = 4711;
  r.mSemiReservedHold = true;
  // A fixed date-time rather than the clock's, so that it differs from the start time any default
  // made during the test takes.
  r.mStartTime = COleDateTime(46027.5);
  r.mStartupFile = "/Applications/Start";
  r.mType = CReservation::kBlockReservation;
  r.mActiveSessionText = "PC-7: since 10:00";
  r.mHasActiveSession = true;
  r.mUserInfoText = "info";
  r.mGroupPermission = true;
  r.mQueuedReservationSeconds = 900;
  r.mTypePermission = true;
  r.mDescription = "Class";
  r.mOwner = "Librarian";
  r.mBlockPassword = "blockpw";
  r.mUseGuestAccount = true;
  r.mGuestId = "guest";
  r.mGuestPassword = "guestpw";
  r.mQueueReplyValue = -5;
  r.mQueueReplyFlag = true;
  return r;
}

// The clock stays put between a construction and a later GetCurrentTime check, so the start time
// of a default can be compared exactly.
class CReservationTest : public ::testing::Test {
 protected:
  platform::ScopedManualClock clock_;
};

TEST_F(CReservationTest, ADefaultReservationHoldsNobody) {
  const CReservation r;
  EXPECT_EQ(r.mType, CReservation::kNoReservation);
  EXPECT_EQ(r.mQuota, -1);
  EXPECT_TRUE(r.mStandAlone);
  EXPECT_TRUE(r.mSessionsLeft);
  for (bool flag : {r.mServerAuthenticated, r.mExpress, r.mRecovered, r.mPriority,
                    r.mSemiReservedHold, r.mHasActiveSession, r.mGroupPermission, r.mTypePermission,
                    r.mUseGuestAccount, r.mQueueReplyFlag})
    EXPECT_FALSE(flag);
  for (int32_t number : {r.mDuration, r.mMaxDuration, r.mReservationId, r.mQueuedReservationSeconds,
                         r.mQueueReplyValue})
    EXPECT_EQ(number, 0);
  for (const CString* text :
       {&r.mAlias, &r.mFirstName, &r.mLastName, &r.mNetworkLogonId, &r.mNetworkPassword,
        &r.mLogonId, &r.mPassword, &r.mTypedLogonId, &r.mStartupFile, &r.mActiveSessionText,
        &r.mUserInfoText, &r.mDescription, &r.mOwner, &r.mBlockPassword, &r.mGuestId,
        &r.mGuestPassword})
    EXPECT_TRUE(text->IsEmpty());
  // An exact match only holds because the manual clock has not moved since the constructor read
  // it.
  EXPECT_EQ(r.mStartTime, COleDateTime::GetCurrentTime());
}

// Once the clock moves by a second, the start time is the only member that tells two defaults
// apart, which shows that the constructor reads the clock.
TEST_F(CReservationTest, DefaultsMadeASecondApartDifferOnlyInTheStartTime) {
  const CReservation first;
  clock_->AdvanceSeconds(1);
  const CReservation second;
  EXPECT_EQ(Differences(first, second), std::vector<std::string>{"mStartTime"});
  EXPECT_EQ(second.mStartTime, COleDateTime::GetCurrentTime());
}

// Clear resets every member, and the start time becomes the time of the Clear call, 30 seconds
// after Filled, not the time the object was made.
TEST_F(CReservationTest, ClearGivesTheDefaultsWithTheTimeOfTheCall) {
  CReservation r = Filled();
  clock_->AdvanceSeconds(30);
  r.Clear();
  const CReservation fresh;
  EXPECT_TRUE(Differences(r, fresh).empty());
  EXPECT_EQ(r.mStartTime, COleDateTime::GetCurrentTime());
}

// Only mLogonId and mGuestId lose their surrounding whitespace; tab and newline count as
// whitespace too, so " \tpatron7\n" becomes "patron7". The other texts are kept as given, blanks
// included.
TEST_F(CReservationTest, TheNamedFieldConstructorTrimsOnlyTheLogonIdAndTheGuestId) {
  const COleDateTime start(2026, 1, 5, 14, 30, 0);
  const CReservation r({.mAlias = " Al ",
                        .mDuration = 1800,
                        .mFirstName = "Ann",
                        .mExpress = true,
                        .mLastName = "Lee",
                        .mPriority = true,
                        .mLogonId = " \tpatron7\n",
                        .mReservationId = 12,
                        .mStartTime = start,
                        .mType = CReservation::kScheduledReservation,
                        .mDescription = " Desc ",
                        .mOwner = " Own ",
                        .mBlockPassword = " bpw ",
                        .mUseGuestAccount = true,
                        .mGuestId = "  guest 1  ",
                        .mGuestPassword = " gpw ",
                        .mQueueReplyValue = 3,
                        .mQueueReplyFlag = true});
  EXPECT_EQ(r.mLogonId, "patron7");
  EXPECT_EQ(r.mGuestId, "guest 1");
  EXPECT_EQ(r.mAlias, " Al ");
  EXPECT_EQ(r.mDescription, " Desc ");
  EXPECT_EQ(r.mOwner, " Own ");
  EXPECT_EQ(r.mBlockPassword, " bpw ");
  EXPECT_EQ(r.mGuestPassword, " gpw ");

  // The named values land in their members; everything else is default.
  CReservation expected;
  expected.mReservationId = 12;
  expected.mType = CReservation::kScheduledReservation;
  expected.mLogonId = "patron7";
  expected.mAlias = " Al ";
  expected.mFirstName = "Ann";
  expected.mLastName = "Lee";
  expected.mStartTime = start;
  expected.mDuration = 1800;
  expected.mPriority = true;
  expected.mExpress = true;
  expected.mDescription = " Desc ";
  expected.mOwner = " Own ";
  expected.mBlockPassword = " bpw ";
  expected.mUseGuestAccount = true;
  expected.mGuestId = "guest 1";
  expected.mGuestPassword = " gpw ";
  expected.mQueueReplyValue = 3;
  expected.mQueueReplyFlag = true;
  EXPECT_TRUE(Differences(r, expected).empty());
  // The getters return the members as stored, with no trimming of their own.
  EXPECT_EQ(r.GetDescription(), " Desc ");
  EXPECT_EQ(r.GetOwner(), " Own ");
  EXPECT_EQ(r.GetBlockPassword(), " bpw ");
  EXPECT_EQ(r.GetGuestId(), "guest 1");
  EXPECT_EQ(r.GetGuestPassword(), " gpw ");
  EXPECT_TRUE(r.GetUseGuestAccount());
}

// With no start time named, the start is the clock's time when the object is made, 90 seconds
// after the fixture began. mTypedLogonId keeps its blanks even though mLogonId is trimmed.
TEST_F(CReservationTest, MembersNotNamedKeepTheirDefaultsAndTheStartIsTheTimeOfMaking) {
  clock_->AdvanceSeconds(90);
  // Texts other than the two ids keep their blanks, the typed logon id too.
  const CReservation r({.mPassword = " pw ", .mTypedLogonId = " Patron7 ", .mQuota = 600});
  CReservation expected;
  expected.mPassword = " pw ";
  expected.mTypedLogonId = " Patron7 ";
  expected.mQuota = 600;
  EXPECT_TRUE(Differences(r, expected).empty())
      << ::testing::PrintToString(Differences(r, expected));
  EXPECT_EQ(r.mStartTime, COleDateTime::GetCurrentTime());
}

// 336 bytes are the 16 empty texts at 8 bytes each (128), 12 bools at 9 (108), 7 integers at 12
// (84) and the 16-byte date-time. Reading into a Filled object shows that each member is
// overwritten, start time included, even though the clock has moved 60 seconds since it was
// stored.
TEST_F(CReservationTest, ADefaultReservationTakes336BytesAndLoadsBackEqual) {
  CReservation stored;
  RVMemoryFile out;
  stored.Serialize(out, true);
  EXPECT_EQ(out.GetBuffer().GetSize(), 336u);

  clock_->AdvanceSeconds(60);
  CReservation loaded = Filled();
  RVMemoryFile in;
  in.SetBuffer(out.GetBuffer());
  loaded.Serialize(in, false);
  EXPECT_TRUE(Differences(loaded, stored).empty());
  // Reading consumes exactly the bytes that were written, no more.
  EXPECT_EQ(in.GetPosition(), 336u);
}

// Non-ASCII bytes, a negative integer and non-default flags all survive the trip.
TEST_F(CReservationTest, AFilledReservationLoadsBackEqual) {
  CReservation stored = Filled();
  RVMemoryFile out;
  stored.Serialize(out, true);
  CReservation loaded;
  RVMemoryFile in;
  in.SetBuffer(out.GetBuffer());
  loaded.Serialize(in, false);
  EXPECT_TRUE(Differences(loaded, stored).empty())
      << ::testing::PrintToString(Differences(loaded, stored));
}

// Raw reads check each item's kind and position. A reservation whose reader and writer agree would
// still pass a round trip even with two members swapped on both sides.
TEST_F(CReservationTest, TheArchiveHoldsTheMembersInTheirOrderWithTheirTypes) {
  const CReservation r = Filled();
  RVMemoryFile out;
  const_cast<CReservation&>(r).Serialize(out, true);
  RVMemoryFile in;
  in.SetBuffer(out.GetBuffer());

  // Read back item by item in the documented order: a swapped pair of
  // members would show here even though a round trip hides it.
  auto text = [&](const CString& expected, const char* name) {
    CString value;
    in.ReadString(value);
    EXPECT_EQ(value, expected) << name;
  };
  auto flag = [&](bool expected, const char* name) {
    // Each read target starts out different from the expected value, so a read that leaves it
    // untouched fails.
    bool value = !expected;
    in.ReadBool(value);
    EXPECT_EQ(value, expected) << name;
  };
  auto number = [&](int32_t expected, const char* name) {
    int32_t value = 0;
    in.ReadInt32(value);
    EXPECT_EQ(value, expected) << name;
  };
  text(r.mAlias, "alias");
  flag(r.mStandAlone, "stand-alone");
  flag(r.mServerAuthenticated, "server authenticated");
  number(r.mDuration, "duration");
  text(r.mFirstName, "first name");
  flag(r.mExpress, "express");
  flag(r.mRecovered, "recovered");
  text(r.mLastName, "last name");
  number(r.mMaxDuration, "max duration");
  text(r.mNetworkLogonId, "network logon id");
  text(r.mNetworkPassword, "network password");
  flag(r.mPriority, "priority");
  text(r.mLogonId, "logon id");
  text(r.mPassword, "password");
  text(r.mTypedLogonId, "typed logon id");
  number(r.mQuota, "quota");
  flag(r.mSessionsLeft, "sessions left");
  number(r.mReservationId, "reservation id");
  flag(r.mSemiReservedHold, "semi-reserved hold");
  COleDateTime start;
  in.ReadDateTime(start);
  // The date-time is read as its raw double and compared with the value Filled put in.
  EXPECT_EQ(static_cast<double>(start), 46027.5);
  text(r.mStartupFile, "startup file");
  number(r.mType, "type");
  text(r.mActiveSessionText, "active session text");
  flag(r.mHasActiveSession, "has active session");
  text(r.mUserInfoText, "user info text");
  flag(r.mGroupPermission, "group permission");
  number(r.mQueuedReservationSeconds, "queued reservation seconds");
  flag(r.mTypePermission, "type permission");
  text(r.mDescription, "description");
  text(r.mOwner, "owner");
  text(r.mBlockPassword, "block password");
  flag(r.mUseGuestAccount, "use guest account");
  text(r.mGuestId, "guest id");
  text(r.mGuestPassword, "guest password");
  number(r.mQueueReplyValue, "queue reply value");
  flag(r.mQueueReplyFlag, "queue reply flag");
  // No bytes follow the last member.
  EXPECT_EQ(in.GetPosition(), out.GetBuffer().GetSize());
}

// The cut ends just after the twentieth item, the start time. The twenty-first item, the startup
// file, cannot be read, so the read throws and stops there.
TEST_F(CReservationTest, AnArchiveEndingAfterTheStartTimeLoadsTheFirstTwentyMembers) {
  const CReservation stored = Filled();
  RVMemoryFile full;
  CReservation(stored).Serialize(full, true);
  // The first twenty items: eight texts, seven bools, four integers and the
  // date-time.
  const uint32_t twentyItems = 8 * 8 + 7 * 9 + 4 * 12 + 16 + stored.mAlias.GetLength() +
                               stored.mFirstName.GetLength() + stored.mLastName.GetLength() +
                               stored.mNetworkLogonId.GetLength() +
                               stored.mNetworkPassword.GetLength() + stored.mLogonId.GetLength() +
                               stored.mPassword.GetLength() + stored.mTypedLogonId.GetLength();
  RVMemoryFile cut;
  cut.SetBuffer(HXBlob(full.GetBuffer().GetData(), twentyItems));

  CReservation loaded;
  // expected is a copy of loaded, so its defaults, start time included, match the members the
  // failed read never reaches.
  CReservation expected = loaded;
  expected.mAlias = stored.mAlias;
  expected.mStandAlone = stored.mStandAlone;
  expected.mServerAuthenticated = stored.mServerAuthenticated;
  expected.mDuration = stored.mDuration;
  expected.mFirstName = stored.mFirstName;
  expected.mExpress = stored.mExpress;
  expected.mRecovered = stored.mRecovered;
  expected.mLastName = stored.mLastName;
  expected.mMaxDuration = stored.mMaxDuration;
  expected.mNetworkLogonId = stored.mNetworkLogonId;
  expected.mNetworkPassword = stored.mNetworkPassword;
  expected.mPriority = stored.mPriority;
  expected.mLogonId = stored.mLogonId;
  expected.mPassword = stored.mPassword;
  expected.mTypedLogonId = stored.mTypedLogonId;
  expected.mQuota = stored.mQuota;
  expected.mSessionsLeft = stored.mSessionsLeft;
  expected.mReservationId = stored.mReservationId;
  expected.mSemiReservedHold = stored.mSemiReservedHold;
  expected.mStartTime = stored.mStartTime;
  try {
    loaded.Serialize(cut, false);
    FAIL() << "no exception";
  } catch (const HXException& e) {
    EXPECT_STREQ(e.GetMessageText(), "Read error - insufficent data");
  }
  // The items read before the failure stay in place and nothing is rolled back.
  EXPECT_TRUE(Differences(loaded, expected).empty())
      << ::testing::PrintToString(Differences(loaded, expected));
  // The failed read of the startup file advanced the position by nothing.
  EXPECT_EQ(cut.GetPosition(), twentyItems);
}

// 3 and 12 are sums of two single types and -1 is out of range, and all three answer false to each
// test. So each test compares the whole value and does not test a bit. Planned is true for the
// scheduled (4) and block (8) types only.
TEST_F(CReservationTest, TypeTests) {
  struct Case {
    int32_t type;
    bool none, immediate, queued, scheduled, block, planned;
  };
  const Case cases[] = {
      {0, true, false, false, false, false, false},
      {1, false, true, false, false, false, false},
      {2, false, false, true, false, false, false},
      {4, false, false, false, true, false, true},
      {8, false, false, false, false, true, true},
      {3, false, false, false, false, false, false},
      {12, false, false, false, false, false, false},
      {-1, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // The type as a file may hold it.
    RVMemoryFile archive;
    CReservation source;
    // Going through an archive lets values outside the enum reach the object the way a file could
    // carry them.
    source.mType = static_cast<CReservation::ReservationType>(c.type);
    source.Serialize(archive, true);
    RVMemoryFile in;
    in.SetBuffer(archive.GetBuffer());
    CReservation r;
    r.Serialize(in, false);
    EXPECT_EQ(r.IsNoReservation(), c.none) << c.type;
    EXPECT_EQ(r.IsImmediateReservation(), c.immediate) << c.type;
    EXPECT_EQ(r.IsQueuedReservation(), c.queued) << c.type;
    EXPECT_EQ(r.IsScheduledReservation(), c.scheduled) << c.type;
    EXPECT_EQ(r.IsBlockReservation(), c.block) << c.type;
    EXPECT_EQ(r.IsPlannedReservation(), c.planned) << c.type;
  }
}

// Copy construction, assignment and self-assignment each keep every member. A setter called on the
// copy leaves the original alone.
TEST_F(CReservationTest, CopiesCarryAllMembers) {
  const CReservation filled = Filled();
  const CReservation copy(filled);
  EXPECT_TRUE(Differences(copy, filled).empty());
  CReservation assigned;
  assigned = filled;
  EXPECT_TRUE(Differences(assigned, filled).empty());
  CReservation& self = assigned;
  assigned = self;
  EXPECT_TRUE(Differences(assigned, filled).empty());
  assigned.SetServerAuthenticated(false);
  EXPECT_FALSE(assigned.IsServerAuthenticated());
  EXPECT_TRUE(filled.IsServerAuthenticated());
}

// A list of thousands of loaded reservations holds about what its file
// holds: texts left empty take no memory, and none takes a second copy for
// a C string until one is asked for.
TEST_F(CReservationTest, LoadedReservationsHoldAtMostTwiceTheirBytesInTheFile) {
  struct Case {
    const char* what;
    CReservationFields fields;
  };
  const COleDateTime start(46027.5);
  const Case cases[] = {
      {"every member at its default", {.mStartTime = start}},
      {"a scheduled reservation as the server lists it",
       {.mDuration = 3600,
        .mFirstName = "Pat",
        .mLastName = "Ron",
        .mLogonId = "patron",
        .mReservationId = 4711,
        .mStartTime = start,
        .mType = CReservation::kScheduledReservation}},
      {"a block reservation with its guest account",
       {.mDuration = 7200,
        .mLogonId = "librarian",
        .mReservationId = 4712,
        .mStartTime = start,
        .mType = CReservation::kBlockReservation,
        .mDescription = "Computer class: spreadsheets",
        .mOwner = "Librarian",
        .mBlockPassword = "blockpw",
        .mUseGuestAccount = true,
        .mGuestId = "guest",
        .mGuestPassword = "guestpw"}},
  };
  // The file and the memory figures are both averages over this many reservations.
  constexpr int kCount = 10000;
  for (const Case& c : cases) {
    CReservation stored(c.fields);
    RVMemoryFile out;
    for (int i = 0; i < kCount; ++i) {
      stored.Serialize(out, true);
    }
    // The average bytes one reservation of this case takes in the archive.
    const double fileBytes = static_cast<double>(out.GetBuffer().GetSize()) / kCount;
    RVMemoryFile in;
    in.SetBuffer(out.GetBuffer());
    std::vector<std::unique_ptr<CReservation>> loaded;
    // The vector's storage is reserved before the watch starts, so its growth is not counted; each
    // reservation's own heap object is counted.
    loaded.reserve(kCount);

    const ravelo_test::AllocationWatch watch;
    for (int i = 0; i < kCount; ++i) {
      auto reservation = std::make_unique<CReservation>();
      reservation->Serialize(in, false);
      loaded.push_back(std::move(reservation));
    }
    const double heldBytes = static_cast<double>(watch.HeldBytes()) / kCount;

    // Held memory may be at most twice what the file holds for the same reservation.
    EXPECT_LE(heldBytes, 2 * fileBytes) << c.what << ": " << fileBytes << " bytes in the file";
    EXPECT_TRUE(Differences(*loaded.back(), stored).empty()) << c.what;
    // A C string is requested only here, after the measurement, so any copy it makes is not
    // counted.
    EXPECT_STREQ(loaded.front()->mLogonId.c_str(), stored.mLogonId.c_str()) << c.what;
  }
}

}  // namespace
