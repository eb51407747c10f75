// What the status item's tests share: a view that records what it is told
// to show, and the stand-in status port served on a thread of its own.

#ifndef RAVELO_TESTS_CLIENT_STATUSITEM_STATUS_ITEM_TEST_UTIL_H_
#define RAVELO_TESTS_CLIENT_STATUSITEM_STATUS_ITEM_TEST_UTIL_H_

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/StatusItem/StatusItemView.h"
#include "platform/time/run_loop.h"
#include "tools/testing/status_port/scripted_status_port.h"

namespace statusitem_test {

class RecordingView : public statusitem::StatusItemView {
 public:
  bool Create() override {
    ++create_calls;
    return create_succeeds;
  }
  void SetImage(const statusitem::PieFrame& frame) override { images.push_back(frame); }
  void SetTitle(const std::string& text) override { titles.push_back(text); }
  void Remove() override { ++remove_calls; }

  bool create_succeeds = true;
  int create_calls = 0;
  int remove_calls = 0;
  std::vector<statusitem::PieFrame> images;
  std::vector<std::string> titles;
};

// The stand-in status port, opened and served on its own thread, as the
// daemon serves it on one of its threads. Counts what it was sent.
class PortThread {
 public:
  // |replies| as ravelo-status-port's --reply arguments.
  explicit PortThread(const std::vector<std::string>& replies) {
    std::vector<status_port::ScriptedReply> script;
    for (const std::string& text : replies) {
      status_port::ScriptedReply reply;
      std::string error;
      if (!status_port::ParseReply(text, &reply, &error))
        ADD_FAILURE() << error;
      script.push_back(reply);
    }
    std::promise<bool> opened;
    std::future<bool> is_open = opened.get_future();
    thread_ = std::thread([this, script, &opened] {
      loop_ = platform::RunLoop::Current();
      std::string error;
      auto port = status_port::ScriptedStatusPort::Open(
          script, [this](int32_t id) { ++(id == 1 ? item_created_messages : status_requests); },
          &error);
      opened.set_value(port != nullptr);
      if (!port) {
        ADD_FAILURE() << error;
        return;
      }
      loop_->Run();
    });
    open_ = is_open.get();
  }
  ~PortThread() {
    if (open_)
      loop_->Stop();
    thread_.join();
  }
  PortThread(const PortThread&) = delete;
  PortThread& operator=(const PortThread&) = delete;

  bool open() const { return open_; }

  std::atomic<int> status_requests{0};
  std::atomic<int> item_created_messages{0};

 private:
  std::thread thread_;
  platform::RunLoop* loop_ = nullptr;
  bool open_ = false;
};

// Runs the calling thread's loop until |done| holds or |timeout_ms| of real
// time have passed; returns |done|'s last answer. For answers that come from
// another thread over real sockets.
inline bool RunLoopUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  platform::RunLoop* loop = platform::RunLoop::Current();
  for (;;) {
    loop->RunUntilIdle();
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    poll(nullptr, 0, 2);
  }
}

}  // namespace statusitem_test

#endif  // RAVELO_TESTS_CLIENT_STATUSITEM_STATUS_ITEM_TEST_UTIL_H_
