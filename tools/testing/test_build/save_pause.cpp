/*
 * Holds renames while paused. Rename lists the target in held_, waits on resumed_ until
 * SetPaused(false), removes the entry, and only then renames with the lock released.
 */
#include "tools/testing/test_build/save_pause.h"

#include <algorithm>

namespace test_build {

int SavePause::Rename(const char* from, const char* to) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (paused_) {
      held_.push_back(to);
      if (journal_)
        journal_->Write("save", std::string("held before rename: ") + to);
      resumed_.wait(lock, [this] { return !paused_; });
      // find removes a single entry of |to|, so two held saves of one file each remove their own.
      held_.erase(std::find(held_.begin(), held_.end(), to));
    }
  }
  return Real().Rename(from, to);
}

void SavePause::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = paused;
  if (!paused)
    resumed_.notify_all();
}

bool SavePause::paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

std::vector<std::string> SavePause::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace test_build
