/*
 * Records each run's arguments and lets on_run act. It then answers from the front of the scripted
 * queue, or with default_result once the queue is empty.
 */
#include "platform/testing/recording_privileged_launcher.h"

#include <iterator>
#include <utility>

namespace platform {

LaunchResult RecordingPrivilegedLauncher::Run(const std::vector<std::string>& args) {
  runs.push_back(args);
  if (on_run)
    on_run(args);
  if (scripted_.empty())
    return default_result;
  LaunchResult result = std::move(scripted_.front());
  scripted_.pop_front();
  return result;
}

void RecordingPrivilegedLauncher::Script(std::vector<LaunchResult> results) {
  // Replaces any results still queued rather than appending.
  scripted_.assign(std::make_move_iterator(results.begin()),
                   std::make_move_iterator(results.end()));
}

}  // namespace platform
