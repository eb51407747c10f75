// CSingleLock: the scoped guard through which the system takes its locks.
//
// Always a local object of the thread that made it. It holds the lock from
// construction (when asked to lock at once) until Unlock() or the end of its
// scope; a guard released early releases nothing more, so an outer guard of
// the same thread on the same recursive lock keeps its hold.

#ifndef RAVELO_LIBRARY_MFC_CSINGLELOCK_H_
#define RAVELO_LIBRARY_MFC_CSINGLELOCK_H_

class CCriticalSection;

class CSingleLock {
 public:
  // |lock| is not owned and must outlive the guard.
  CSingleLock(CCriticalSection* lock, bool lockNow);
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;
  ~CSingleLock();

  // Releases the lock early; true when the guard no longer holds it.
  bool Unlock();
  bool IsLocked() const { return mHeld; }

 private:
  CCriticalSection* mLock;
  bool mHeld;
};

#endif  // RAVELO_LIBRARY_MFC_CSINGLELOCK_H_
