// A session as the warnings and the status port read it, set by the test:
// the smallest double of RVSessionInformation, for phases and failures a
// test wants without driving a session engine (LiveSessionInformation_test
// drives the real one). The prompts are marked texts, so a test sees which
// one was shown and with what time.
//
// Thread-safe: the session-information thread reads it while the test sets
// it.

#ifndef RAVELO_TESTS_CLIENT_DAEMON_FAKESESSIONINFORMATION_H_
#define RAVELO_TESTS_CLIENT_DAEMON_FAKESESSIONINFORMATION_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "client/Daemon/RVSessionInformation.h"
#include "library/hx/HXException.h"

namespace daemon_test {

struct SessionPhase {
  bool in_progress = false;
  bool extended = false;
  bool critical = false;
  bool low = false;
  bool expired = false;
  bool administrator = false;
  bool librarian = false;
  int32_t remaining_seconds = 0;
  int32_t percentage = 0;
  // IsTimeLow raises an HXException, as a session in a broken state does.
  bool low_fails = false;
};

// A patron's session with |seconds| left, low under 600 and critical under
// 300 seconds, as the configuration's default marks have it.
inline SessionPhase Patron(int32_t seconds) {
  SessionPhase phase;
  phase.in_progress = true;
  phase.remaining_seconds = seconds;
  phase.low = seconds < 600;
  phase.critical = seconds < 300;
  phase.expired = seconds <= 0;
  return phase;
}

// Counts the warnings' checks of a session reading, so that a test can wait
// for the check that a step of virtual time has caused: each check asks
// IsExtended once, first. Thread-safe.
class CheckCounter {
 public:
  void Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++checks_;
    changed_.notify_all();
  }
  int Checks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return checks_;
  }
  // Waits (in real time, briefly) until |count| checks have run.
  bool WaitForChecks(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return checks_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int checks_ = 0;
};

class FakeSessionInformation : public RVSessionInformation {
 public:
  void Set(const SessionPhase& phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = phase;
  }
  void SetTexts(const std::string& message, const std::string& last, const std::string& clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    message_ = message;
    last_ = last;
    clock_ = clock;
  }

  CheckCounter& checks() { return checks_; }

  bool IsInProgress() override { return Read().in_progress; }
  bool IsExtended() override {
    checks_.Count();
    return Read().extended;
  }
  bool IsTimeCritical() override { return Read().critical; }
  bool IsTimeLow() override {
    const SessionPhase phase = Read();
    if (phase.low_fails) {
      throw HXException("mSubState is invalid");
    }
    return phase.low;
  }
  bool IsExpired() override { return Read().expired; }
  bool IsAdministratorSession() override { return Read().administrator; }
  bool IsLibrarianSession() override { return Read().librarian; }
  COleDateTimeSpan GetRemainingSpan() override {
    return COleDateTimeSpan(0, 0, 0, Read().remaining_seconds);
  }
  int32_t GetRemainingSpanPercentage() override { return Read().percentage; }
  CString GetMessageText() override { return Text(message_); }
  CString GetLastMessage() override { return Text(last_); }

  CString GetWarningTimeLow(const COleDateTimeSpan& remaining) override {
    return Marked("low", remaining);
  }
  CString GetWarningTimeCritical(const COleDateTimeSpan& remaining) override {
    return Marked("critical", remaining);
  }
  CString GetWarningEnteringExtendedMode() override { return "entering extended"; }
  CString GetWarningExitingExtendedMode() override { return "leaving extended"; }
  CString GetWarningUserInactivity() override { return "are you there?"; }
  CString GetClockStartupPrompt() override { return Text(clock_); }

 private:
  SessionPhase Read() {
    std::lock_guard<std::mutex> lock(mutex_);
    return phase_;
  }
  CString Text(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CString(text.c_str());
  }
  static CString Marked(const char* what, const COleDateTimeSpan& remaining) {
    CString text;
    text.Format("%s %.0f", what, remaining.GetTotalSeconds());
    return text;
  }

  std::mutex mutex_;
  SessionPhase phase_;
  std::string message_;
  std::string last_;
  std::string clock_;
  CheckCounter checks_;
};

}  // namespace daemon_test

#endif  // RAVELO_TESTS_CLIENT_DAEMON_FAKESESSIONINFORMATION_H_
