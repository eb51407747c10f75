// RVLockOrder: the session engine's lock order, checked per thread. The
// engine's two remaining recursive locks are always taken in one order: the
// session's, then the scheduled list's. (The session and reservation
// managers have none: their state changes only on the session manager's
// loop.)
// Each lock's owner marks the time it holds its lock with an RVLockOrderScope;
// taking a lock while holding one that comes later in the order (and not the
// lock itself already) is a fault that would deadlock against a thread taking
// them the right way round.
//
// A fault is logged as an error in every build and stops a debug build at
// once, so it is found in the tests that reach it. Thread-local: any thread
// may use it, each sees only its own locks.

#ifndef RAVELO_CLIENT_UTILITIES_RVLOCKORDER_H_
#define RAVELO_CLIENT_UTILITIES_RVLOCKORDER_H_

// The engine's locks, in the order they are taken.
enum class RVLockRank : int {
  kSession = 0,
  kScheduledList = 1,
};

class RVLockOrder {
 public:
  // Whether the calling thread holds the lock of |rank| (at any depth).
  static bool Holds(RVLockRank rank);
  // Whether taking the lock of |rank| now would break the order.
  static bool WouldBreakOrder(RVLockRank rank);
  // Logs |what| as a lock-order fault; stops a debug build.
  static void Fault(const char* what);
};

// Marks, for its life, that the calling thread holds the lock of |rank|;
// made just before the lock is taken, so a broken order is reported before
// it can deadlock.
class RVLockOrderScope {
 public:
  explicit RVLockOrderScope(RVLockRank rank);
  ~RVLockOrderScope();
  RVLockOrderScope(const RVLockOrderScope&) = delete;
  RVLockOrderScope& operator=(const RVLockOrderScope&) = delete;

 private:
  RVLockRank mRank;
};

#endif  // RAVELO_CLIENT_UTILITIES_RVLOCKORDER_H_
