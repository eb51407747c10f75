// SessionInfoThread: the daemon's worker thread that keeps the patron
// informed. Every 5 seconds it compares the running session with what it has
// already told the user and puts up, once per phase, the notice for time
// running low, for time becoming critical, for entering extended mode and
// for leaving it; on the broadcast "com.halvex.ravelo.reauthenticate" it
// shows the session's information, on "com.halvex.ravelo.inactivitywarning"
// the inactivity warning. It also owns the status item's port
// (RVStatusItemManager), served on its run loop.
//
// The warnings are persistent notices: a newer one takes down the older one
// still on the screen, so the patron sees at most one of them.
//
// The daemon makes one, over the running session and the server's prompts
// (RVSessionInformation, not owned, outliving the thread), and starts it
// once from the session manager's thread through RVSessionManagerHost. Its
// destructor stops the thread and waits for it.
//
// The timer, the broadcasts and the port's requests run on this thread, one
// at a time. MarkCurrentWarningsShown and CheckWarningLevels may be called
// from any thread: the three flags and the persistent notice are read and
// written under the thread's lock. The daemon's RVSessionInformation reads
// the session manager's published snapshot and takes no engine lock, so
// neither the warnings nor the status item's port wait behind an event
// (one that waits on the server included); a double or the live reader of
// tests may take the session's lock, after this thread's.

#ifndef RAVELO_CLIENT_DAEMON_SESSIONINFOTHREAD_H_
#define RAVELO_CLIENT_DAEMON_SESSIONINFOTHREAD_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "client/Daemon/RVStatusItemManager.h"
#include "library/hx/HXBroadcastListener.h"
#include "library/hx/HXThread.h"
#include "library/mfc/CCriticalSection.h"
#include "library/mfc/CString.h"
#include "platform/notices/user_notices.h"

class RVSessionInformation;

class SessionInfoThread : public HXThread, public HXBroadcastListener {
 public:
  static constexpr int64_t kCheckIntervalSeconds = 5;

  // |consoleUid| tells the status item's port who is at the console.
  SessionInfoThread(RVSessionInformation& session, RVStatusItemManager::ConsoleUid consoleUid);
  SessionInfoThread(const SessionInfoThread&) = delete;
  SessionInfoThread& operator=(const SessionInfoThread&) = delete;
  ~SessionInfoThread() override;

  // A session has just started: when it is time-critical, the critical and
  // low notices count as shown; when it is time-low, the low notice does.
  void MarkCurrentWarningsShown();

  // The 5-second check: shows the notice of a phase the session has entered
  // and re-arms those of the phases it has left. An expired session gets no
  // notice. Errors are logged; the flags keep what was set before them.
  void CheckWarningLevels();

  // Runs the check, then shows the session's information text.
  void ShowSessionInfo();

  // Shows |text| with the button |button|. A persistent notice first takes
  // down the persistent notice this thread put up last.
  void ShowNotice(const CString& text, bool persistent, const CString& button);

 protected:
  // Adds the 5-second timer, opens the status item's port, observes the two
  // broadcasts and runs the loop; closes the port when the loop ends.
  int32_t ThreadWorker() override;
  void BroadcastHandler(const CString& name) override;

 private:
  // The steps of CheckWarningLevels, under the lock. Each returns true when
  // the check stops there.
  bool CheckExtendedMode();
  bool CheckTimeCritical();
  void CheckTimeLow();

  RVSessionInformation& mSession;
  const RVStatusItemManager::ConsoleUid mConsoleUid;

  CCriticalSection mLock;  // guards the fields below
  bool mTimeCriticalShown = false;
  bool mExtendedShown = false;
  bool mTimeLowShown = false;
  std::optional<platform::NoticeRef> mPersistentNotice;

  // Made, used and destroyed on the thread.
  std::unique_ptr<RVStatusItemManager> mStatusItemManager;
};

#endif  // RAVELO_CLIENT_DAEMON_SESSIONINFOTHREAD_H_
