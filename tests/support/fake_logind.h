// A stand-in for logind's manager on a private bus (PrivateSystemBus started
// with "org.freedesktop.login1" among its services): it owns logind's name,
// answers PowerOff and Reboot as the test scripts, and records each call. It
// powers nothing off.
//
// It serves the bus on a thread of its own, so that the code under test can
// make its blocking call from the test's thread. The test scripts and reads
// it from any thread.

#ifndef RAVELO_TESTS_SUPPORT_FAKE_LOGIND_H_
#define RAVELO_TESTS_SUPPORT_FAKE_LOGIND_H_

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ravelo_test {

class FakeLogind {
 public:
  enum class Answer {
    kAccept,  // an empty method return, as logind gives once the job is queued
    kRefuse,  // the error org.freedesktop.login1.OperationInProgress
    kSilent,  // no reply at all
  };

  // Connects to |bus_address|, takes logind's name and starts serving.
  explicit FakeLogind(const std::string& bus_address);
  // Stops serving and leaves the bus.
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // Whether it owns the name and serves.
  bool serving() const { return thread_.joinable(); }

  void SetAnswer(Answer answer) { answer_ = answer; }

  // The calls in order: "PowerOff(interactive=false)", "Reboot(interactive=true)".
  std::vector<std::string> calls() const;

 private:
  static int OnPowerCall(sd_bus_message* message, void* self, sd_bus_error* error);
  void Serve();

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::atomic<Answer> answer_{Answer::kAccept};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::thread thread_;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_FAKE_LOGIND_H_
