// Helpers for tests of code that runs on run loops: a thread that runs its
// own loop, and a way to wait until a loop has done what was due.

#ifndef RAVELO_TESTS_PLATFORM_TIME_RUN_LOOP_TEST_UTIL_H_
#define RAVELO_TESTS_PLATFORM_TIME_RUN_LOOP_TEST_UTIL_H_

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/time/run_loop.h"

namespace ravelo_test {

// Long enough never to be reached unless something is broken.
constexpr std::chrono::seconds kGiveUp{5};

// A thread that runs its own loop from construction until destruction.
class LoopThread {
 public:
  LoopThread() {
    thread_ = std::thread([this] {
      platform::RunLoop* loop = platform::RunLoop::Current();
      ready_.set_value(loop);
      loop->Run();
    });
    loop_ = ready_.get_future().get();
  }
  ~LoopThread() {
    loop_->Stop();
    thread_.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  platform::RunLoop* loop() const { return loop_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::promise<platform::RunLoop*> ready_;
  std::thread thread_;
  platform::RunLoop* loop_ = nullptr;
};

// Waits until |loop| has run everything that was due when this was called
// (timers due now run before a zero-delay timer added after them, and
// earlier posted closures before it). False when the loop did not get there.
inline bool Flush(platform::RunLoop* loop) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> future = done->get_future();
  // Posted first so that closures queued earlier run before the timer too.
  bool queued = loop->Post([loop, done] { loop->AddTimer(0, 0, [done] { done->set_value(); }); });
  if (!queued)
    return false;
  return future.wait_for(kGiveUp) == std::future_status::ready;
}

// Runs |loop| (the calling thread's) until |done| holds, waiting briefly in
// real time between turns, for work another thread hands the loop (a
// resolver's answer). False when it did not hold within kGiveUp.
template <typename Predicate>
bool RunLoopUntil(platform::RunLoop* loop, Predicate done) {
  auto give_up = std::chrono::steady_clock::now() + kGiveUp;
  for (;;) {
    loop->RunUntilIdle();
    if (done())
      return true;
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_PLATFORM_TIME_RUN_LOOP_TEST_UTIL_H_
