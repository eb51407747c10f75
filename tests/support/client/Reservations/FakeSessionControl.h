// FakeSessionControl: the session manager as the reservation manager sees it
// (RVSessionControl, with FakeSessionQueries as its session), without a
// session. A test sets what the session answers and what each call returns,
// and reads back every call in order.
//
// Any thread may call (a mutex guards it), so a test can push verbs on one
// thread while others call the look-ups.

#ifndef RAVELO_TESTS_SUPPORT_CLIENT_RESERVATIONS_FAKESESSIONCONTROL_H_
#define RAVELO_TESTS_SUPPORT_CLIENT_RESERVATIONS_FAKESESSIONCONTROL_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/RVSessionControl.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

// The session's answers; all false and the default reservation at first.
class FakeSessionQueries : public RVSessionQueries {
 public:
  struct Answers {
    CReservation reservation;
    bool idle = false;
    bool in_progress = false;
    bool reserved = false;
    bool semi_reserved = false;
  };

  void Set(const Answers& answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = answers;
  }
  Answers Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

  CReservation GetReservation() override { return Get().reservation; }
  bool IsIdle() override { return Get().idle; }
  bool IsInProgress() override { return Get().in_progress; }
  bool IsReserved() override { return Get().reserved; }
  bool IsSemiReserved() override { return Get().semi_reserved; }

 private:
  std::mutex mutex_;
  Answers answers_;
};

class FakeSessionControl : public RVSessionControl {
 public:
  // One call as the fake saw it: the operation's name and its arguments.
  struct Call {
    std::string name;
    int32_t number = 0;  // action or seconds
    bool flag = false;   // queue empty
    COleDateTime time;   // start
    CString text;        // logon id
    CReservation reservation;

    static Call Named(const char* name) {
      Call call;
      call.name = name;
      return call;
    }
  };

  // What the calls return and give back.
  struct Results {
    bool scheduled_reservation = true;
    bool queued_reservation = true;
    bool queued_reserved = true;
    bool queue_state_handled = false;
    bool cancel = true;
    bool change_duration = true;
    CString message;  // the text a refused cancel or change gives
  };

  FakeSessionQueries& session() { return session_; }
  void SetResults(const Results& results) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_ = results;
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  RVSessionQueries& GetSession() override { return session_; }
  void PopulateReservation(const CReservation& reservation) override {
    Call call = Call::Named("PopulateReservation");
    call.reservation = reservation;
    Record(call);
  }
  void SemiReserve() override { Record(Call::Named("SemiReserve")); }
  void ReleaseSession() override { Record(Call::Named("ReleaseSession")); }
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override {
    Call call = Call::Named("OnScheduledReservation");
    call.number = action;
    call.time = start;
    return Record(call).scheduled_reservation;
  }
  bool OnQueuedReservation(int32_t seconds, bool& reserved) override {
    Call call = Call::Named("OnQueuedReservation");
    call.number = seconds;
    const Results results = Record(call);
    reserved = results.queued_reservation && results.queued_reserved;
    if (reserved) {
      // As the session does: held for nobody until the fetch names the
      // patron.
      FakeSessionQueries::Answers answers = session_.Get();
      answers.idle = false;
      answers.semi_reserved = false;
      answers.reserved = true;
      answers.reservation = CReservation();
      session_.Set(answers);
    }
    return results.queued_reservation;
  }
  void OnQueueStateChange(bool queueEmpty, bool& handled) override {
    Call call = Call::Named("OnQueueStateChange");
    call.flag = queueEmpty;
    handled = Record(call).queue_state_handled;
  }
  bool CancelSession(const CString& logonId, CString& message) override {
    Call call = Call::Named("CancelSession");
    call.text = logonId;
    const Results results = Record(call);
    if (!results.cancel) {
      message = results.message;
    }
    return results.cancel;
  }
  bool ChangeDuration(int32_t seconds, const CString& logonId, CString& message) override {
    Call call = Call::Named("ChangeDuration");
    call.number = seconds;
    call.text = logonId;
    const Results results = Record(call);
    if (!results.change_duration) {
      message = results.message;
    }
    return results.change_duration;
  }

 private:
  Results Record(const Call& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    return results_;
  }

  FakeSessionQueries session_;
  std::mutex mutex_;
  Results results_;
  std::vector<Call> calls_;
};

#endif  // RAVELO_TESTS_SUPPORT_CLIENT_RESERVATIONS_FAKESESSIONCONTROL_H_
