/*
 * Runs a worker thread that turns session phase changes and two broadcasts into notices, each
 * warning shown once per phase. ThreadWorker arms a repeating timer and creates the status item
 * manager on the thread's run loop, hands control to HXThread's loop, and tears both down
 * afterwards. CheckWarningLevels walks extended mode, then critical, then low, and stops at the
 * first step that claims the tick. Three flags record which notices are up, so each phase warns
 * once and re-arms when the session leaves it. Persistent notices replace one another through
 * mPersistentNotice.
 */
#include "client/Daemon/SessionInfoThread.h"

#include <string>
#include <utility>

#include "client/Daemon/RVSessionInformation.h"
#include "client/Daemon/RVUserMessages.h"
#include "client/Utilities/BroadcastNames.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/mfc/CSingleLock.h"
#include "platform/time/run_loop.h"

namespace {

// Converts the interval to the microseconds the timer takes: 5 s becomes 5,000,000.
constexpr int64_t kMicrosPerSecond = 1000 * 1000;

}  // namespace

SessionInfoThread::SessionInfoThread(RVSessionInformation& session,
                                     RVStatusItemManager::ConsoleUid consoleUid)
    : mSession(session), mConsoleUid(std::move(consoleUid)) {}

// Waiting here ensures ThreadWorker has reset the manager and cancelled the timer, whose callback
// captures this, before the members are destroyed.
SessionInfoThread::~SessionInfoThread() {
  Stop();
  WaitForExit();
}

int32_t SessionInfoThread::ThreadWorker() {
  platform::RunLoop* loop = platform::RunLoop::Current();
  const platform::TimerId timer =
      loop->AddTimer(0, kCheckIntervalSeconds * kMicrosPerSecond, [this] { CheckWarningLevels(); });
  // Created on the thread rather than in the constructor, so its port belongs to this thread's run
  // loop.
  mStatusItemManager = std::make_unique<RVStatusItemManager>(mSession, mConsoleUid);
  AddBroadcastObserver(kReauthenticateBroadcast);
  AddBroadcastObserver(kInactivityWarningBroadcast);
  // Blocks until Stop; timer ticks, broadcasts and port requests are all served from inside this
  // call.
  const int32_t result = HXThread::ThreadWorker();
  // The port belongs to this thread's loop: close it here.
  mStatusItemManager.reset();
  loop->CancelTimer(timer);
  return result;
}

void SessionInfoThread::BroadcastHandler(const CString& name) {
  if (name == kReauthenticateBroadcast) {
    ShowSessionInfo();
  } else if (name == kInactivityWarningBroadcast) {
    // A persistent notice, so it replaces any phase warning still on screen.
    ShowNotice(mSession.GetWarningUserInactivity(), true, "Resume");
  }
}

void SessionInfoThread::MarkCurrentWarningsShown() {
  CSingleLock lock(&mLock, true);
  // Critical implies low here, so both flags are set; a session that starts in either phase gets
  // no warning on its first tick.
  if (mSession.IsTimeCritical()) {
    mTimeCriticalShown = true;
    mTimeLowShown = true;
  } else if (mSession.IsTimeLow()) {
    mTimeLowShown = true;
  }
}

void SessionInfoThread::CheckWarningLevels() {
  CSingleLock lock(&mLock, true);
  try {
    // CheckTimeLow runs only when neither the extended step nor the critical step claimed the
    // tick.
    if (CheckExtendedMode() || CheckTimeCritical()) {
      return;
    }
    CheckTimeLow();
  } catch (const HXException& e) {
    ReportError("CSessionInfoThread::CheckWarningLevels - HXException: %s",
                EscapeForLog(e.GetMessageText()).c_str());
  } catch (...) {
    ReportError("CSessionInfoThread::CheckWarningLevels - General exception.");
  }
}

bool SessionInfoThread::CheckExtendedMode() {
  if (mSession.IsExtended()) {
    if (!mExtendedShown && !mSession.IsExpired()) {
      ShowNotice(mSession.GetWarningEnteringExtendedMode(), true, "OK");
    }
    // Clearing the critical flag while extended lets CheckTimeCritical fire once if extended mode
    // ends inside the critical phase; the low flag keeps the low notice quiet meanwhile.
    mTimeCriticalShown = false;
    mExtendedShown = true;
    mTimeLowShown = true;
    return true;
  }
  // Example: extended ends while critical. mTimeLowShown becomes false and mExtendedShown stays
  // true, so CheckTimeCritical shows the exiting-extended text and then clears the flag.
  if (mExtendedShown) {
    mTimeLowShown = false;
    // Extended mode that ends in the critical phase keeps the flag, so that
    // the next step says "extended mode is over" instead of "time is short".
    if (!mSession.IsTimeCritical()) {
      mExtendedShown = false;
    }
  }
  return false;
}

bool SessionInfoThread::CheckTimeCritical() {
  if (mSession.IsTimeCritical()) {
    // Returning false lets CheckTimeLow run; mTimeLowShown, set true whenever this notice goes up,
    // keeps that step quiet.
    if (mTimeCriticalShown || mSession.IsExpired()) {
      return false;
    }
    if (mExtendedShown) {
      ShowNotice(mSession.GetWarningExitingExtendedMode(), true, "OK");
    } else {
      ShowNotice(mSession.GetWarningTimeCritical(mSession.GetRemainingSpan()), true, "OK");
    }
    mTimeCriticalShown = true;
    mExtendedShown = false;
    mTimeLowShown = true;
    return true;
  }
  // Leaving the critical phase re-arms both the critical and the low notices, so a later return to
  // either phase warns again.
  if (mTimeCriticalShown) {
    mTimeCriticalShown = false;
    mTimeLowShown = false;
  }
  return false;
}

void SessionInfoThread::CheckTimeLow() {
  if (!mSession.IsTimeLow()) {
    // Outside the low phase, the low notice is re-armed.
    mTimeLowShown = false;
    return;
  }
  if (!mTimeLowShown && !mSession.IsExpired()) {
    ShowNotice(mSession.GetWarningTimeLow(mSession.GetRemainingSpan()), true, "OK");
    // Showing the low notice re-arms the critical notice and ends any extended state.
    mTimeLowShown = true;
    mTimeCriticalShown = false;
    mExtendedShown = false;
  }
}

void SessionInfoThread::ShowSessionInfo() {
  // The check runs first, so a due warning goes up before the information text, which is
  // non-persistent and does not replace it.
  CheckWarningLevels();
  DisplayMessageToUser(kRaveloNoticeHeader, mSession.GetMessageText(), "OK", false);
}

void SessionInfoThread::ShowNotice(const CString& text, bool persistent, const CString& button) {
  // Non-persistent notices skip the lock and are not recorded, so they cannot be cancelled later.
  if (!persistent) {
    DisplayMessageToUser(kRaveloNoticeHeader, text, button, false);
    return;
  }
  // Holding the lock keeps cancel-and-replace in one step against other threads calling
  // ShowNotice.
  CSingleLock lock(&mLock, true);
  if (mPersistentNotice) {
    CancelUserMessage(*mPersistentNotice);
  }
  // A nullopt from a failed display is stored as well, leaving the next persistent notice nothing
  // to cancel.
  mPersistentNotice = DisplayPersistentMessageToUser(kRaveloNoticeHeader, text, button, false);
}
