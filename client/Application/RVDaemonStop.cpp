/*
 * Watches the stop signals on a thread of its own and, on the first one, shuts the server link,
 * saves the session data on a detached thread, waits a bounded time for the save, and ends the
 * process with a status. Install blocks the signals and opens a signalfd and an eventfd, which
 * Serve polls together. The destructor writes the eventfd to end Serve, joins the thread, closes
 * both descriptors and unblocks the signals. The save thread and Stop share only a SaveOutcome,
 * guarded by its mutex.
 */
#include "client/Application/RVDaemonStop.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "client/Comms/CRVComClient.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Utilities/RVArchive.h"
#include "library/hx/Log.h"

namespace {

// What the save thread tells the stop's thread. Shared, since a save that
// outlives the bound outlives the wait too.
struct SaveOutcome {
  std::mutex mutex;
  std::condition_variable ended_changed;
  // This is the wait's predicate, so a save that ends before Stop starts waiting still ends the
  // wait at once.
  bool ended = false;
  bool saved = false;
  // The save failed, and the session's end went out (or was stored).
  bool owes_nothing = false;
};

}  // namespace

RVDaemonStop::RVDaemonStop(Options options) : mOptions(std::move(options)) {
  // Starts empty so that, when Install fails, the destructor unblocks only the signals Install
  // added.
  sigemptyset(&mSignals);
}

std::unique_ptr<RVDaemonStop> RVDaemonStop::Install(Options options, std::string* error_text) {
  std::unique_ptr<RVDaemonStop> stop(new RVDaemonStop(std::move(options)));
  for (int signal : stop->mOptions.signals)
    sigaddset(&stop->mSignals, signal);
  // pthread_sigmask returns its error number, while signalfd and eventfd set errno, so both end up
  // as one error code. The signals must be blocked before the signalfd is read, or their default
  // action runs instead of queueing them to the descriptor.
  int error = pthread_sigmask(SIG_BLOCK, &stop->mSignals, nullptr);
  if (error == 0) {
    stop->mSignalFd = signalfd(-1, &stop->mSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    stop->mWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop->mSignalFd < 0 || stop->mWakeFd < 0)
      error = errno;
  }
  if (error == 0) {
    try {
      RVDaemonStop* self = stop.get();
      // std::thread throws std::system_error when the thread cannot be started; its code value is
      // used as the error number for strerror.
      stop->mThread = std::thread([self] { self->Serve(); });
    } catch (const std::system_error& e) {
      error = e.code().value();
    }
  }
  if (error != 0) {
    if (error_text)
      *error_text = std::string("cannot watch the stop signals: ") + strerror(error);
    return nullptr;  // the destructor unblocks the signals again
  }
  return stop;
}

RVDaemonStop::~RVDaemonStop() {
  if (mThread.joinable()) {
    const uint64_t one = 1;
    // Adds one to the eventfd counter, which wakes Serve's poll on its second descriptor.
    if (write(mWakeFd, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one)))
      perror("RVDaemonStop");
    mThread.join();
  }
  if (mSignalFd >= 0)
    close(mSignalFd);
  if (mWakeFd >= 0)
    close(mWakeFd);
  pthread_sigmask(SIG_UNBLOCK, &mSignals, nullptr);
}

bool RVDaemonStop::SaveDaemonSessionData() {
  CSessionManager* manager = CSessionManager::InstanceIfMade();
  if (manager == nullptr)
    return true;
  // The counter catches a save that reports success while a cache file failed. For example, a
  // count of 3 before and 4 after makes the result false even when SaveSessionData returned true.
  const uint64_t failedBefore = RVArchive::FailedSavesOnThisThread();
  const bool saved = manager->SaveSessionData();
  return saved && RVArchive::FailedSavesOnThisThread() == failedBefore;
}

bool RVDaemonStop::EndDaemonSessionAtStop() {
  CSessionManager* manager = CSessionManager::InstanceIfMade();
  if (manager == nullptr)
    return true;
  CRVComClient link(CRVComClient::ProductionCollaborators());
  return manager->EndSessionAtStop(link);
}

void RVDaemonStop::Serve() {
  for (;;) {
    pollfd fds[2] = {{mSignalFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
    // With a timeout of -1 the poll waits without limit. An interrupted poll is retried, and any
    // other poll error ends the thread.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // The wake descriptor is checked first, so the destructor ends the thread even while a signal
    // is pending.
    if (fds[1].revents != 0)
      return;
    signalfd_siginfo info;
    // A short read, or any signal after the first, is dropped and the loop goes on draining the
    // descriptor.
    if (read(mSignalFd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info)) || mStopping)
      continue;
    mStopping = true;
    Stop(info);
  }
}

void RVDaemonStop::Stop(const signalfd_siginfo& info) {
  ReportToJournal(platform::LogPriority::kInfo,
                  "RVDaemonStop - Signal %u from process %u: saving the session data and "
                  "stopping.",
                  info.ssi_signo, info.ssi_pid);
  // First, so that an exchange in flight, which may keep the session's
  // event in hand (and the save queued behind it) waiting for the whole
  // server time-out, ends now.
  if (mOptions.shut_server_link)
    mOptions.shut_server_link();
  else
    CRVComClient::ShutDownInstanceIfMade();

  // Shared ownership keeps the outcome alive for the detached thread after the wait has timed out
  // and Stop has exited.
  auto outcome = std::make_shared<SaveOutcome>();
  std::function<bool()> save = mOptions.save ? mOptions.save : SaveDaemonSessionData;
  std::function<bool()> end = mOptions.end_unsaved ? mOptions.end_unsaved : EndDaemonSessionAtStop;
  // Detached, so a save that outlasts the bound cannot hold up the exit.
  std::thread([outcome, save = std::move(save), end = std::move(end)] {
    bool saved = false;
    bool owesNothing = false;
    try {
      saved = save();
    } catch (...) {
      ReportToJournal(platform::LogPriority::kError,
                      "RVDaemonStop - The save raised an exception.");
    }
    // The end runs only when the save returned false or threw.
    if (!saved) {
      try {
        owesNothing = end();
      } catch (...) {
        ReportError("RVDaemonStop - Ending the session raised an exception.");
      }
    }
    std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->saved = saved;
    outcome->owes_nothing = owesNothing;
    outcome->ended = true;
    outcome->ended_changed.notify_all();
  }).detach();

  bool ended;
  bool saved;
  bool owesNothing;
  {
    std::unique_lock<std::mutex> lock(outcome->mutex);
    // Returns false only when the outcome has not ended at the bound, for example after the
    // default 10000 ms.
    ended = outcome->ended_changed.wait_for(lock, std::chrono::milliseconds(mOptions.save_bound_ms),
                                            [&] { return outcome->ended; });
    saved = outcome->saved;
    owesNothing = outcome->owes_nothing;
  }
  // The cases map to statuses: not ended gives 2, unsaved but owing nothing gives 0, unsaved and
  // still owing gives 2, and saved gives 0.
  if (!ended) {
    ReportToJournal(
        platform::LogPriority::kError,
        "RVDaemonStop - The session data was not saved within %lld ms; stopping without it.",
        static_cast<long long>(mOptions.save_bound_ms));
    Exit(kExitSaveFailed);
  } else if (!saved && owesNothing) {
    ReportInfo(
        "RVDaemonStop - The session data could not be saved; the session was ended. Stopped.");
    Exit(kExitStopped);
  } else if (!saved) {
    ReportToJournal(platform::LogPriority::kError,
                    "RVDaemonStop - The session data could not be saved; stopping without it.");
    Exit(kExitSaveFailed);
  } else {
    ReportToJournal(platform::LogPriority::kInfo, "RVDaemonStop - Stopped.");
    Exit(kExitStopped);
  }
}

void RVDaemonStop::Exit(int status) {
  // The log writes each line straight to its file; the standard streams may
  // still hold text.
  fflush(nullptr);
  if (mOptions.exit)
    mOptions.exit(status);
  else
    _exit(status);
}
