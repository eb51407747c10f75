// Fakes of what the session manager offers its users and needs of the
// daemon: FakeDomainCredentials (RVDomainCredentials) keeps the network
// account a log-on hands over; FakeSessionManagerHost (RVSessionManagerHost)
// counts the calls into the session-information thread and answers the
// state report's failure flag as the test sets it.
//
// Any thread may call either.

#ifndef RAVELO_TESTS_SUPPORT_CLIENT_SESSIONS_FAKESESSIONMANAGER_H_
#define RAVELO_TESTS_SUPPORT_CLIENT_SESSIONS_FAKESESSIONMANAGER_H_

#include <atomic>
#include <mutex>

#include "client/Sessions/RVDomainCredentials.h"
#include "client/Sessions/RVSessionManagerHost.h"
#include "library/mfc/CString.h"

class FakeDomainCredentials : public RVDomainCredentials {
 public:
  void SetDomainUserName(const CString& logonId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    user_name_ = logonId;
    ++calls_;
  }
  void SetDomainPassword(const CString& password) override {
    std::lock_guard<std::mutex> lock(mutex_);
    password_ = password;
    ++calls_;
  }

  CString UserName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return user_name_;
  }
  CString Password() {
    std::lock_guard<std::mutex> lock(mutex_);
    return password_;
  }
  // Both setters together.
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  CString user_name_;
  CString password_;
  int calls_ = 0;
};

class FakeSessionManagerHost : public RVSessionManagerHost {
 public:
  void StartSessionInformation() override { ++starts_; }
  void MarkCurrentWarningsShown() override { ++marks_; }
  bool HasSendFailed() override { return send_failed_; }

  void SetSendFailed(bool failed) { send_failed_ = failed; }
  int Starts() const { return starts_; }
  int Marks() const { return marks_; }

 private:
  std::atomic<int> starts_{0};
  std::atomic<int> marks_{0};
  std::atomic<bool> send_failed_{false};
};

#endif  // RAVELO_TESTS_SUPPORT_CLIENT_SESSIONS_FAKESESSIONMANAGER_H_
