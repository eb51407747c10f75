// CRVServerPingThread: the state report. On a thread of its own it tells the
// Ravelo server this computer's state ("setpcstate"): once when the thread
// starts, then every 300 seconds, and at once whenever some part of the
// daemon posts "com.halvex.ravelo.sendstatus" after a change. It remembers
// whether the last report failed for a reason other than a server error,
// which the session manager and the plug-in port read to judge whether the
// server can be reached; when the server answers that it does not know this
// computer (status 514), it disables the computer's configuration.
//
// The daemon makes one at start-up over the process's server link and its
// state-report source (neither owned; both outlive it) and never destroys
// it; tests make their own. Start, Stop and HasSendFailed may be called from
// any thread; the reports all run on the report's own thread, so they never
// overlap, and the server link serialises them with every other request.

#ifndef RAVELO_CLIENT_COMMS_CRVSERVERPINGTHREAD_H_
#define RAVELO_CLIENT_COMMS_CRVSERVERPINGTHREAD_H_

#include <atomic>
#include <cstdint>

#include "library/hx/HXBroadcastListener.h"
#include "library/hx/HXThread.h"

class RVServerLink;
class RVStateReportSource;

class CRVServerPingThread : public HXThread, public HXBroadcastListener {
 public:
  static constexpr int64_t kReportIntervalSeconds = 300;
  // "seUnknownClient": the server does not know this computer.
  static constexpr int32_t kUnknownClientStatus = 514;

  CRVServerPingThread(RVServerLink* serverLink, RVStateReportSource* source);
  CRVServerPingThread(const CRVServerPingThread&) = delete;
  CRVServerPingThread& operator=(const CRVServerPingThread&) = delete;
  // Stops the thread and waits for it (the daemon never gets here).
  ~CRVServerPingThread() override;

  // True when the last report that did not end in a server error failed.
  // Any thread; an atomic read that never blocks.
  bool HasSendFailed() const { return mSendFailed.load(std::memory_order_relaxed); }

  // Sends one report now, on the calling thread. Raises nothing. The
  // thread's timer and the broadcast call it; tests may too.
  void OnSendStatusToServer();

 protected:
  // Adds the 300-second timer, observes "com.halvex.ravelo.sendstatus",
  // sends the first report, then runs the thread's loop.
  int32_t ThreadWorker() override;
  void BroadcastHandler(const CString& name) override;

 private:
  void SendStatus();

  RVServerLink* const mServerLink;
  RVStateReportSource* const mSource;
  // Written only on the report's thread; read anywhere without a lock.
  std::atomic<bool> mSendFailed{false};
};

#endif  // RAVELO_CLIENT_COMMS_CRVSERVERPINGTHREAD_H_
