// The base of objects that receive typed events on one thread's run loop.
//
// The first AddEventType binds the object to the calling thread's loop; from
// then on PostEvent, from any thread, queues an event of an added type as a
// closure on that loop, and the loop hands it to MessageHandler. An event
// type is two four-character codes, class and kind (HXFourCharCode).
//
// HXThread uses this for its stop event. Destroy a handler on its own thread
// or after that thread has ended: events still queued for a destroyed
// handler are dropped, but one being handled while another thread destroys
// the object cannot be stopped.

#ifndef RAVELO_LIBRARY_HX_HXEVENTHANDLER_H_
#define RAVELO_LIBRARY_HX_HXEVENTHANDLER_H_

#include <cstdint>
#include <memory>

namespace platform {
class RunLoop;
}

// "HXys" -> 0x48587973: the first character in the high byte.
constexpr uint32_t HXFourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

struct HXEvent {
  uint32_t eventClass;
  uint32_t eventKind;
};

class HXEventHandler {
 public:
  HXEventHandler();
  HXEventHandler(const HXEventHandler&) = delete;
  HXEventHandler& operator=(const HXEventHandler&) = delete;
  // Does not uninstall: the types stay bound, and events that arrive later
  // are dropped.
  virtual ~HXEventHandler();

  // The first call binds this object to the calling thread's run loop; later
  // calls (from any thread) add types to that binding. A failure is logged,
  // not raised.
  void AddEventType(uint32_t eventClass, uint32_t eventKind);

  // Any thread. Queues |event| for MessageHandler on the bound loop. Returns
  // false, queueing nothing, when no type was added yet, the type was never
  // added or the loop's thread has ended.
  bool PostEvent(const HXEvent& event);

  // The bound loop; null until the first AddEventType.
  platform::RunLoop* GetHandlerLoop() const;

 protected:
  // Runs on the bound loop for each delivered event; returns 0 when handled.
  // The base version treats the event as a programming error: it logs it
  // and stops the process.
  virtual int32_t MessageHandler(const HXEvent& event);

 private:
  struct Binding;

  // Shared with the closures in flight, so that they can see that this
  // object is gone.
  std::shared_ptr<Binding> mHandler;
};

#endif  // RAVELO_LIBRARY_HX_HXEVENTHANDLER_H_
