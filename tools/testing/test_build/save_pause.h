// The cache files' file system in the test build: the real one, except that
// while saves are paused every save waits just before the rename that would
// put its new file in place. A crash test turns the pause on, waits until a
// save is held (the control socket's status lists it), kills the daemon and
// checks that the cache file on disk is the old one, whole.
//
// It is installed through the cache files' own seam (RVFileSystem's
// SetForTesting), which only the test build's set-up calls: the production
// program never holds a pause.
//
// Thread-safe: the daemon's threads save while the control thread switches
// the pause. Owned by the test build's set-up for the life of the process.

#ifndef RAVELO_TOOLS_TESTING_TEST_BUILD_SAVE_PAUSE_H_
#define RAVELO_TOOLS_TESTING_TEST_BUILD_SAVE_PAUSE_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "client/Utilities/RVFileSystem.h"
#include "tools/testing/test_build/journal.h"

namespace test_build {

class SavePause final : public RVPassingFileSystem {
 public:
  // |journal| (not owned, may be null) gets a line for every save held.
  explicit SavePause(Journal* journal) : journal_(journal) {}

  // Waits while paused, then renames.
  int Rename(const char* from, const char* to) override;

  // Off lets every held save go on.
  void SetPaused(bool paused);
  bool paused() const;
  // The files whose saves are held now, in the order they arrived.
  std::vector<std::string> held() const;

 private:
  Journal* const journal_;
  mutable std::mutex mutex_;  // guards the two below
  std::condition_variable resumed_;
  bool paused_ = false;
  std::vector<std::string> held_;
};

}  // namespace test_build

#endif  // RAVELO_TOOLS_TESTING_TEST_BUILD_SAVE_PAUSE_H_
