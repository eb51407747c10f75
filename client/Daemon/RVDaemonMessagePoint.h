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
//     once, and a failure in either is logged, never retried.
//  2. The message is decoded (RVPluginPortCodec.h): deciphered under the
//     port key, checked to be UTF-8 and split at the form feeds.
//  3. Field 0 is compared, exactly, with the names in table order; the
//     first equal name is handled when the request carries at least the
//     fields that function reads.
//  4. The function's reply fields, if it makes any, are joined and
//     enciphered into the reply data.
//
// A message that cannot be decoded, a name that is not in the table, too few
// fields and a function that raises get an error line and no reply; none of
// them changes anything, and the next message is served as usual. Only root
// may send (the port's allow rule), so no other user of the computer can log
// on for somebody or halt the computer.
//
// One object, made by the daemon's main before its run loop starts and kept
// for the life of the process. Open it, use it and destroy it on one thread,
// the one whose run loop serves it (the main thread); every function runs
// on that thread, one message at a time.

#ifndef RAVELO_CLIENT_DAEMON_RVDAEMONMESSAGEPOINT_H_
#define RAVELO_CLIENT_DAEMON_RVDAEMONMESSAGEPOINT_H_

#include <sys/types.h>

#include <cstddef>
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
}

// One function of the plug-in: its name, how many fields after the name it
// reads, and what it does. The handler gets every field after the name (at
// least |fieldsRead| of them) and returns its reply fields, or nullopt for a
// function that sends no reply.
struct RVPluginFunction {
  using Arguments = std::vector<CString>;
  using Reply = std::optional<std::vector<CString>>;
  using Handler = std::function<Reply(const Arguments& arguments)>;

  const char* name;
  size_t fieldsRead;
  Handler handler;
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

  // The answer to one message's data from the process |peer| (0: unknown):
  // the enciphered reply, or nullopt for no reply. Never raises.
  std::optional<std::string> MessageHandler(std::string_view data, pid_t peer = 0);

  // Runs the function |name|, which reads no fields, as the daemon's own
  // request: through the same entry as a plug-in's request, logged the same
  // way when it fails, without a reply and without telling |served|. False
  // when no such function is served or it failed.
  bool RunOwnRequest(std::string_view name);

  // True once the first message has run the start-up hook.
  bool IsContextCreated() const { return mContextCreated; }

 private:
  void StartUpOnce();
  // The reply fields of |fields| (already decoded), or nullopt.
  std::optional<std::vector<std::string>> Dispatch(const std::vector<std::string>& fields,
                                                   pid_t peer);
  // The function named |name|, or null.
  const RVPluginFunction* Find(std::string_view name) const;

  Options mOptions;
  bool mContextCreated = false;
  RVPluginFunctionTable mFunctions;
  std::unique_ptr<platform::LocalPortOwner> mPort;
};

#endif  // RAVELO_CLIENT_DAEMON_RVDAEMONMESSAGEPOINT_H_
