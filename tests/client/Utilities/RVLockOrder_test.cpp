#include "client/Utilities/RVLockOrder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(RVLockOrderTest, OnlyALockEarlierThanOneHeldBreaksTheOrder) {
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kSession)) << "nothing held";
  RVLockOrderScope sessionManager(RVLockRank::kSessionManager);
  EXPECT_TRUE(RVLockOrder::Holds(RVLockRank::kSessionManager));
  EXPECT_FALSE(RVLockOrder::Holds(RVLockRank::kReservationManager));
  EXPECT_TRUE(RVLockOrder::WouldBreakOrder(RVLockRank::kReservationManager));
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kSessionManager)) << "re-entry";
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kSession));
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kScheduledList));
}

TEST(RVLockOrderTest, ReEnteringAnEarlierLockAlreadyHeldKeepsTheOrder) {
  RVLockOrderScope reservations(RVLockRank::kReservationManager);
  RVLockOrderScope list(RVLockRank::kScheduledList);
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kReservationManager));
  EXPECT_TRUE(RVLockOrder::WouldBreakOrder(RVLockRank::kSession));
}

TEST(RVLockOrderTest, EachThreadSeesOnlyItsOwnLocks) {
  RVLockOrderScope list(RVLockRank::kScheduledList);
  bool otherBreaks = true;
  std::thread other([&] { otherBreaks = RVLockOrder::WouldBreakOrder(RVLockRank::kSession); });
  other.join();
  EXPECT_FALSE(otherBreaks);
  EXPECT_TRUE(RVLockOrder::WouldBreakOrder(RVLockRank::kSession));
}

TEST(RVLockOrderTest, TheMarkEndsWithItsScope) {
  { RVLockOrderScope list(RVLockRank::kScheduledList); }
  EXPECT_FALSE(RVLockOrder::Holds(RVLockRank::kScheduledList));
  EXPECT_FALSE(RVLockOrder::WouldBreakOrder(RVLockRank::kReservationManager));
}

}  // namespace
