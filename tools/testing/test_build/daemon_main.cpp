// ravelo-daemon-test-build: the same daemon as RaveloDaemon (RVDaemonMain,
// RVDaemonStop), built on the test build's machinery (test_build.h) in place
// of the computer: a manual clock, journaling system actions and notices,
// the cache-save pause, a fake reachability network, and the control socket
// that steers them. Nothing it does can halt, restart, set the clock of, kill
// on or log anybody out of the computer it runs on; scripts/check-test-build.sh
// shows the code that could is not even in it. Its push listener listens on
// loopback only.
//
// Run it under a temporary root (RAVELO_ROOT); with --real-clock it runs on
// the computer's clock rather than the manual one (to measure the daemon
// idle). Exit status as RaveloDaemon's (2 for an unknown argument):
// 0 when "Client Enabled" is absent or 0, or when stopped by SIGTERM; 1 when
// the plug-in port's name (or the control socket's) is taken, or "Client
// Port" cannot be listened on; 2 when stopped but the session data could not
// be saved.

#include <stdio.h>

#include <memory>
#include <string>

#include "client/Application/RVDaemonMain.h"
#include "client/Application/RVDaemonStop.h"
#include "platform/time/run_loop.h"
#include "tools/testing/test_build/test_build.h"

int main(int argc, char** argv) {
  platform::RunLoop* loop = platform::RunLoop::Current();
  test_build::TestBuild::Options build_options;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--real-clock") {
      build_options.real_clock = true;
    } else {
      fprintf(stderr, "usage: ravelo-daemon-test-build [--real-clock]\n");
      return 2;
    }
  }
  test_build::TestBuild& build = test_build::TestBuild::Install(build_options);
  // Before the control thread and every thread of the daemon start, so that
  // they all inherit the blocked signals.
  std::string error;
  std::unique_ptr<RVDaemonStop> stop = RVDaemonStop::Install({}, &error);
  if (!stop)
    fprintf(stderr, "ravelo-daemon-test-build: %s\n", error.c_str());
  if (!build.StartControl(&error)) {
    fprintf(stderr, "ravelo-daemon-test-build: no control socket: %s\n", error.c_str());
    return RVDaemonMain::kExitPortFailed;
  }

  RVDaemonMain::Options options;
  options.run_loop = loop;
  options.context.reachability_network = build.network();
  options.context.listener_bind_address = "127.0.0.1";
  return RVDaemonMain::main(options);
}
