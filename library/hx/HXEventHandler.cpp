/*
 * Binds a handler to one run loop through a Binding shared by the object and every closure it
 * posts. AddEventType records the loop on first use and collects the allowed type keys. PostEvent
 * looks up the key under the Binding's mutex, then posts, outside the lock, a closure holding its
 * own reference to the Binding. When the closure runs, it reads owner under the same mutex; the
 * destructor sets owner to null, so closures that run later drop their event. The base
 * MessageHandler logs and aborts.
 */
#include "library/hx/HXEventHandler.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "library/hx/Log.h"
#include "platform/time/run_loop.h"

namespace {

// Reported when the calling thread's loop can no longer take work (its
// thread is ending), the one way binding can fail here.
constexpr int kLoopEndedStatus = -1;

// The class goes in the high 32 bits and the kind in the low 32. For example, class 0x48587973
// with kind 1 gives 0x4858797300000001, so every pair maps to its own key.
uint64_t TypeKey(uint32_t eventClass, uint32_t eventKind) {
  return (static_cast<uint64_t>(eventClass) << 32) | eventKind;
}

// A shift of 24 gives the first character of an HXFourCharCode value, and a shift of 0 gives the
// last.
char CodeChar(uint32_t code, int shift) {
  return static_cast<char>((code >> shift) & 0xFF);
}

}  // namespace

struct HXEventHandler::Binding {
  std::mutex mutex;
  HXEventHandler* owner;  // null once the object is destroyed
  platform::RunLoop* loop = nullptr;
  std::set<uint64_t> types;
};

HXEventHandler::HXEventHandler() : mHandler(std::make_shared<Binding>()) {
  mHandler->owner = this;
}

HXEventHandler::~HXEventHandler() {
  std::lock_guard<std::mutex> lock(mHandler->mutex);
  mHandler->owner = nullptr;
}

void HXEventHandler::AddEventType(uint32_t eventClass, uint32_t eventKind) {
  std::lock_guard<std::mutex> lock(mHandler->mutex);
  if (!mHandler->loop) {
    platform::RunLoop* loop = platform::RunLoop::Current();
    if (loop->IsRetired()) {
      ReportError("Error installing event handler: %d.", kLoopEndedStatus);
      return;
    }
    mHandler->loop = loop;
  } else if (mHandler->loop->IsRetired()) {
    ReportError("Error while adding events to handler: %d.", kLoopEndedStatus);
    return;
  }
  mHandler->types.insert(TypeKey(eventClass, eventKind));
}

bool HXEventHandler::PostEvent(const HXEvent& event) {
  platform::RunLoop* loop;
  {
    std::lock_guard<std::mutex> lock(mHandler->mutex);
    loop = mHandler->loop;
    // The loop is copied under the lock and used after it is released, so Post runs without
    // holding the mutex.
    if (!loop || !mHandler->types.count(TypeKey(event.eventClass, event.eventKind)))
      return false;
  }
  std::shared_ptr<Binding> binding = mHandler;
  return loop->Post([binding, event] {
    HXEventHandler* owner;
    {
      std::lock_guard<std::mutex> lock(binding->mutex);
      owner = binding->owner;
    }
    if (owner)
      owner->MessageHandler(event);
  });
}

platform::RunLoop* HXEventHandler::GetHandlerLoop() const {
  std::lock_guard<std::mutex> lock(mHandler->mutex);
  return mHandler->loop;
}

int32_t HXEventHandler::MessageHandler(const HXEvent& event) {
  ReportError("Unhandled event in HXEventHandler::MessageHandler.");
  ReportDebug(5, "Event Class: %c%c%c%c Event Kind: %c%c%c%c", CodeChar(event.eventClass, 24),
              CodeChar(event.eventClass, 16), CodeChar(event.eventClass, 8),
              CodeChar(event.eventClass, 0), CodeChar(event.eventKind, 24),
              CodeChar(event.eventKind, 16), CodeChar(event.eventKind, 8),
              CodeChar(event.eventKind, 0));
  fprintf(stderr, "Assertion failed: HXEventHandler::MessageHandler: event not handled\n");
  fflush(stderr);
  // abort never returns, so no status value is reached.
  abort();
}
