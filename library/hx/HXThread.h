// A worker thread with its own run loop: the base of every long-lived
// activity of the daemon.
//
// Start creates the thread and returns once the thread can be stopped; the
// overridable ThreadWorker then adds the thread's timers, ports and
// observers to its loop (RunLoop::Current() on that thread) and ends by
// calling the base version, which runs the loop. Stop posts the stop event,
// which ends the loop and so lets the thread return; nothing ever kills a
// thread.
//
// Start, Stop and WaitForExit may be called from any thread. The object must
// outlive its thread. The destructor stops a thread still running and waits
// for it (joins), as a last resort: by then the members of a derived class
// are gone while its worker may still be running derived code. So a derived
// class stops the thread and calls WaitForExit in its own destructor. A
// worker blocked outside its loop never sees the stop event, so destroying
// its object waits for ever; the daemon never destroys its threads.

#ifndef RAVELO_LIBRARY_HX_HXTHREAD_H_
#define RAVELO_LIBRARY_HX_HXTHREAD_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <thread>

#include "library/hx/HXEventHandler.h"

namespace platform {
class RunLoop;
}

// The stop event: class 'HXys', kind 'KThr'.
constexpr uint32_t kHXEventClassSystem = HXFourCharCode("HXys");
constexpr uint32_t kHXEventKindKillThread = HXFourCharCode("KThr");

class HXThread : public HXEventHandler {
 public:
  HXThread();
  // Stops the thread when it runs and waits for it to end (see above).
  ~HXThread() override;

 protected:
  // The stop event ends the thread's loop; anything else is a programming
  // error (the base handler).
  int32_t MessageHandler(const HXEvent& event) override;

 public:
  // Creates the thread and waits until it can be stopped, not until
  // ThreadWorker has set up: the worker's timers and observers may not exist
  // yet when this returns. False when the thread could not be created, or
  // when this object has already started one (an object runs one thread in
  // its life).
  virtual bool Start();

  // Posts the stop event to the worker's loop and returns at once. A worker
  // that has not reached its loop yet stops as soon as it does. Does nothing
  // before Start.
  virtual void Stop();

  // Waits until the worker thread has returned. Returns at once when no
  // thread was started or it has already been waited for; must not be
  // called by the worker itself.
  void WaitForExit();

  // The worker's loop; null until Start has returned true.
  platform::RunLoop* GetQueue() const { return mQueue.load(); }

 protected:
  // Runs on the new thread. The base version runs the thread's loop until
  // the stop event arrives and returns 0; work on the loop that raises is
  // logged ("HXThread::ThreadWorker - HX Exception: %s." or "... - General
  // exception.") and the loop runs on. A derived worker that raises outside
  // the loop ends its thread, logged the same way, never the process.
  virtual int32_t ThreadWorker();

  // Ends the loop of the calling worker thread once the current callback
  // returns. Never for the main thread (assertion).
  static void Exit();

 private:
  static void TaskEntry(HXThread* thread);

  std::mutex mTaskMutex;  // guards mTask and mStarted
  std::thread mTask;
  bool mStarted = false;
  std::atomic<platform::RunLoop*> mQueue{nullptr};
  std::binary_semaphore mStartSemaphore{0};
};

#endif  // RAVELO_LIBRARY_HX_HXTHREAD_H_
