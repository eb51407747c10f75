// CCriticalSection: the recursive lock every manager of the daemon guards its
// state with.
//
// The owner of the object that embeds it owns it. Any thread may enter it; a
// thread that already holds it enters again at once (the session and
// reservation managers call their own locking operations while locked), and
// the lock is free for others only after as many Unlock calls as Lock calls.
// Nearly every caller takes it through a CSingleLock.

#ifndef RAVELO_LIBRARY_MFC_CCRITICALSECTION_H_
#define RAVELO_LIBRARY_MFC_CCRITICALSECTION_H_

#include <atomic>
#include <mutex>
#include <thread>

class CCriticalSection {
 public:
  CCriticalSection();
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;
  virtual ~CCriticalSection();

  // Waits without limit; true once entered.
  bool Lock();
  // The time-out is not honoured: the only caller passes "wait forever", so
  // this is Lock().
  bool Lock(unsigned timeout);
  // Leaves the lock once. False when the calling thread does not hold it.
  bool Unlock();

 private:
  std::recursive_mutex mMutex;
  // Lets Unlock refuse a thread that does not hold the lock instead of
  // corrupting the mutex. Written only by the holder.
  std::atomic<std::thread::id> mOwner;
  int mDepth = 0;  // Entries of the holder; guarded by mMutex.
};

#endif  // RAVELO_LIBRARY_MFC_CCRITICALSECTION_H_
