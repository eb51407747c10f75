/*
 * Checks RVLockOrder, which records per thread the ranked locks held through RVLockOrderScope
 * marks that last only for their scope. WouldBreakOrder is true only when the requested rank comes
 * before a rank already held and is not itself held. In these tests kSession ranks before
 * kScheduledList. Re-entering a held rank, or taking a later one, keeps the order.
 */
#include "client/Utilities/RVLockOrder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// While kSession is held, asking for kScheduledList is allowed because it ranks later. Once only
// the list is held, asking for kSession breaks the order.
TEST(RVLockOrderTest, OnlyALockEarlierThanOneHeldBreaksTheOrder) {
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kSession)) << "nothing held";
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kScheduledList)) << "nothing held";
  {
    RVLockOrderScope session(RVLockRank::kSession);
    EXPECT_TRUE(RVLockOrder::Holds(RVLockRank::kSession));
    EXPECT_FALSE(RVLockOrder::Holds(RVLockRank::kScheduledList));
    EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kSession)) << "re-entry";
    EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kScheduledList));
  }
  RVLockOrderScope list(RVLockRank::kScheduledList);
  EXPECT_TRUE(RVLockOrder::WouldBreakOrder(RVLockRank::kSession));
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kScheduledList)) << "re-entry";
}

// kSession is still held, so asking for it again counts as re-entry even though a later rank is
// also held.
TEST(RVLockOrderTest, ReEnteringAnEarlierLockAlreadyHeldKeepsTheOrder) {
  RVLockOrderScope session(RVLockRank::kSession);
  RVLockOrderScope list(RVLockRank::kScheduledList);
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kSession));
}

TEST(RVLockOrderTest, EachThreadSeesOnlyItsOwnLocks) {
  RVLockOrderScope list(RVLockRank::kScheduledList);
  bool otherBreaks = true;
  // The other thread holds nothing, so kSession does not break its order. The marks are per
  // thread.
  std::thread other([&] { otherBreaks = RVLockOrder::WouldBreakOrder(RVLockRank::kSession); });
  other.join();
  EXPECT_FALSE(otherBreaks);
  EXPECT_TRUE(RVLockOrder::WouldBreakOrder(RVLockRank::kSession));
}

// Leaving the scope removes the mark, so kSession is allowed again.
TEST(RVLockOrderTest, TheMarkEndsWithItsScope) {
  { RVLockOrderScope list(RVLockRank::kScheduledList); }
  EXPECT_FALSE(RVLockOrder::Holds(RVLockRank::kScheduledList));
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kSession));
}

}  // namespace
