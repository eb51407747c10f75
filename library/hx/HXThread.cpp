#include "library/hx/HXThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "platform/base/check.h"
#include "platform/time/run_loop.h"

namespace {

// On Linux the main thread's id is the process id.
bool OnMainThread() {
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

}  // namespace

HXThread::HXThread() = default;

HXThread::~HXThread() {
  std::thread task;
  {
    std::lock_guard<std::mutex> lock(mTaskMutex);
    task = std::move(mTask);
  }
  if (!task.joinable())
    return;
  if (task.get_id() == std::this_thread::get_id()) {
    // The worker is destroying its own object: it cannot wait for itself,
    // and it touches nothing of the object once this returns.
    task.detach();
    return;
  }
  HXThread::Stop();
  task.join();
}

int32_t HXThread::MessageHandler(const HXEvent& event) {
  if (event.eventClass == kHXEventClassSystem && event.eventKind == kHXEventKindKillThread) {
    Exit();
    return 0;
  }
  return HXEventHandler::MessageHandler(event);
}

bool HXThread::Start() {
  std::lock_guard<std::mutex> lock(mTaskMutex);
  if (mStarted)
    return false;
  try {
    mTask = std::thread(&HXThread::TaskEntry, this);
  } catch (const std::system_error&) {
    return false;
  }
  mStarted = true;
  mStartSemaphore.acquire();
  return true;
}

void HXThread::Stop() {
  if (!mQueue.load())
    return;
  PostEvent({kHXEventClassSystem, kHXEventKindKillThread});
}

void HXThread::WaitForExit() {
  std::thread task;
  {
    std::lock_guard<std::mutex> lock(mTaskMutex);
    if (!mTask.joinable() || mTask.get_id() == std::this_thread::get_id())
      return;
    task = std::move(mTask);
  }
  task.join();
}

int32_t HXThread::ThreadWorker() {
  // The loop runs the thread's timers, observers and posted work; one that
  // raises is logged and the loop goes on, as the daemon's threads live as
  // long as the process.
  for (;;) {
    try {
      platform::RunLoop::Current()->Run();
      return 0;
    } catch (const HXException& e) {
      ReportError("HXThread::ThreadWorker - HX Exception: %s.",
                  EscapeForLog(e.GetMessage()).c_str());
    } catch (...) {
      ReportError("HXThread::ThreadWorker - General exception.");
    }
  }
}

void HXThread::Exit() {
  // The main thread's loop is the process's: only a worker may end its own.
  RAVELO_CHECK(!OnMainThread());
  platform::RunLoop::Current()->Stop();
}

void HXThread::TaskEntry(HXThread* thread) {
  thread->mQueue = platform::RunLoop::Current();
  thread->AddEventType(kHXEventClassSystem, kHXEventKindKillThread);
  thread->mStartSemaphore.release();
  // A derived worker's set-up that raises ends this thread, logged, never
  // the process.
  try {
    thread->ThreadWorker();
  } catch (const HXException& e) {
    ReportError("HXThread::ThreadWorker - HX Exception: %s.", EscapeForLog(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("HXThread::ThreadWorker - General exception.");
  }
}
