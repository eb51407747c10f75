// RVSessionManagerHost: what the session manager needs of the daemon above it:
// the session-information thread (warnings, notices and the status item's
// port), which the manager's thread starts and tells when a new session's
// warnings count as shown, and the state report's failure flag, which stops
// automatic extensions while the server does not hear from the computer.
//
// The daemon implements it over its session-information thread and its state
// report and hands it to the session manager at start-up; tests give a fake
// (tests/support/client/Sessions/FakeSessionManager.h). The implementation
// outlives the session manager.
//
// StartSessionInformation and MarkCurrentWarningsShown are called from the
// session manager's thread, holding no engine lock;
// MarkCurrentWarningsShown once the event that started the session has ended
// and its snapshot is published (the host reads the session from it);
// HasSendFailed is called every second from the session manager's thread
// and reads an atomic, so it never blocks.

#ifndef RAVELO_CLIENT_SESSIONS_RVSESSIONMANAGERHOST_H_
#define RAVELO_CLIENT_SESSIONS_RVSESSIONMANAGERHOST_H_

class RVSessionManagerHost {
 public:
  virtual ~RVSessionManagerHost() = default;

  // Starts the session-information thread, once, when the manager's thread
  // has finished its start-up.
  virtual void StartSessionInformation() = 0;
  // A session has just started: the time-low and time-critical notices of
  // the phase it starts in count as shown, so a session that starts with
  // little time gets no notice for that phase.
  virtual void MarkCurrentWarningsShown() = 0;
  // True when the last state report could not be sent.
  virtual bool HasSendFailed() = 0;
};

#endif  // RAVELO_CLIENT_SESSIONS_RVSESSIONMANAGERHOST_H_
