#include "library/mfc/CSingleLock.h"

#include "library/mfc/CCriticalSection.h"

CSingleLock::CSingleLock(CCriticalSection* lock, bool lockNow) : mLock(lock), mHeld(false) {
  if (lockNow && mLock) {
    mHeld = mLock->Lock();
  }
}

CSingleLock::~CSingleLock() {
  if (mHeld) {
    mLock->Unlock();
  }
}

bool CSingleLock::Unlock() {
  // A guard that holds nothing has nothing left to release: that counts as
  // success, and it never releases an outer guard's entry.
  if (mHeld && mLock->Unlock()) {
    mHeld = false;
  }
  return !mHeld;
}
