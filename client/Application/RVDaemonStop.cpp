#include "client/Application/RVDaemonStop.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "client/Sessions/CSessionManager.h"
#include "library/hx/Log.h"

RVDaemonStop::RVDaemonStop(platform::RunLoop* loop, Options options)
    : mLoop(loop), mOptions(std::move(options)) {
  sigemptyset(&mSignals);
}

std::unique_ptr<RVDaemonStop> RVDaemonStop::Install(platform::RunLoop* loop,
                                                    Options options,
                                                    std::string* error_text) {
  std::unique_ptr<RVDaemonStop> stop(new RVDaemonStop(loop, std::move(options)));
  for (int signal : stop->mOptions.signals)
    sigaddset(&stop->mSignals, signal);
  int error = pthread_sigmask(SIG_BLOCK, &stop->mSignals, nullptr);
  if (error == 0) {
    stop->mSignalFd = signalfd(-1, &stop->mSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (stop->mSignalFd < 0)
      error = errno;
  }
  if (stop->mSignalFd >= 0) {
    RVDaemonStop* self = stop.get();
    stop->mSource = loop->AddFd(stop->mSignalFd, POLLIN, [self](short) { self->OnReadable(); });
    if (stop->mSource == 0)
      error = EINVAL;
  }
  if (error != 0) {
    if (error_text)
      *error_text = std::string("cannot watch the stop signals: ") + strerror(error);
    return nullptr;  // the destructor unblocks the signals again
  }
  return stop;
}

RVDaemonStop::~RVDaemonStop() {
  if (mSource != 0)
    mLoop->RemoveFd(mSource);
  if (mSignalFd >= 0)
    close(mSignalFd);
  pthread_sigmask(SIG_UNBLOCK, &mSignals, nullptr);
}

void RVDaemonStop::SaveDaemonSessionData() {
  if (CSessionManager* manager = CSessionManager::InstanceIfMade())
    manager->SaveSessionData();
}

void RVDaemonStop::OnReadable() {
  signalfd_siginfo info;
  ssize_t got = read(mSignalFd, &info, sizeof(info));
  if (got != static_cast<ssize_t>(sizeof(info)) || mStopping)
    return;
  mStopping = true;
  ReportInfo("RVDaemonStop - Signal %u from process %u: saving the session data and stopping.",
             info.ssi_signo, info.ssi_pid);
  if (mOptions.save)
    mOptions.save();
  else
    SaveDaemonSessionData();
  ReportInfo("RVDaemonStop - Stopped.");
  // The log writes each line straight to its file; the standard streams may
  // still hold text.
  fflush(nullptr);
  if (mOptions.exit)
    mOptions.exit(kExitStopped);
  else
    _exit(kExitStopped);
}
