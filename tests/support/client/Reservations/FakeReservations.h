// FakeReservations: the reservation manager as the session engine sees it
// (RVReservationLookups and RVReservationFlow), without a scheduled list or
// a server. A test sets what the look-ups answer and reads back every call.
//
// Any thread may call (a mutex guards it), so tests that drive the engine
// from several threads can share one.

#ifndef RAVELO_TESTS_SUPPORT_CLIENT_RESERVATIONS_FAKERESERVATIONS_H_
#define RAVELO_TESTS_SUPPORT_CLIENT_RESERVATIONS_FAKERESERVATIONS_H_

#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/RVReservationFlow.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Utilities/DurationLimit.h"
#include "library/mfc/COleDateTime.h"

class FakeReservations : public RVReservationLookups, public RVReservationFlow {
 public:
  // --- What the look-ups answer ---

  // The next planned reservation: its start and the reservation. The time to
  // it is computed from the start; none makes every look-up answer "none".
  void SetNextReservation(const CReservation& reservation) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = reservation;
  }
  void ClearNextReservation() {
    std::lock_guard<std::mutex> lock(mutex_);
    next_.reset();
  }
  // What ScheduledReservationActive answers (true at first).
  void SetScheduledReservationActive(bool active) {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduled_active_ = active;
  }
  // When set, a reservation made active is no longer the next one, as the
  // real manager takes it off its list (off at first).
  void SetActivationTakesNext(bool takes) {
    std::lock_guard<std::mutex> lock(mutex_);
    activation_takes_next_ = takes;
  }
  // Runs inside ScheduledReservationActive, on the caller's thread and
  // without the fake's mutex, before it answers: a test sees what the
  // server had heard by then.
  void SetOnActivation(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_activation_ = std::move(action);
  }
  // Runs inside GetReservation, on the caller's thread and without the
  // fake's mutex, as the real manager hands a reservation to the session.
  void SetOnGetReservation(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_get_reservation_ = std::move(action);
  }
  // Runs inside Complete, on the caller's thread and without the fake's
  // mutex, after the reservation is recorded.
  void SetOnComplete(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_complete_ = std::move(action);
  }

  // The planned reservations IsPlannedReservationListed knows besides the
  // next one; until a test sets them, every id is known (a saved hold
  // stands).
  void SetListedReservations(std::set<int32_t> ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    listed_ = std::move(ids);
  }

  // Runs inside GetTimeToNextReservation, on the caller's thread and
  // without the fake's mutex, before it answers (it may raise, as a broken
  // list would).
  void SetOnLookup(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_lookup_ = std::move(action);
  }

  // --- RVReservationLookups ---

  DurationLimit GetTimeToNextReservation(const COleDateTime& from) override {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      action = on_lookup_;
    }
    if (action) {
      action();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lookup_times_.push_back(from);
    if (!Offered() || next_->mStartTime < from) {
      return DurationLimit{};
    }
    // Rounded: both dates are whole seconds, the difference of their
    // doubles may not be.
    const double seconds = (next_->mStartTime - from).GetSpan() * 86400.0;
    return DurationLimit{DurationLimit::kPlannedReservation,
                         static_cast<int32_t>(std::llround(seconds))};
  }
  bool GetNextStartTime(COleDateTime& start) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Offered()) {
      return false;
    }
    start = next_->mStartTime;
    return true;
  }
  bool GetNextReservation(CReservation& reservation) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Offered()) {
      return false;
    }
    reservation = *next_;
    return true;
  }
  bool ScheduledReservationActive(CReservation& reservation) override {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      action = on_activation_;
    }
    if (action) {
      action();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++scheduled_active_calls_;
    if (next_) {
      set_aside_.erase(next_->mReservationId);  // made active, as the real list does
    }
    if (!next_ || !scheduled_active_) {
      return false;
    }
    reservation = *next_;
    if (activation_takes_next_) {
      next_.reset();
    }
    return true;
  }

  void SetReservationAside(int32_t reservationId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    set_aside_.insert(reservationId);
  }
  void PutReservationBack(int32_t reservationId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    set_aside_.erase(reservationId);
  }
  bool IsPlannedReservationListed(int32_t reservationId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !listed_ || listed_->count(reservationId) != 0 ||
           (next_ && next_->mReservationId == reservationId);
  }

  // --- RVReservationFlow ---

  void GetReservation() override {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++get_reservation_calls_;
      action = on_get_reservation_;
    }
    if (action) {
      action();
    }
  }
  void Complete(const CReservation& reservation) override {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      completed_.push_back(reservation);
      action = on_complete_;
    }
    if (action) {
      action();
    }
  }
  void WriteOff(const CReservation& reservation) override {
    std::lock_guard<std::mutex> lock(mutex_);
    written_off_.push_back(reservation);
  }
  void UpdatePlannedReservations() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++update_calls_;
  }

  // --- What was called ---

  std::vector<COleDateTime> LookupTimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lookup_times_;
  }
  int GetReservationCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return get_reservation_calls_;
  }
  std::vector<CReservation> Completed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_;
  }
  std::vector<CReservation> WrittenOff() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_off_;
  }
  int UpdateCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return update_calls_;
  }
  int ScheduledActiveCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scheduled_active_calls_;
  }
  // The reservations set aside and not yet put back or made active.
  std::set<int32_t> SetAside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_aside_;
  }

 private:
  // Under mutex_: whether the look-ups offer the next reservation.
  bool Offered() const { return next_ && set_aside_.count(next_->mReservationId) == 0; }

  std::mutex mutex_;
  std::optional<CReservation> next_;
  bool scheduled_active_ = true;
  bool activation_takes_next_ = false;
  std::set<int32_t> set_aside_;
  std::optional<std::set<int32_t>> listed_;
  std::function<void()> on_activation_;
  std::function<void()> on_lookup_;
  std::function<void()> on_get_reservation_;
  std::function<void()> on_complete_;
  std::vector<COleDateTime> lookup_times_;
  int get_reservation_calls_ = 0;
  std::vector<CReservation> completed_;
  std::vector<CReservation> written_off_;
  int update_calls_ = 0;
  int scheduled_active_calls_ = 0;
};

#endif  // RAVELO_TESTS_SUPPORT_CLIENT_RESERVATIONS_FAKERESERVATIONS_H_
