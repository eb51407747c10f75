// RVInterfaceEventManager: turns three broadcasts into the two flags the
// authorization plug-in polls through its message port: "refresh" (ask for
// your texts again), set by "com.halvex.ravelo.configrefreshed" and
// "com.halvex.ravelo.refreshinterface", and "cancel" (the log-on in progress
// was called off), set by "com.halvex.ravelo.sessiontimeout". Each flag is
// cleared when it is read, so several broadcasts between two reads leave one
// true flag.
//
// The daemon's object (Instance) is made on first use, on the main thread,
// and never destroyed; its broadcasts are delivered on the run loop of the
// thread that made it. Tests make their own. The reads may come from any
// thread: a lock makes each read-and-clear whole.

#ifndef RAVELO_CLIENT_DAEMON_RVINTERFACEEVENTMANAGER_H_
#define RAVELO_CLIENT_DAEMON_RVINTERFACEEVENTMANAGER_H_

#include "library/hx/HXBroadcastListener.h"
#include "library/mfc/CCriticalSection.h"

class RVInterfaceEventManager : public HXBroadcastListener {
 public:
  // The daemon's object, made on the first call; that call's thread receives
  // the broadcasts.
  static RVInterfaceEventManager& Instance();

  // Observes the three broadcasts on the calling thread's run loop.
  RVInterfaceEventManager();
  ~RVInterfaceEventManager() override;

  // Whether the log-on in progress was called off since the last read.
  bool ShouldCancelSession();
  // Whether the plug-in should ask for its texts again since the last read.
  bool ShouldRefreshInterface();

 protected:
  void BroadcastHandler(const CString& name) override;

 private:
  CCriticalSection mLock;  // guards the two flags
  bool mCancel = false;
  bool mRefresh = false;
};

#endif  // RAVELO_CLIENT_DAEMON_RVINTERFACEEVENTMANAGER_H_
