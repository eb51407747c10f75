#include "platform/time/run_loop.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/time/clock.h"

namespace platform {

namespace {

// A loop without its eventfd cannot be woken, so it looks for new work this
// often instead.
constexpr int kNoWakeupPollMillis = 10;

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// The first beat of a repeating timer strictly after |now|: missed beats are
// skipped rather than caught up.
int64_t NextBeat(int64_t deadline, int64_t interval, int64_t now) {
  if (deadline > now)
    return deadline;
  int64_t beats = (now - deadline) / interval + 1;
  int64_t step;
  if (__builtin_mul_overflow(beats, interval, &step))
    return INT64_MAX;
  return SaturatingAdd(deadline, step);
}

}  // namespace

struct RunLoop::Timer {
  int64_t deadline;
  int64_t interval;  // 0: one-shot
  std::function<void()> callback;
};

struct RunLoop::Source {
  int fd;
  short events;
  std::function<void(short)> callback;
};

// Knows every loop ever made. Live loops are woken when a test moves or
// swaps the clock; retired ones are kept here so that their memory stays
// owned (loops are never freed; see the header).
class RunLoopRegistry {
 public:
  static RunLoopRegistry& Instance() {
    static RunLoopRegistry* registry = new RunLoopRegistry;
    return *registry;
  }

  RunLoop* Create() {
    RunLoop* loop = new RunLoop;
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(loop);
    return loop;
  }

  void Retire(RunLoop* loop) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      live_.erase(loop);
      retired_.push_back(loop);
    }
    loop->Retire();
  }

 private:
  RunLoopRegistry() {
    AddClockChangeObserver([this] { WakeAll(); });
  }

  void WakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (RunLoop* loop : live_)
      loop->ClockMoved();
  }

  std::mutex mutex_;
  std::set<RunLoop*> live_;
  std::vector<RunLoop*> retired_;
};

namespace {

// Retires the thread's loop as the thread ends. The loop pointer itself is a
// plain thread_local so that Current() stays usable (returning the retired
// loop) from destructors that run after this one.
struct LoopRetirer {
  RunLoop* loop = nullptr;
  ~LoopRetirer() {
    if (loop)
      RunLoopRegistry::Instance().Retire(loop);
  }
};

thread_local RunLoop* t_current = nullptr;
thread_local LoopRetirer t_retirer;

}  // namespace

RunLoop* RunLoop::Current() {
  if (!t_current) {
    t_current = RunLoopRegistry::Instance().Create();
    t_retirer.loop = t_current;
  }
  return t_current;
}

RunLoop::RunLoop() : owner_(std::this_thread::get_id()) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0)
    wakeup_error_ = errno;
}

void RunLoop::Run() {
  while (!ConsumeStop()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (retired_)
        return;
    }
    RunPostedClosures();
    RunDueTimers();
    PollSources(NextTimeoutMillis());
  }
}

void RunLoop::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_requested_ = true;
  Wake();
}

void RunLoop::RunUntilIdle() {
  while (!ConsumeStop()) {
    bool ran = RunPostedClosures();
    ran |= RunDueTimers();
    ran |= PollSources(0);
    if (!ran)
      return;
  }
}

TimerId RunLoop::AddTimer(int64_t first_delay_micros,
                          int64_t interval_micros,
                          std::function<void()> callback) {
  if (!callback)
    return 0;
  auto timer = std::make_shared<Timer>();
  timer->deadline =
      SaturatingAdd(GetClock().MonotonicMicros(), first_delay_micros > 0 ? first_delay_micros : 0);
  timer->interval = interval_micros > 0 ? interval_micros : 0;
  timer->callback = std::move(callback);

  std::lock_guard<std::mutex> lock(mutex_);
  if (retired_)
    return 0;  // |timer| is freed after the lock is released.
  TimerId id = next_id_++;
  timers_[id] = timer;
  deadlines_.insert({timer->deadline, id});
  Wake();
  return id;
}

void RunLoop::CancelTimer(TimerId id) {
  std::shared_ptr<Timer> doomed;  // Freed after the lock is released.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end())
    return;
  doomed = std::move(it->second);
  deadlines_.erase({doomed->deadline, id});
  timers_.erase(it);
}

SourceId RunLoop::AddFd(int fd, short poll_events, std::function<void(short revents)> callback) {
  if (!callback || fd < 0)
    return 0;
  auto source = std::make_shared<Source>();
  source->fd = fd;
  source->events = poll_events;
  source->callback = std::move(callback);

  std::lock_guard<std::mutex> lock(mutex_);
  if (retired_)
    return 0;
  SourceId id = next_id_++;
  sources_[id] = source;
  Wake();
  return id;
}

void RunLoop::RemoveFd(SourceId id) {
  std::shared_ptr<Source> doomed;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sources_.find(id);
  if (it == sources_.end())
    return;
  doomed = std::move(it->second);
  sources_.erase(it);
}

bool RunLoop::Post(std::function<void()> closure) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A refused closure dies with the parameter, after the lock is released.
  if (retired_)
    return false;
  if (closure) {
    posted_.push_back(std::move(closure));
    Wake();
  }
  return true;
}

bool RunLoop::IsRetired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return retired_;
}

bool RunLoop::IsCurrent() const {
  return owner_ == std::this_thread::get_id();
}

bool RunLoop::RunPostedClosures() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(posted_);
  }
  // Closures posted by these run in the next round, so a closure that
  // re-posts itself cannot starve timers and descriptors.
  for (size_t i = 0; i < batch.size(); ++i) {
    try {
      batch[i]();
    } catch (...) {
      // The closure's raise goes to the loop's caller; the rest of the
      // batch goes back in front, so it loses no other work.
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t j = batch.size(); j > i + 1; --j)
        posted_.push_front(std::move(batch[j - 1]));
      throw;
    }
  }
  return !batch.empty();
}

bool RunLoop::RunDueTimers() {
  const int64_t now = GetClock().MonotonicMicros();
  TimerId first_new_id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first_new_id = next_id_;
  }
  bool ran = false;
  for (;;) {
    std::shared_ptr<Timer> timer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_requested_)
        break;
      // Timers added by the callbacks of this round wait for the next one,
      // for the same reason as re-posted closures.
      auto it = deadlines_.begin();
      while (it != deadlines_.end() && it->first <= now && it->second >= first_new_id)
        ++it;
      if (it == deadlines_.end() || it->first > now)
        break;
      TimerId id = it->second;
      deadlines_.erase(it);
      auto found = timers_.find(id);
      timer = found->second;
      if (timer->interval > 0) {
        // Rescheduled before the call, so the callback may cancel it.
        timer->deadline = NextBeat(timer->deadline, timer->interval, now);
        deadlines_.insert({timer->deadline, id});
      } else {
        timers_.erase(found);
      }
    }
    timer->callback();
    ran = true;
  }
  return ran;
}

int RunLoop::NextTimeoutMillis() {
  std::lock_guard<std::mutex> lock(mutex_);
  int timeout = -1;
  if (!posted_.empty() || stop_requested_) {
    timeout = 0;
  } else if (!deadlines_.empty()) {
    int64_t wait = deadlines_.begin()->first - GetClock().MonotonicMicros();
    if (wait <= 0) {
      timeout = 0;
    } else if (dynamic_cast<ManualClock*>(&GetClock()) == nullptr) {
      // Rounded up: waking a moment early would only spin round again.
      int64_t millis = (wait + 999) / 1000;
      timeout = millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
    }
    // A manual clock moves only when a test says so, and then wakes every
    // loop: until that happens there is nothing to wait for.
  }
  if (wake_fd_ < 0 && (timeout < 0 || timeout > kNoWakeupPollMillis))
    timeout = kNoWakeupPollMillis;
  return timeout;
}

bool RunLoop::PollSources(int timeout_ms) {
  std::vector<pollfd> fds;
  std::vector<SourceId> ids;
  int wake_fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_fd = wake_fd_;
    if (wake_fd >= 0)
      fds.push_back({wake_fd, POLLIN, 0});
    for (const auto& [id, source] : sources_) {
      fds.push_back({source->fd, source->events, 0});
      ids.push_back(id);
    }
  }
  if (fds.empty()) {
    // Nothing to watch and no wake-up: just wait out the time-out.
    if (timeout_ms > 0)
      poll(nullptr, 0, timeout_ms);
    return false;
  }
  int ready = poll(fds.data(), fds.size(), timeout_ms);
  if (ready <= 0)
    return false;  // Time-out, or a signal: the caller looks again.

  size_t first_source = 0;
  if (wake_fd >= 0) {
    first_source = 1;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      // Only the owning thread closes wake_fd_ (at retirement), so it is
      // still open here.
      ssize_t n = read(wake_fd, &count, sizeof(count));
      (void)n;
    }
  }
  bool ran = false;
  for (size_t i = first_source; i < fds.size(); ++i) {
    if (!fds[i].revents)
      continue;
    std::shared_ptr<Source> source;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // An earlier callback of this round may have removed this source.
      auto it = sources_.find(ids[i - first_source]);
      if (it == sources_.end())
        continue;
      source = it->second;
    }
    source->callback(fds[i].revents);
    ran = true;
  }
  return ran;
}

bool RunLoop::ConsumeStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool stop = stop_requested_;
  stop_requested_ = false;
  return stop;
}

void RunLoop::Wake() {
  if (wake_fd_ < 0)
    return;
  uint64_t one = 1;
  // EAGAIN means the counter is already non-zero: the loop will wake anyway.
  ssize_t n = write(wake_fd_, &one, sizeof(one));
  (void)n;
}

void RunLoop::ClockMoved() {
  std::lock_guard<std::mutex> lock(mutex_);
  Wake();
}

void RunLoop::Retire() {
  std::deque<std::function<void()>> posted;
  std::map<TimerId, std::shared_ptr<Timer>> timers;
  std::map<SourceId, std::shared_ptr<Source>> sources;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retired_ = true;
    posted.swap(posted_);
    timers.swap(timers_);
    sources.swap(sources_);
    deadlines_.clear();
    if (wake_fd_ >= 0)
      close(wake_fd_);
    wake_fd_ = -1;
  }
  // The dropped work is destroyed here, outside the lock, since destroying a
  // closure may post to this or another loop.
}

}  // namespace platform
