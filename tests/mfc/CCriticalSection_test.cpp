#include "library/mfc/CCriticalSection.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/mfc/CSingleLock.h"

namespace {

// Long enough for a free lock to be taken by the contender, short enough for
// the suite. A contender that gets in too early is the fault these tests look
// for; a slow machine can only make them pass less strictly, never fail.
constexpr auto kSettle = std::chrono::milliseconds(50);

// A second thread that waits for the lock, notes that it got in and leaves.
class Contender {
 public:
  explicit Contender(CCriticalSection* lock)
      : mThread([this, lock] {
          lock->Lock();
          mEntered = true;
          lock->Unlock();
        }) {}
  ~Contender() { Join(); }

  bool EnteredAfterSettling() {
    std::this_thread::sleep_for(kSettle);
    return mEntered;
  }
  bool JoinAndCheckEntered() {
    Join();
    return mEntered;
  }

 private:
  void Join() {
    if (mThread.joinable()) {
      mThread.join();
    }
  }

  std::atomic<bool> mEntered{false};
  std::thread mThread;
};

TEST(CCriticalSectionTest, HolderMayEnterAgainAndOthersWaitForTheLastExit) {
  CCriticalSection lock;
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.Lock(0xFFFFFFFFu));  // The timed form enters the same way.

  Contender other(&lock);
  EXPECT_TRUE(lock.Unlock());
  EXPECT_FALSE(other.EnteredAfterSettling()) << "one exit of two released the lock";

  EXPECT_TRUE(lock.Unlock());
  EXPECT_TRUE(other.JoinAndCheckEntered());
}

TEST(CCriticalSectionTest, UnlockRefusesAThreadThatDoesNotHoldTheLock) {
  CCriticalSection lock;
  EXPECT_FALSE(lock.Unlock());

  lock.Lock();
  bool unlockedElsewhere = true;
  std::thread([&] { unlockedElsewhere = lock.Unlock(); }).join();
  EXPECT_FALSE(unlockedElsewhere);

  EXPECT_TRUE(lock.Unlock());
  EXPECT_FALSE(lock.Unlock());
}

TEST(CCriticalSectionTest, GuardsSharedStateAcrossThreads) {
  CCriticalSection lock;
  int counter = 0;  // Plain int: only the lock keeps the threads apart.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        CSingleLock outer(&lock, true);
        CSingleLock inner(&lock, true);  // Re-entry, as the managers do.
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(counter, 8000);
}

TEST(CSingleLockTest, HoldsUntilEndOfScope) {
  CCriticalSection lock;
  std::unique_ptr<Contender> other;
  {
    CSingleLock guard(&lock, true);
    EXPECT_TRUE(guard.IsLocked());
    other = std::make_unique<Contender>(&lock);
    EXPECT_FALSE(other->EnteredAfterSettling());
  }
  EXPECT_TRUE(other->JoinAndCheckEntered());
  EXPECT_FALSE(lock.Unlock()) << "the guard released more than it took";
}

TEST(CSingleLockTest, EarlyUnlockLeavesTheOuterGuardsHold) {
  CCriticalSection lock;
  std::unique_ptr<Contender> other;
  {
    CSingleLock outer(&lock, true);
    {
      CSingleLock inner(&lock, true);
      EXPECT_TRUE(inner.Unlock());
      EXPECT_FALSE(inner.IsLocked());
      EXPECT_TRUE(inner.Unlock());  // Nothing more to release.
    }
    EXPECT_TRUE(outer.IsLocked());
    other = std::make_unique<Contender>(&lock);
    EXPECT_FALSE(other->EnteredAfterSettling()) << "the inner guard released the outer hold";
  }
  EXPECT_TRUE(other->JoinAndCheckEntered());
  EXPECT_FALSE(lock.Unlock());
}

TEST(CSingleLockTest, GuardMadeWithoutLockingReleasesNothing) {
  CCriticalSection lock;
  lock.Lock();
  {
    CSingleLock guard(&lock, false);
    EXPECT_FALSE(guard.IsLocked());
  }
  EXPECT_TRUE(lock.Unlock()) << "the idle guard released the caller's entry";
  EXPECT_FALSE(lock.Unlock());
}

}  // namespace
