#include "client/Sessions/RVSessionEvents.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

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
  return RVLockOrder::Holds(RVLockRank::kReservationManager) ||
         RVLockOrder::Holds(RVLockRank::kSessionManager) ||
         RVLockOrder::Holds(RVLockRank::kSession) || RVLockOrder::Holds(RVLockRank::kScheduledList);
}

}  // namespace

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
    event();
    return true;
  }
  if (HoldsEngineLock()) {
    // Waiting here could deadlock against the event in hand.
    RVLockOrder::Fault("an event is waited for under an engine lock");
    event();
    return true;
  }
  auto ticket = std::make_shared<Ticket>();
  const bool queued = Queue(loop, [ticket, what, event] {
    {
      std::lock_guard<std::mutex> lock(ticket->mutex);
      if (ticket->stage == Ticket::Stage::kWithdrawn) {
        ReportInfo("RVSessionEvents - %s was withdrawn before it started.", what);
        return;
      }
      ticket->stage = Ticket::Stage::kRunning;
    }
    std::exception_ptr raised;
    try {
      event();
    } catch (...) {
      raised = std::current_exception();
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
    // The loop's thread has ended: nothing else will run the event.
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

void RVSessionEvents::Post(const char* what, std::function<void()> event) {
  platform::RunLoop* loop = mLoop.load();
  if (loop == nullptr || !Queue(loop, [what, event] { RunLogged(what, event); })) {
    RunLogged(what, event);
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
