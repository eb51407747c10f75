// The PrivilegedLauncher of tests (platform/actions/privileged_launch.h).
//
// Not thread-safe: one thread runs it, and the test reads it after.

#ifndef RAVELO_PLATFORM_TESTING_RECORDING_PRIVILEGED_LAUNCHER_H_
#define RAVELO_PLATFORM_TESTING_RECORDING_PRIVILEGED_LAUNCHER_H_

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/actions/privileged_launch.h"

namespace platform {

// Records each run's arguments and answers with scripted results; starts
// nothing. Unscripted runs succeed (exit status 0).
class RecordingPrivilegedLauncher : public PrivilegedLauncher {
 public:
  LaunchResult Run(const std::vector<std::string>& args) override;

  // The next runs answer these, in turn; after them, |default_result|.
  void Script(std::vector<LaunchResult> results);

  // Called with each run's arguments before it answers (a test can make it
  // do what the tool would).
  std::function<void(const std::vector<std::string>&)> on_run;
  LaunchResult default_result = {LaunchError::kNone, 0, {}};
  std::vector<std::vector<std::string>> runs;

 private:
  std::deque<LaunchResult> scripted_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_TESTING_RECORDING_PRIVILEGED_LAUNCHER_H_
