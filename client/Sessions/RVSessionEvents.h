// RVSessionEvents: the one queue of the session's events. Everything that
// changes the session or what the computer is held for (the plug-in port's
// log-ons, cancels and "PluginStartup", the server's pushes, the ticks, the
// broadcasts, the reservation manager's fetches) runs on one run loop, the
// session manager's, one event at a time and in the order the events arrive.
// A log-on can then never meet a hand-over halfway: whatever arrives while
// one event runs waits for it to end.
//
// A caller on the loop's own thread runs its event at once (it is already
// inside an event). A caller on another thread posts the event and waits for
// it; when the loop has not started it within the queue's limit, or by the
// caller's own deadline (platform/time/caller_deadline.h) when that comes
// sooner, a
// withdrawable event is withdrawn (it will never run, and the caller tells
// its own caller it failed), while an event that must not be lost (a cancel,
// a log-out) stays queued and runs in its turn. An event that has started is
// always waited for to its end: its exchanges with the server bound it.
//
// The end of an event: when the outermost event running on a thread ends
// (an event called from inside another is part of it), the queue runs its
// end hook (the session manager publishes its snapshot there, see
// RVSessionSnapshot.h) and then what the event put off to its end
// (AtEventEnd: the broadcasts that announce the change), all before the
// event's caller hears that it ended. A reader told of a change, or a caller
// whose event has ended, then finds it in the snapshot. Work on the loop
// that is not queued as an event (the ticks, the broadcasts the manager
// observes, the start-up's recovery) and the operations the reservation
// manager calls open an EventScope of their own, which counts as an event.
//
// A caller that must not wait (a port serving other peers meanwhile) submits
// its event instead (Submit): the event is queued with its caller's deadline
// and the caller is told on the loop how it ended, after the event's own
// work (and whatever it posted, such as a hand-over, is queued behind it).
//
// Waiting is counted on platform::GetClock(), so tests in virtual time move
// the limit with their clock.
//
// Ownership: one per session manager, bound to its loop once the manager's
// thread has set up (Bind). Until then, and once the loop's thread has ended,
// events run on the caller's thread (nothing else can run them).
//
// Threads: any thread may call Run and Post. A caller must hold no engine
// lock while it waits (the event it waits for may need that lock); a caller
// that does is reported as a lock-order fault and its event runs at once on
// its own thread, as before the queue.

#ifndef RAVELO_CLIENT_SESSIONS_RVSESSIONEVENTS_H_
#define RAVELO_CLIENT_SESSIONS_RVSESSIONEVENTS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/time/run_loop.h"

class RVSessionEvents {
 public:
  // What a caller on another thread does when its event has not started in
  // time.
  enum class OnLateStart {
    kWithdraw,  // the event never runs; Run returns false
    kKeep,      // the event runs in its turn; Run returns false at once
  };

  // How long a caller waits for its event to start: well inside the login
  // module's limit for a log-on call, so a log-on the module gave up on is
  // withdrawn before it can run, never done behind its back.
  static constexpr int64_t kDefaultStartLimitSeconds = 60;

  RVSessionEvents() = default;
  RVSessionEvents(const RVSessionEvents&) = delete;
  RVSessionEvents& operator=(const RVSessionEvents&) = delete;
  // Events still queued never run.
  ~RVSessionEvents();

  // The loop events run on; once, on that loop's thread.
  void Bind(platform::RunLoop* loop);
  platform::RunLoop* Loop() const { return mLoop.load(); }

  // For tests: the limit a caller waits for its event to start.
  void SetStartLimitSecondsForTesting(int64_t seconds) { mStartLimitSeconds = seconds; }

  // Whether the calling thread is the loop's (or no loop is bound): an
  // event may run here at once.
  bool IsOnLoop() const;

  // Runs |event| as one of the session's events and waits for it. True when
  // it ran to its end (an exception it raised is raised again here); false
  // when it did not start within the limit (see OnLateStart). A |kKeep|
  // event may outlive the call: it must own what it uses.
  bool Run(const char* what, std::function<void()> event, OnLateStart late);

  // How a submitted event ended.
  enum class Outcome {
    kRan,        // ran to its end
    kWithdrawn,  // never ran: its caller's deadline had passed, or it withdrew
    kFailed,     // ran and raised (logged)
  };

  // Queues |event| behind those already queued and returns at once (any
  // thread, also the loop's own). When its turn comes, a |kWithdraw| event
  // whose |deadline| (monotonic microseconds, platform::GetClock()) has
  // passed, or whose caller has withdrawn it (|withdrawn| true; may be
  // empty), never runs; a |kKeep| event always runs. A withdrawable event
  // runs under its deadline (platform::ScopedCallerDeadline). Then |done|
  // is told the outcome, on the loop. With no loop bound, or once the
  // loop's thread has ended, both run at once on the caller's thread.
  void Submit(const char* what,
              int64_t deadline,
              OnLateStart late,
              std::function<void()> event,
              std::function<void(Outcome)> done,
              std::function<bool()> withdrawn = {});

  // Queues |event| behind those already queued and returns at once, also
  // on the loop's own thread (the event then runs after the one in hand).
  // With no loop bound it runs at once. Never raises: an exception the
  // event raises is logged.
  void Post(const char* what, std::function<void()> event);

  // The hook run at the end of each outermost event, on the thread that ran
  // it; once, before the first event. It must not raise (what it raises is
  // logged).
  void SetEventEndHook(std::function<void()> hook);

  // Puts |action| off to the end of the outermost event running on this
  // thread (after the end hook), or runs it now when none runs here. Never
  // raises: what |action| raises is logged.
  static void AtEventEnd(std::function<void()> action);

  // Whether an event of any queue runs on the calling thread.
  static bool InEvent();

  // When the withdrawable event running on the calling thread was handed
  // to the queue by its caller (monotonic microseconds), so that the work
  // can tell its caller's wait behind other events from its own; -1 outside
  // such an event (an event run at once has waited for nothing).
  static int64_t CallerQueuedAtMicros();

  // How many withdrawable events wait in the queue, their callers waiting
  // for them (any thread).
  int CallersWaiting() const { return mCallersWaiting.load(); }

  // Work that counts as one event of |events| for as long as the scope
  // lives: inside another event it is part of that one; otherwise its end
  // runs the end hook and the actions put off to it. On the thread the work
  // runs on.
  class EventScope {
   public:
    explicit EventScope(RVSessionEvents& events);
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;
    ~EventScope();

   private:
    RVSessionEvents& mEvents;
  };

  // How many events wait in the queue or run now (for tests that drive the
  // loop in step with callers on other threads).
  int PendingCount() const { return mShared->pending.load(); }

 private:
  struct Ticket;
  // What queued events share with the queue; they hold it, so it outlives
  // the queue when a loop (a test's) outlives the manager.
  struct Shared {
    std::atomic<bool> alive{true};
    std::atomic<int> pending{0};
  };
  // Queues |closure|; false when the loop's thread has ended.
  bool Queue(platform::RunLoop* loop, std::function<void()> closure);
  static void RunLogged(const char* what, const std::function<void()>& event);
  // The end hook, for the outermost EventScope ending.
  void EventEnded();

  std::function<void()> mEventEndHook;

  std::atomic<platform::RunLoop*> mLoop{nullptr};
  std::atomic<int64_t> mStartLimitSeconds{kDefaultStartLimitSeconds};
  std::atomic<int> mCallersWaiting{0};
  std::shared_ptr<Shared> mShared = std::make_shared<Shared>();
};

#endif  // RAVELO_CLIENT_SESSIONS_RVSESSIONEVENTS_H_
