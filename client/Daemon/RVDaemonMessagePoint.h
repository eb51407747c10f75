// RVDaemonMessagePoint: the daemon's end of the plug-in's message port,
// "com.halvex.ravelo.daemon", through which the authorization plug-in in the
// login window drives the log-on: it asks what to show and whether the
// computer may be used, checks logon ids and passwords, starts and cancels
// sessions and asks for a restart or a halt.
//
// Every request names one of the plug-in's functions (RVPluginFunctions.h
// binds the daemon's 44 to the engine) and is handled in the order below:
//
//  1. The first message, whatever it holds, runs the start-up hook (the
//     daemon's whole start-up) and then makes the function table; both run
//     once, and a failure in either is logged, never retried. The daemon's
//     start-up waits on the server, so it runs off the port's thread
//     (Options::startUpInBackground): until it ends, the port serves the
//     table of the computer not yet started, whose reads answer at once,
//     and every function that runs as an event waits, in its turn, for the
//     start-up's end (or its caller's deadline).
//  2. The message is decoded (RVPluginPortCodec.h): deciphered under the
//     port key, checked to be UTF-8 and split at the form feeds.
//  3. Field 0 is compared, exactly, with the names in table order; the
//     first equal name is handled when the request carries at least the
//     fields that function reads.
//  4. The function's reply fields, if it makes any, are joined and
//     enciphered into the reply data.
//
// A function that answers at once (a read, a log line, a notice) runs on the
// port's thread as its message arrives. One that changes the session (the
// log-ons, their cancel and completion, "PluginStartup", "StartSession") is
// one of the session's events: its call is handed to the session manager's
// loop with the caller's deadline and the port goes on serving every other
// peer; the reply goes out when the event ends. The port's thread never
// waits on the engine or the server, so a slow server exchange holds up no
// read and no other peer. Event functions are handed over one at a time, in
// the order their messages came, whichever connection they came on: each
// finds the one before, and whatever that one queued behind itself (a
// log-out's hand-over), wholly done.
//
// The caller's deadline is the login module's limit (RVLogonCallLimit.h, from
// the same "Server Timeout"), so no field is added to the messages. A reply
// not in by then is given up: the connection closes without one, which the
// module reads as "not answering", and a log-on that has not started by then
// never runs. A cancel and a log-out always run in their turn.
//
// A message that cannot be decoded, a name that is not in the table, too few
// fields and a function that raises get an error line and no reply; none of
// them changes anything, and the next message is served as usual. Only root
// may send (the port's allow rule), so no other user of the computer can log
// on for somebody or halt the computer.
//
// One object, made by the daemon's main before its run loop starts and kept
// for the life of the process. Make it, open it, use it and destroy it on one
// thread, the one whose run loop serves it (the main thread); the start-up
// hook, the functions that answer at once and |served| run there.

#ifndef RAVELO_CLIENT_DAEMON_RVDAEMONMESSAGEPOINT_H_
#define RAVELO_CLIENT_DAEMON_RVDAEMONMESSAGEPOINT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/Daemon/RVPluginPortCodec.h"
#include "library/mfc/CString.h"

namespace platform {
class LocalPortOwner;
class RunLoop;
}  // namespace platform

// One function of the plug-in: its name, how many fields after the name it
// reads, and what it does. The handler gets every field after the name (at
// least |fieldsRead| of them) and returns its reply fields, or nullopt for a
// function that sends no reply.
//
// |submit| is empty for a function that answers at once. For one that runs as
// one of the session's events it hands |call| (the handler's call) to the
// session's loop: |call| runs there unless it is withdrawn (see
// RVSessionEvents::Submit), and then |done| is told, on that loop, whether it
// ran to its end. |withdrawn| tells whether the caller has gone.
struct RVPluginFunction {
  using Arguments = std::vector<CString>;
  using Reply = std::optional<std::vector<CString>>;
  using Handler = std::function<Reply(const Arguments& arguments)>;
  using Submit = std::function<void(const char* name,
                                    int64_t deadline_micros,
                                    std::function<void()> call,
                                    std::function<void(bool ran)> done,
                                    std::function<bool()> withdrawn)>;

  const char* name;
  size_t fieldsRead;
  Handler handler;
  Submit submit = {};
};

// Compared in order; the first equal name wins.
using RVPluginFunctionTable = std::vector<RVPluginFunction>;

class RVDaemonMessagePoint {
 public:
  static constexpr char kBadMessageError[] =
      "RVDaemonMessagePoint::MessageCallback - Bad message from plugin.";
  static constexpr char kBadFunctionError[] =
      "RVDaemonMessagePoint::MessageCallback - Bad function request from plugin: %s";

  struct Options {
    // Runs once, before the first message is handled: the daemon's start-up.
    // Empty: nothing to start.
    std::function<void()> startUp;
    // Makes the table of functions served, once, right after |startUp| (the
    // functions reach what the start-up made). Empty: no function at all.
    std::function<RVPluginFunctionTable()> functions;
    // Told of every function that ran, after it ran: its name, the process
    // that sent it (0 when unknown) and its reply fields (null for none).
    // Empty: nobody is told.
    std::function<
        void(std::string_view function, pid_t peer, const std::vector<std::string>* reply)>
        served;
    // The key messages are enciphered under.
    RVPluginPortCodec::Key key = RVPluginPortCodec::PortKey();
    // The caller's limit in milliseconds, asked at each request. Empty: the
    // limit for the default "Server Timeout".
    std::function<int64_t()> callLimitMillis;
    // The start-up run elsewhere, in place of |startUp| when set: begins it
    // and returns at once, and calls |started| once, on any thread, when it
    // has ended (whether or not it succeeded). Meanwhile the port serves
    // the table |functionsBeforeStartUp| makes (made right after the hook
    // returns): its functions that answer at once answer from it; each
    // function that runs as an event waits in its turn until the start-up
    // has ended, and is then handed over by its name from the table
    // |functions| makes, unless its caller's deadline has passed. The port's
    // thread never waits for the start-up.
    std::function<void(std::function<void()> started)> startUpInBackground;
    std::function<RVPluginFunctionTable()> functionsBeforeStartUp;
  };

  // The port's only client (the login window's module) connects, asks and
  // waits, and connects again when it finds its connection closed: an idle
  // connection is closed after a few seconds, and when the port is full the
  // one idle longest makes room, so idle connections (every peer is root, so
  // a cap per user would not help) cannot keep the login window out.
  static constexpr int64_t kIdleTimeoutMillis = 5000;

  explicit RVDaemonMessagePoint(Options options);
  RVDaemonMessagePoint(const RVDaemonMessagePoint&) = delete;
  RVDaemonMessagePoint& operator=(const RVDaemonMessagePoint&) = delete;
  ~RVDaemonMessagePoint();

  // Opens the port "com.halvex.ravelo.daemon" on the calling thread's run
  // loop, for root peers only. Returns true on FAILURE (the name is held by
  // another process, or the socket cannot be made), with a sentence for the
  // log in |errorText| when it is not null; false when the port is open.
  bool Open(std::string* errorText = nullptr);
  bool IsOpen() const { return mPort != nullptr; }

  // The answer to one message: its data from the process |peer| (0:
  // unknown), given up at |deadline| (monotonic microseconds) or once
  // |withdrawn| says so (may be empty). |reply| is called once, on this
  // thread, with the enciphered reply or nullopt for none: before this
  // returns for a function that answers at once, when its event ends for
  // one that runs as an event. An event that did not run to its end
  // (withdrawn, or raised) is answered |unanswered|: its connection closes
  // without a reply, since a function whose reply is none would otherwise
  // be read as done. Never raises.
  using ReplyTo = std::function<void(std::optional<std::string> reply, bool unanswered)>;
  void HandleMessage(std::string_view data,
                     pid_t peer,
                     int64_t deadline,
                     std::function<bool()> withdrawn,
                     ReplyTo reply);

  // For tests and tools: HandleMessage with the caller's limit from now,
  // running this thread's loop until the answer is in (an event's loop must
  // be this one or another that runs).
  std::optional<std::string> MessageHandler(std::string_view data, pid_t peer = 0);

  // Runs the function |name|, which reads no fields, as the daemon's own
  // request: through the same entry as a plug-in's request, logged the same
  // way when it fails, without a reply and without telling |served|. False
  // when no such function is served, it reads fields, or (answering at once)
  // it failed; an event function is handed over in its turn and true.
  bool RunOwnRequest(std::string_view name);

  // The caller's limit now, in milliseconds.
  int64_t CallLimitMillis() const;

  // True once the first message has run the start-up hook.
  bool IsContextCreated() const { return mContextCreated; }
  // True once the start-up has ended and |functions| made the table served.
  bool IsStartedUp() const { return mContextCreated && !mStartUpRunning; }

 private:
  void StartUpOnce();
  // The background start-up has ended: the full table replaces the one
  // before it, and the events that waited are handed over.
  void OnStartedUp();
  void MakeFunctions();
  // The function named |name|, or null.
  const RVPluginFunction* Find(std::string_view name) const;

  // An event function's call waiting for its turn.
  struct PendingEvent {
    const RVPluginFunction* function;
    RVPluginFunction::Arguments arguments;
    pid_t peer;
    int64_t deadline;
    std::function<bool()> withdrawn;
    ReplyTo reply;  // empty for the daemon's own request
  };
  // Hands the next waiting event over when none is in hand.
  void SubmitNext();
  void OnEventDone(const PendingEvent& event,
                   bool ran,
                   const std::shared_ptr<RVPluginFunction::Reply>& reply);
  // The reply fields of |reply| in text, told to |served|.
  std::optional<std::vector<std::string>> Served(const RVPluginFunction& function,
                                                 pid_t peer,
                                                 const RVPluginFunction::Reply& reply);
  std::optional<std::string> Encode(const std::optional<std::vector<std::string>>& fields) const;

  Options mOptions;
  platform::RunLoop* const mLoop;
  bool mContextCreated = false;
  // The background start-up runs; no event is handed over until it ends.
  bool mStartUpRunning = false;
  RVPluginFunctionTable mFunctions;
  std::deque<PendingEvent> mWaitingEvents;
  bool mEventInHand = false;
  // What a finished event finds the point through; reset first on
  // destruction, so an event that ends later is dropped. This thread only.
  std::shared_ptr<RVDaemonMessagePoint*> mSelf;
  std::unique_ptr<platform::LocalPortOwner> mPort;
};

#endif  // RAVELO_CLIENT_DAEMON_RVDAEMONMESSAGEPOINT_H_
