// A per-thread run loop: the one place a thread of the daemon waits.
//
// Each thread has at most one loop, made by RunLoop::Current() on first use.
// A loop runs, one at a time and only on its owning thread, three kinds of
// work: closures posted from any thread, timers (one-shot or repeating, added
// and cancelled from any thread) and file-descriptor sources (added and
// removed on the owning thread). It sleeps in poll(2); other threads wake it
// through an eventfd.
//
// Timers follow platform::GetClock()'s monotonic time. With the system clock
// the loop sleeps until the next deadline; with a ManualClock it sleeps until
// that clock moves or work arrives (every jump of a manual clock, and every
// change of the installed clock, wakes every loop), so tests advance virtual
// time and never wait in real time.
//
// Lifetime: a loop object is never freed (a few hundred bytes per thread
// ever started). When its thread ends, the loop is retired: pending work is
// destroyed on the ending thread, the eventfd closed, and from then on Post,
// AddTimer and the rest quietly do nothing. So any thread may keep a
// RunLoop* for as long as it likes, even past the owner's end.
//
// Work that raises: the exception leaves Run() or RunUntilIdle() to their
// caller (HXThread's worker logs it and runs the loop again); nothing else
// queued is lost by it.

#ifndef RAVELO_PLATFORM_TIME_RUN_LOOP_H_
#define RAVELO_PLATFORM_TIME_RUN_LOOP_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace platform {

// Ids are never reused by a loop; 0 is never a valid id.
using TimerId = uint64_t;
using SourceId = uint64_t;

class RunLoop {
 public:
  using TimerId = platform::TimerId;
  using SourceId = platform::SourceId;

  // The calling thread's loop, made on first use. Never null.
  static RunLoop* Current();

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Owning thread. Runs work as it becomes due until Stop(). A Stop() that
  // arrives while the loop is not running ends the next Run() (or
  // RunUntilIdle()) at once, so a stop sent to a thread that has not reached
  // its loop yet is not lost.
  void Run();

  // Any thread. Ends Run() once the work in hand has finished.
  void Stop();

  // Owning thread; for tests. Runs posted closures, ready descriptors and
  // timers due at the current clock reading, again and again, until nothing
  // is left to do now; then returns without sleeping.
  void RunUntilIdle();

  // Any thread. Calls |callback| on the owning thread |first_delay_micros|
  // from now, then every |interval_micros| (0 or less: once). A repeating
  // timer that fell behind fires once and keeps to its original beat, so a
  // long pause never causes a burst. Returns 0 (and drops |callback|) when
  // the callback is empty or the loop is retired.
  TimerId AddTimer(int64_t first_delay_micros,
                   int64_t interval_micros,
                   std::function<void()> callback);

  // Any thread. After this returns the timer never starts again; when called
  // from another thread, a call already running on the owner may finish.
  // Unknown or already cancelled ids are ignored; a callback may cancel
  // itself.
  void CancelTimer(TimerId id);

  // Owning thread. Calls |callback| with poll's revents whenever |fd| is
  // ready for |poll_events| (POLLIN, POLLOUT; errors and hang-ups are always
  // reported). The loop does not own |fd|: remove the source before closing
  // it. Returns 0 when the loop is retired or the callback is empty.
  SourceId AddFd(int fd, short poll_events, std::function<void(short revents)> callback);

  // Owning thread. Safe from inside any callback, including the source's own.
  void RemoveFd(SourceId id);

  // Any thread. Queues |closure| to run on the owning thread, after those
  // queued before it. Never runs it on the caller's stack. Returns false (and
  // drops |closure|) when the loop's thread has ended.
  bool Post(std::function<void()> closure);

  // Any thread. True from the owning thread's end on.
  bool IsRetired() const;

  // Any thread. True on the thread that owns this loop.
  bool IsCurrent() const;

  // Errno of a failed eventfd at creation, 0 when the loop has its wake-up.
  // A loop without one still works, looking for new work every few
  // milliseconds.
  int WakeupError() const { return wakeup_error_; }

 private:
  struct Timer;
  struct Source;
  friend class RunLoopRegistry;

  RunLoop();
  ~RunLoop() = delete;

  // Each returns whether it ran anything.
  bool RunPostedClosures();
  bool RunDueTimers();
  bool PollSources(int timeout_ms);

  int NextTimeoutMillis();
  bool ConsumeStop();
  void Wake();    // callers hold mutex_
  void Retire();  // the owning thread, as it ends
  void ClockMoved();

  const std::thread::id owner_;
  int wake_fd_ = -1;
  int wakeup_error_ = 0;

  mutable std::mutex mutex_;
  bool retired_ = false;
  bool stop_requested_ = false;
  uint64_t next_id_ = 1;
  std::deque<std::function<void()>> posted_;
  std::map<TimerId, std::shared_ptr<Timer>> timers_;
  std::set<std::pair<int64_t, TimerId>> deadlines_;
  std::map<SourceId, std::shared_ptr<Source>> sources_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_TIME_RUN_LOOP_H_
