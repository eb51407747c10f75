// RVReservationLookups: what the session's states ask about planned (scheduled
// and block) reservations: how long until the next one begins, when it begins,
// which one it is, and whether the server still holds one that is about to be
// used.
//
// The reservation manager implements it (its look-ups forward to the planned
// reservations); the session data holds a pointer to it for the states, and
// tests give a fake (tests/support/client/Reservations/FakeReservations.h). The
// implementation outlives every session that holds it.
//
// Any thread may call, also while holding the session's lock: an
// implementation takes at most the scheduled list's lock, so the engine's
// lock order (session, scheduled list) holds.

#ifndef RAVELO_CLIENT_RESERVATIONS_RVRESERVATIONLOOKUPS_H_
#define RAVELO_CLIENT_RESERVATIONS_RVRESERVATIONLOOKUPS_H_

#include <cstdint>

#include "client/Utilities/DurationLimit.h"
#include "library/mfc/COleDateTime.h"

class CReservation;

class RVReservationLookups {
 public:
  virtual ~RVReservationLookups() = default;

  // {kPlannedReservation, seconds from |from| to the start of the next
  // planned reservation}, or {kNoLimit, kUnlimitedSeconds} when none lies
  // ahead.
  virtual DurationLimit GetTimeToNextReservation(const COleDateTime& from) = 0;
  // The start of the next planned reservation; false (|start| untouched)
  // when there is none.
  virtual bool GetNextStartTime(COleDateTime& start) = 0;
  // A copy of the next planned reservation; false (|reservation| untouched)
  // when there is none.
  virtual bool GetNextReservation(CReservation& reservation) = 0;
  // Asks the server whether the next planned reservation, about to be used
  // by a log-on, still stands, and makes it the active one; |reservation|
  // receives it. False when it no longer stands.
  virtual bool ScheduledReservationActive(CReservation& reservation) = 0;
  // Whether the planned reservation |reservationId| is still known here,
  // begun or not: a hold of it that a restart finds saved stands only while
  // it is (the server deleted it otherwise, perhaps while a staff session
  // held the computer, or it has long ended).
  virtual bool IsPlannedReservationListed(int32_t reservationId) = 0;
  // Keeps the planned reservation |reservationId| out of the answers above
  // until it is put back or made active, without the server hearing of it: a
  // log-on that takes over its patron's own planned reservation early asks
  // the server for the session first, and its limit runs to the end of what
  // it takes over, not to its start. Only an accepted start makes the
  // reservation active; a refused one puts it back for its patron. Held in
  // memory only: after a restart the reservation is offered again.
  virtual void SetReservationAside(int32_t reservationId) = 0;
  virtual void PutReservationBack(int32_t reservationId) = 0;
};

#endif  // RAVELO_CLIENT_RESERVATIONS_RVRESERVATIONLOOKUPS_H_
