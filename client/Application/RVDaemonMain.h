// RVDaemonMain: the daemon's entry. main reads "Client Enabled" and returns
// 0 at once when the client is not enabled, saying why and what to set in
// one line on the standard error output (the journal, under the service
// manager; no log of our own exists yet) (1, with a line on the standard
// error output and in the system log, when the preferences file exists but
// cannot be read or parsed); otherwise it opens the plug-in's
// message port "com.halvex.ravelo.daemon" on the main run loop and runs that
// loop for the life of the process. Nothing else starts until the first
// message arrives on the port: that message makes the start-up context
// (CContext) and begins its start-up, whose server exchanges run on the
// context's refresh worker (CContext::InitialiseInBackground); the message
// and every later one are served meanwhile, the reads from the computer as
// not yet started, the log-ons once the start-up has ended.
// The process's RSA key pair alone is made before the loop runs, so that the
// push listener start-up opens listens at once.
//
// A program's main() decides what the daemon runs on and passes it in
// Options; main here reads no globals beyond the preferences. The program
// installs the system actions (and, in a test build, the clock) before it
// calls main.
//
// Call once, on the thread that is to be the daemon's main thread, before
// the program starts threads of its own: main keeps the C library to one
// allocation arena for the whole process.

#ifndef RAVELO_CLIENT_APPLICATION_RVDAEMONMAIN_H_
#define RAVELO_CLIENT_APPLICATION_RVDAEMONMAIN_H_

#include "client/Application/Context.h"
#include "client/Shared/RVSharedNames.h"
#include "platform/time/run_loop.h"

class RVDaemonMain {
 public:
  static constexpr char kClientEnabledKey[] = "Client Enabled";
  static constexpr const char* kDomain = kRaveloPreferencesDomain;

  // Exit statuses.
  static constexpr int kExitDisabled = 0;
  static constexpr int kExitPortFailed = 1;
  // The preferences file exists but cannot be read or parsed.
  static constexpr int kExitPreferencesBroken = 1;

  struct Options {
    // The loop main runs and the port is served on: the calling thread's
    // (RunLoop::Current()), which null also means. main returns 0 when it
    // stops (a test build's way out).
    platform::RunLoop* run_loop = nullptr;
    // What the start-up context works with (see CContext::Collaborators):
    // the daemon passes the defaults; a test build swaps the reachability
    // network, the listener's address and the like.
    CContext::Collaborators context;
  };

  RVDaemonMain() = delete;

  // The exit status: 0 when the client is not enabled or the loop stopped,
  // 1 when the port could not be opened or the preferences are unusable.
  static int main(const Options& options);
};

#endif  // RAVELO_CLIENT_APPLICATION_RVDAEMONMAIN_H_
