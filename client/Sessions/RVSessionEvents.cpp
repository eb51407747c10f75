#include "client/Sessions/RVSessionEvents.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "client/Utilities/RVLockOrder.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "platform/time/caller_deadline.h"
#include "platform/time/clock.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
// How often a waiting caller looks at the clock again: a manual clock moves
// without telling the waiter.
constexpr auto kWaitSlice = std::chrono::milliseconds(5);

bool HoldsEngineLock() {
  return RVLockOrder::Holds(RVLockRank::kSession) || RVLockOrder::Holds(RVLockRank::kScheduledList);
}

// The events running on this thread: how deep, and what was put off to the
// end of the outermost one.
struct ThreadEvents {
  int depth = 0;
  std::vector<std::function<void()>> deferred;
};
thread_local ThreadEvents tEvents;

// When the caller of the outermost withdrawable event running on this
// thread queued it; -1 when none runs.
thread_local int64_t tCallerQueuedAt = -1;

// Sets tCallerQueuedAt for an event's run, unless an outer event has.
class CallerQueuedAtScope {
 public:
  explicit CallerQueuedAtScope(int64_t queuedAt) : mOuter(tCallerQueuedAt) {
    if (mOuter < 0)
      tCallerQueuedAt = queuedAt;
  }
  ~CallerQueuedAtScope() { tCallerQueuedAt = mOuter; }
  CallerQueuedAtScope(const CallerQueuedAtScope&) = delete;
  CallerQueuedAtScope& operator=(const CallerQueuedAtScope&) = delete;

 private:
  const int64_t mOuter;
};

void RunAction(const std::function<void()>& action) {
  try {
    action();
  } catch (const HXException& e) {
    ReportError("RVSessionEvents - At the end of an event - HX Exception: %s.",
                EscapeForLog(e.GetMessage().c_str()).c_str());
  } catch (...) {
    ReportError("RVSessionEvents - At the end of an event - General exception.");
  }
}

}  // namespace

RVSessionEvents::EventScope::EventScope(RVSessionEvents& events) : mEvents(events) {
  ++tEvents.depth;
}

RVSessionEvents::EventScope::~EventScope() {
  if (--tEvents.depth > 0) {
    return;
  }
  // The outermost event on this thread has ended: its change is published
  // first, then announced.
  mEvents.EventEnded();
  while (!tEvents.deferred.empty()) {
    std::vector<std::function<void()>> actions = std::move(tEvents.deferred);
    tEvents.deferred.clear();
    for (const std::function<void()>& action : actions) {
      RunAction(action);
    }
  }
}

void RVSessionEvents::SetEventEndHook(std::function<void()> hook) {
  mEventEndHook = std::move(hook);
}

void RVSessionEvents::EventEnded() {
  if (mEventEndHook) {
    RunAction(mEventEndHook);
  }
}

void RVSessionEvents::AtEventEnd(std::function<void()> action) {
  if (tEvents.depth > 0) {
    tEvents.deferred.push_back(std::move(action));
    return;
  }
  RunAction(action);
}

int64_t RVSessionEvents::CallerQueuedAtMicros() {
  return tCallerQueuedAt;
}

bool RVSessionEvents::InEvent() {
  return tEvents.depth > 0;
}

// One event a caller waits for: queued, then running, then done; or
// withdrawn while still queued.
struct RVSessionEvents::Ticket {
  enum class Stage { kQueued, kRunning, kDone, kWithdrawn };
  std::mutex mutex;
  std::condition_variable changed;
  Stage stage = Stage::kQueued;
  // The caller stopped waiting and left the event queued.
  bool abandoned = false;
  std::exception_ptr raised;
};

RVSessionEvents::~RVSessionEvents() {
  mShared->alive = false;
}

void RVSessionEvents::Bind(platform::RunLoop* loop) {
  mLoop.store(loop);
}

bool RVSessionEvents::IsOnLoop() const {
  platform::RunLoop* loop = mLoop.load();
  return loop == nullptr || loop->IsCurrent() || loop->IsRetired();
}

bool RVSessionEvents::Queue(platform::RunLoop* loop, std::function<void()> closure) {
  ++mShared->pending;
  std::shared_ptr<Shared> shared = mShared;
  if (loop->Post([shared, closure = std::move(closure)] {
        if (shared->alive) {
          closure();
        }
        --shared->pending;
      })) {
    return true;
  }
  --mShared->pending;
  return false;
}

bool RVSessionEvents::Run(const char* what, std::function<void()> event, OnLateStart late) {
  platform::RunLoop* loop = mLoop.load();
  if (loop == nullptr || loop->IsCurrent()) {
    EventScope scope(*this);
    event();
    return true;
  }
  if (HoldsEngineLock()) {
    // Waiting here could deadlock against the event in hand.
    RVLockOrder::Fault("an event is waited for under an engine lock");
    EventScope scope(*this);
    event();
    return true;
  }
  auto ticket = std::make_shared<Ticket>();
  // A withdrawable event's caller waits on it: the wait is the daemon's.
  const bool waits = late == OnLateStart::kWithdraw;
  const int64_t queuedAt = platform::GetClock().MonotonicMicros();
  if (waits)
    ++mCallersWaiting;
  const bool queued = Queue(loop, [this, ticket, what, event, waits, queuedAt] {
    if (waits)
      --mCallersWaiting;
    {
      std::lock_guard<std::mutex> lock(ticket->mutex);
      if (ticket->stage == Ticket::Stage::kWithdrawn) {
        ReportInfo("RVSessionEvents - %s was withdrawn before it started.", what);
        return;
      }
      ticket->stage = Ticket::Stage::kRunning;
    }
    std::exception_ptr raised;
    {
      // Ends (and publishes) before the caller hears of it below.
      EventScope scope(*this);
      CallerQueuedAtScope caller(waits ? queuedAt : -1);
      try {
        event();
      } catch (...) {
        raised = std::current_exception();
      }
    }
    std::lock_guard<std::mutex> lock(ticket->mutex);
    if (raised && ticket->abandoned) {
      // Nobody waits to hear of it: the log does.
      try {
        std::rethrow_exception(raised);
      } catch (const HXException& e) {
        ReportError("RVSessionEvents - %s - HX Exception: %s.", what,
                    EscapeForLog(e.GetMessage().c_str()).c_str());
      } catch (...) {
        ReportError("RVSessionEvents - %s - General exception.", what);
      }
      raised = nullptr;
    }
    // Handed over whole: the loop's thread keeps no hold on the exception,
    // so the caller, which reads it, is the one that frees it.
    ticket->raised = std::move(raised);
    ticket->stage = Ticket::Stage::kDone;
    ticket->changed.notify_all();
  });
  if (!queued) {
    if (waits)
      --mCallersWaiting;
    // The loop's thread has ended: nothing else will run the event.
    EventScope scope(*this);
    event();
    return true;
  }
  const int64_t limit = mStartLimitSeconds.load() * kMicrosPerSecond;
  // A caller that gives up sooner than the queue's own limit (the login
  // module, the server waiting on a push) is held to its own deadline.
  const int64_t deadline =
      std::min(platform::GetClock().MonotonicMicros() + limit, platform::CurrentCallerDeadline());
  std::unique_lock<std::mutex> lock(ticket->mutex);
  while (ticket->stage != Ticket::Stage::kDone) {
    if (ticket->stage == Ticket::Stage::kQueued &&
        platform::GetClock().MonotonicMicros() >= deadline) {
      if (late == OnLateStart::kWithdraw) {
        ticket->stage = Ticket::Stage::kWithdrawn;
        ReportError("RVSessionEvents - %s did not start before its caller's limit; withdrawn.",
                    what);
      } else {
        ticket->abandoned = true;
        ReportError(
            "RVSessionEvents - %s did not start before its caller's limit; it runs in its turn.",
            what);
      }
      return false;
    }
    ticket->changed.wait_for(lock, kWaitSlice);
  }
  // Taken out of the ticket, which the loop's thread may be the last to
  // drop: the exception is then freed on this thread, after its handler.
  std::exception_ptr raised = std::move(ticket->raised);
  lock.unlock();
  if (raised) {
    std::rethrow_exception(raised);
  }
  return true;
}

void RVSessionEvents::Submit(const char* what,
                             int64_t deadline,
                             OnLateStart late,
                             std::function<void()> event,
                             std::function<void(Outcome)> done,
                             std::function<bool()> withdrawn) {
  // A withdrawable event's caller waits on it: the wait is the daemon's.
  const bool waits = late == OnLateStart::kWithdraw;
  const int64_t queuedAt = platform::GetClock().MonotonicMicros();
  if (waits)
    ++mCallersWaiting;
  auto turn = [this, what, deadline, late, event = std::move(event), done = std::move(done),
               withdrawn = std::move(withdrawn), waits, queuedAt] {
    if (waits)
      --mCallersWaiting;
    Outcome outcome = Outcome::kRan;
    if (late == OnLateStart::kWithdraw &&
        ((withdrawn && withdrawn()) || platform::GetClock().MonotonicMicros() >= deadline)) {
      ReportError("RVSessionEvents - %s came to its turn after its caller gave up; withdrawn.",
                  what);
      outcome = Outcome::kWithdrawn;
    } else {
      // A kept event runs in full even late: it must not be lost halfway.
      platform::ScopedCallerDeadline scope(late == OnLateStart::kWithdraw ? deadline
                                                                          : platform::kNoDeadline);
      // One event, however many of the manager's operations it makes: the
      // snapshot is published once, before its caller is told.
      EventScope ended(*this);
      CallerQueuedAtScope caller(waits ? queuedAt : -1);
      try {
        event();
      } catch (const HXException& e) {
        ReportError("RVSessionEvents - %s - HX Exception: %s.", what,
                    EscapeForLog(e.GetMessage().c_str()).c_str());
        outcome = Outcome::kFailed;
      } catch (...) {
        ReportError("RVSessionEvents - %s - General exception.", what);
        outcome = Outcome::kFailed;
      }
    }
    if (done) {
      RunLogged(what, [&] { done(outcome); });
    }
  };
  platform::RunLoop* loop = mLoop.load();
  if (loop == nullptr || !Queue(loop, turn)) {
    turn();
  }
}

void RVSessionEvents::Post(const char* what, std::function<void()> event) {
  platform::RunLoop* loop = mLoop.load();
  auto run = [this, what, event] {
    EventScope scope(*this);
    RunLogged(what, event);
  };
  if (loop == nullptr || !Queue(loop, run)) {
    run();
  }
}

void RVSessionEvents::RunLogged(const char* what, const std::function<void()>& event) {
  // A raise here would leave the loop and end the daemon.
  try {
    event();
  } catch (const HXException& e) {
    ReportError("RVSessionEvents - %s - HX Exception: %s.", what,
                EscapeForLog(e.GetMessage().c_str()).c_str());
  } catch (...) {
    ReportError("RVSessionEvents - %s - General exception.", what);
  }
}
