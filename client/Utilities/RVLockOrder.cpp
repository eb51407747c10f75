/*
 * Counts per thread how deep each ranked lock is held, and reports a fault when a lock is taken
 * while a later-ranked one is held.
 */
#include "client/Utilities/RVLockOrder.h"

#include <cassert>

#include "library/hx/Log.h"

namespace {

// Must equal the number of RVLockRank values, since ranks index tHeld directly.
constexpr int kRanks = 2;

// How deep the calling thread holds each lock.
thread_local int tHeld[kRanks] = {};

int Index(RVLockRank rank) {
  return static_cast<int>(rank);
}

}  // namespace

bool RVLockOrder::Holds(RVLockRank rank) {
  return tHeld[Index(rank)] > 0;
}

bool RVLockOrder::WouldBreakOrder(RVLockRank rank) {
  if (Holds(rank)) {
    return false;  // re-entering a recursive lock never waits
  }
  // Only ranks above |rank| matter; holding an earlier one is the right order.
  for (int later = Index(rank) + 1; later < kRanks; ++later) {
    if (tHeld[later] > 0) {
      return true;
    }
  }
  return false;
}

void RVLockOrder::Fault(const char* what) {
  ReportError("Lock order broken: %s", what);
  assert(false && "engine lock order broken");
}

RVLockOrderScope::RVLockOrderScope(RVLockRank rank) : mRank(rank) {
  if (RVLockOrder::WouldBreakOrder(rank)) {
    RVLockOrder::Fault("a lock is taken while one later in the order is held");
  }
  ++tHeld[Index(mRank)];
}

RVLockOrderScope::~RVLockOrderScope() {
  --tHeld[Index(mRank)];
}
