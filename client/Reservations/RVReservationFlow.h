// RVReservationFlow: how the session manager moves the computer on between
// sessions: it asks for what the computer is held for next, reports a
// reservation that has been used up, and refreshes the planned reservations
// from the server at start-up.
//
// The reservation manager implements it; the session manager holds a pointer to
// it (production wires the one reservation manager at start-up), and tests give
// a fake (tests/support/client/Reservations/FakeReservations.h). The
// implementation outlives the session manager.
//
// Called on the session manager's loop, inside the session's events.
// GetReservation and Complete call back into the session manager
// (RVSessionControl), so the session manager never calls them while it holds
// the session's lock; UpdatePlannedReservations takes only the scheduled
// list's lock and may be called under it.

#ifndef RAVELO_CLIENT_RESERVATIONS_RVRESERVATIONFLOW_H_
#define RAVELO_CLIENT_RESERVATIONS_RVRESERVATIONFLOW_H_

class CReservation;

namespace platform {
class RunLoop;
}

class RVReservationFlow {
 public:
  virtual ~RVReservationFlow() = default;

  // Finds what the computer is held for next (a planned reservation whose
  // start has come, the server's queued patron, a semi-reserved hold, or
  // nothing) and hands it to the session manager.
  virtual void GetReservation() = 0;
  // |reservation| has been used up (a session under it ended); only planned
  // reservations are affected.
  virtual void Complete(const CReservation& reservation) = 0;
  // |reservation| was cancelled before it began: a planned one is written
  // off the list (and its file), so that neither a hand-over nor a restart
  // with the server away offers it again.
  virtual void WriteOff(const CReservation& reservation) = 0;
  // Refreshes the planned reservations from the server.
  virtual void UpdatePlannedReservations() = 0;
  // The session's events run on |loop| from now on: the flow's operations
  // that change what the computer is held for check that they run there.
  // Once, when the session manager's thread sets up; a flow with no state of
  // its own ignores it.
  virtual void BindEventLoop(platform::RunLoop* /*loop*/) {}
};

#endif  // RAVELO_CLIENT_RESERVATIONS_RVRESERVATIONFLOW_H_
