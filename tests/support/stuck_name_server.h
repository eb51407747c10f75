// A name server that does not answer, through the resolver's seam
// (platform/reachability/name_resolver.h): every look-up waits until the test releases
// it, then answers with the addresses given. Installed for the object's
// life; on destruction it releases what still waits and puts the system's
// look-up back. The waiting look-ups share its state, so one that outlives
// the object ends safely.
//
// Made and destroyed on the test's thread; look-ups come from any thread.

#ifndef RAVELO_TESTS_SUPPORT_STUCK_NAME_SERVER_H_
#define RAVELO_TESTS_SUPPORT_STUCK_NAME_SERVER_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/reachability/name_resolver.h"

namespace ravelo_test {

class StuckNameServer {
 public:
  explicit StuckNameServer(std::vector<std::string> answer = {"127.0.0.1"})
      : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    platform::SetNameLookupForTesting([state = state_](const std::string& host) {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->asked.push_back(host);
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
      return state->answer;
    });
  }
  ~StuckNameServer() {
    Release();
    platform::SetNameLookupForTesting(nullptr);
  }
  StuckNameServer(const StuckNameServer&) = delete;
  StuckNameServer& operator=(const StuckNameServer&) = delete;

  // Lets every waiting and later look-up answer.
  void Release() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

  // The names asked for so far.
  std::vector<std::string> Asked() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->asked;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> answer;
    std::vector<std::string> asked;
  };
  std::shared_ptr<State> state_;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_STUCK_NAME_SERVER_H_
