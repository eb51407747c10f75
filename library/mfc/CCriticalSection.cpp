#include "library/mfc/CCriticalSection.h"

CCriticalSection::CCriticalSection() = default;

CCriticalSection::~CCriticalSection() = default;

bool CCriticalSection::Lock() {
  mMutex.lock();
  if (mDepth++ == 0) {
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  return true;
}

bool CCriticalSection::Lock(unsigned /*timeout*/) {
  return Lock();
}

bool CCriticalSection::Unlock() {
  // Only the holder can have stored its own id, so this read needs no order.
  if (mOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    return false;
  }
  if (--mDepth == 0) {
    mOwner.store(std::thread::id(), std::memory_order_relaxed);
  }
  mMutex.unlock();
  return true;
}
