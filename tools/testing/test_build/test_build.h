// The machinery of the daemon's test build: everything that makes the same
// daemon code safe and steerable as a process under a temporary root. The
// production program never links it.
//
// Install() puts in place, for the whole process:
// - a manual clock (platform/time/clock.h), starting at the computer's time, which
//   moves only when the control socket moves it (the daemon's clock
//   setting is journaled and moves nothing); or, with Options::real_clock,
//   none: the daemon runs on the computer's clock (to measure what it costs
//   idle) and the control socket refuses to move it;
// - JournalingSystemActions and JournalingUserNotices
//   (journaling_actions.h), writing the journal (journal.h): no halt,
//   restart, clock change, kill or log-out reaches the computer;
// - SavePause (save_pause.h) as the cache files' file system;
// - a FakeReachabilityNetwork for the daemon's reachability watcher, in
//   which the "Server Address" host is reachable until told otherwise.
//
// StartControl() then opens the control socket (control_protocol.h) on a
// thread of its own, so that a test can move the clock even while the
// daemon's main thread waits on the server. Only the user the daemon runs as
// may use it.
//
// Install from main before any thread starts; one per process, never
// destroyed (threads may act through it while the process exits). Execute
// may be called from any thread.

#ifndef RAVELO_TOOLS_TESTING_TEST_BUILD_TEST_BUILD_H_
#define RAVELO_TOOLS_TESTING_TEST_BUILD_TEST_BUILD_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/testing/fake_reachability_network.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tools/testing/test_build/control_protocol.h"
#include "tools/testing/test_build/journal.h"
#include "tools/testing/test_build/journaling_actions.h"
#include "tools/testing/test_build/save_pause.h"

namespace test_build {

class TestBuild {
 public:
  struct Options {
    // The computer's clock rather than a manual one.
    bool real_clock = false;
  };

  // Installs the machinery above for the rest of the process. The first
  // call's options hold.
  static TestBuild& Install(const Options& options);
  static TestBuild& Install();

  // For the tests of this machinery, run whole in one process: the next
  // Install() puts a fresh machinery in place (a new clock at the computer's
  // time, a journal under the root in force then). The one before is left,
  // never destroyed, to whatever still holds it. The test's thread only,
  // with none of the machinery's threads running.
  static void ForgetForTesting();

  // Opens the control socket on its thread. False, with a sentence in
  // |error_text|, when it cannot be opened (its name is taken, for one).
  bool StartControl(std::string* error_text);

  // Carries out one command and returns its reply; what the control socket
  // does with each request.
  std::string Execute(std::string_view request);

  // The manual clock, which the daemon follows unless real_clock() is true.
  platform::ManualClock& clock() { return clock_; }
  bool real_clock() const { return real_clock_; }
  JournalingSystemActions& actions() { return actions_; }
  SavePause& save_pause() { return save_pause_; }
  // For the daemon's reachability watcher.
  std::shared_ptr<platform::FakeReachabilityNetwork> network() { return network_; }

 private:
  explicit TestBuild(const Options& options);
  ~TestBuild() = delete;

  std::string Run(const ControlCommand& command);
  std::string Status();
  std::string SetReachable(const ControlCommand& command);
  void Advance(int64_t seconds, int64_t step);
  void ServeControl(std::string* error_text, bool* opened);

  const bool real_clock_;
  platform::ManualClock clock_;
  Journal journal_;
  JournalingSystemActions actions_;
  JournalingUserNotices notices_;
  SavePause save_pause_;
  std::shared_ptr<platform::FakeReachabilityNetwork> network_;

  std::mutex mutex_;  // one command at a time; guards reachable_
  std::map<std::string, bool> reachable_;
  std::thread control_thread_;
};

}  // namespace test_build

#endif  // RAVELO_TOOLS_TESTING_TEST_BUILD_TEST_BUILD_H_
