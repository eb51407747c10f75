// RVDaemonSession: what the daemon's own parts (server messages, the end-of-
// day shutdown) read of the current session: a copy of its reservation and
// whether a session is in progress. The session manager implements it over
// its session; tests give a fake.
//
// The implementation outlives every reader. Any thread may call; the
// daemon's answers from the session's last published snapshot and takes no
// lock of the engine, so a call never waits behind an event's server
// exchange.

#ifndef RAVELO_CLIENT_DAEMON_RVDAEMONSESSION_H_
#define RAVELO_CLIENT_DAEMON_RVDAEMONSESSION_H_

class CReservation;

class RVDaemonSession {
 public:
  virtual ~RVDaemonSession() = default;

  // A copy of the reservation the current session runs under (the default
  // reservation, with an empty logon id, while the computer is idle).
  virtual CReservation GetReservation() = 0;
  // True while a user's session is in progress.
  virtual bool IsInProgress() = 0;
};

#endif  // RAVELO_CLIENT_DAEMON_RVDAEMONSESSION_H_
