/*
 * Starts the session-information thread at most once and logs when that fails. It forwards the
 * marking of warnings as shown to the thread, and answers the send-failed question from the
 * injected callback.
 */
#include "client/Daemon/RVSessionInformationHost.h"

#include <utility>

#include "client/Daemon/SessionInfoThread.h"
#include "library/hx/Log.h"

RVSessionInformationHost::RVSessionInformationHost(SessionInfoThread& thread,
                                                   std::function<bool()> sendFailed)
    : mThread(thread), mSendFailed(std::move(sendFailed)) {}

void RVSessionInformationHost::StartSessionInformation() {
  // The lambda returns normally even when Start fails, so the flag is set and later calls never
  // retry.
  std::call_once(mStarted, [this] {
    if (!mThread.Start()) {
      ReportError("CSessionInfoThread::Start - The thread could not be started.");
    }
  });
}

void RVSessionInformationHost::MarkCurrentWarningsShown() {
  mThread.MarkCurrentWarningsShown();
}

bool RVSessionInformationHost::HasSendFailed() {
  // An empty callback counts as never failed.
  return mSendFailed ? mSendFailed() : false;
}
