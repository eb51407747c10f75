// The base of objects that observe named broadcasts: notifications without
// payload, posted by name from any thread of the process.
//
// Each observation delivers on the run loop of the thread that made it, by
// calling BroadcastHandler with the broadcast's name. Observations last
// until the listener is destroyed; destroy a listener on its observing
// thread, or after that thread has ended, so that no delivery is running
// meanwhile. Broadcasts still queued for a destroyed listener are dropped.
//
// Names are "com.halvex.ravelo." followed by an event name.

#ifndef RAVELO_LIBRARY_HX_HXBROADCASTLISTENER_H_
#define RAVELO_LIBRARY_HX_HXBROADCASTLISTENER_H_

#include <mutex>
#include <vector>

#include "library/mfc/CString.h"

class HXBroadcastListener {
 public:
  HXBroadcastListener();
  HXBroadcastListener(const HXBroadcastListener&) = delete;
  HXBroadcastListener& operator=(const HXBroadcastListener&) = delete;
  virtual ~HXBroadcastListener();

 protected:
  // Runs on the observing thread for each delivery. The base version treats
  // a delivery as a programming error and stops the process.
  virtual void BroadcastHandler(const CString& name);

 public:
  // Observes |name| from now on, delivering on the calling thread's run
  // loop. Observing a name twice delivers it twice.
  void AddBroadcastObserver(const char* name);

  // Any thread. Queues the broadcast for every observer of |name| and
  // returns at once; no observer runs on the caller's stack.
  static void PostBroadcast(const char* name);

 private:
  std::mutex mMutex;  // guards mObservations
  std::vector<int> mObservations;
};

#endif  // RAVELO_LIBRARY_HX_HXBROADCASTLISTENER_H_
