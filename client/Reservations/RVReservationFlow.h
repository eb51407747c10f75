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
// Any thread may call. GetReservation, Complete and ConfirmQueuedHold take the
// reservation manager's lock and call back into the session manager
// (RVSessionControl), so the session manager never calls them while it holds
// its own lock;
// UpdatePlannedReservations takes only the scheduled list's lock and may be
// called under it.

#ifndef RAVELO_CLIENT_RESERVATIONS_RVRESERVATIONFLOW_H_
#define RAVELO_CLIENT_RESERVATIONS_RVRESERVATIONFLOW_H_

class CReservation;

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
  // Refreshes the planned reservations from the server.
  virtual void UpdatePlannedReservations() = 0;

  // What the server said of a queued hold a restart found saved.
  enum class QueuedHoldCheck {
    kNotAsked,  // the server could not be asked (or its answer read): ask later
    kStands,    // the server still queues the hold's patron for this computer
    kReplaced,  // it does not; the computer was handed what is due instead
    kGone,      // it does not, and has nobody else for this computer
  };
  // Asks the server ("getqueuedreservation", as GetReservation does) whether
  // it still queues |held|'s patron for this computer. When it queues
  // somebody else, or a planned reservation is due, that is handed to the
  // session in place of the hold (kReplaced); when it has nobody, the caller
  // ends the hold and asks for what comes next (kGone).
  virtual QueuedHoldCheck ConfirmQueuedHold(const CReservation& held) = 0;
};

#endif  // RAVELO_CLIENT_RESERVATIONS_RVRESERVATIONFLOW_H_
