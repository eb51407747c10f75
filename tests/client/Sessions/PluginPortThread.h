// PluginPortThread: the plug-in's port for tests that drive the session
// manager's loop on their own thread.
//
// The login window's calls reach the daemon on a thread
// of their own, as the daemon's main thread makes them, and the engine decides
// whether a call waits behind the session's events in hand. A call it runs as
// one of those events waits in the queue, and the driver runs the manager's
// loop until it is done; a call it makes at once is done on the port's thread
// while the loop waits. A call done at once that posts an event of its own (a
// log-out's hand-over) is told from a queued one by ending within a moment; a
// port thread slower than that under load only has the loop run early, which
// is the order a queued call gets anyway.
//
// One per test (or soak); its thread is the port's. Call is made from the
// thread that runs the manager's loop.

#ifndef RAVELO_TESTS_CLIENT_SESSIONS_PLUGINPORTTHREAD_H_
#define RAVELO_TESTS_CLIENT_SESSIONS_PLUGINPORTTHREAD_H_

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "client/Sessions/RVSessionEvents.h"
#include "platform/time/run_loop.h"

namespace session_test {

class PluginPortThread {
 public:
  PluginPortThread() : thread_([this] { Serve(); }) {}
  ~PluginPortThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  PluginPortThread(const PluginPortThread&) = delete;
  PluginPortThread& operator=(const PluginPortThread&) = delete;

  // Makes |call| on the port; |events| is the session's queue. A raise out
  // of the call is raised again here.
  void Call(const RVSessionEvents& events, std::function<void()> call) {
    const int before = events.PendingCount();
    std::unique_lock<std::mutex> lock(mutex_);
    call_ = std::move(call);
    done_ = false;
    raised_ = nullptr;
    changed_.notify_all();
    for (;;) {
      if (done_) {
        break;
      }
      if (events.PendingCount() > before) {
        // Queued, or done at once after posting an event of its own.
        if (!changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
          lock.unlock();
          platform::RunLoop::Current()->RunUntilIdle();
          lock.lock();
        }
        continue;
      }
      changed_.wait_for(lock, std::chrono::microseconds(200), [this] { return done_; });
    }
    if (raised_) {
      std::rethrow_exception(std::exchange(raised_, nullptr));
    }
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || call_ != nullptr; });
      if (quit_) {
        return;
      }
      std::function<void()> call = std::move(call_);
      call_ = nullptr;
      lock.unlock();
      std::exception_ptr raised;
      try {
        call();
      } catch (...) {
        raised = std::current_exception();
      }
      lock.lock();
      raised_ = raised;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> call_;
  bool done_ = true;
  bool quit_ = false;
  std::exception_ptr raised_;
  std::thread thread_;
};

}  // namespace session_test

#endif  // RAVELO_TESTS_CLIENT_SESSIONS_PLUGINPORTTHREAD_H_
