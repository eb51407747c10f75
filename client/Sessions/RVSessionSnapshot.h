// RVSessionSnapshot: what the ports and the patron's notices read of the
// session, taken whole at the end of each of the session's events and never
// changed after. The plug-in port's read functions ("IsReserved", the time
// left, the reservation's fields, the login window's texts), the status
// item's reply and the session-information thread's warnings answer from the
// last one published, so they never wait behind an event that holds the
// engine's locks across a server exchange: they see the session as it was
// when the last event ended.
//
// The time left keeps counting between events: a snapshot holds the seconds
// left when it was taken, the monotonic instant it was taken at and whether
// that figure falls with the clock (a timed session, a hold, a log-on, an
// idle window) or stands (an administrator's or a librarian's untimed
// session, an extended session, a session whose stopwatch has stopped, no
// session). A read subtracts the whole seconds since it was taken, never
// going below zero. The other time-dependent readings (the percentage left,
// time low, time critical, expired) are those of the moment it was taken;
// the manager's one-second tick publishes a new one each second.
//
// RVSessionSnapshotSlot holds the last snapshot published. Ownership: the
// session manager owns its slot; a snapshot is shared (shared_ptr to const)
// by the slot and every reader that holds it. Threads: the manager's loop
// publishes (CSessionManager, at the end of each event); any thread reads.
// The slot's mutex is held only to copy or swap the pointer, never while a
// snapshot is built, so a reader never waits for the engine.

#ifndef RAVELO_CLIENT_SESSIONS_RVSESSIONSNAPSHOT_H_
#define RAVELO_CLIENT_SESSIONS_RVSESSIONSNAPSHOT_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "client/ReservationRecord/CReservation.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CString.h"

struct RVSessionSnapshot {
  // The current state's name (CSession::GetStateName).
  CString stateName;
  // The state as the server knows it, a ClientState number
  // (CSession::GetServerState): what the state report sends.
  int32_t serverState = 0;
  // A copy of the session's reservation (CSession::GetReservation).
  CReservation reservation;

  // The session's tests, as CSession answers them when the snapshot is
  // taken.
  bool reserved = false;
  bool semiReserved = false;
  bool idle = false;
  bool inProgress = false;
  bool recovered = false;  // the session waits in the recovered state
  bool extended = false;
  bool standalone = false;
  bool administrator = false;
  bool librarian = false;
  bool timeLow = false;
  bool timeCritical = false;
  // Asked only of a session in progress (asking a log-on whether it has
  // expired ends it); false otherwise.
  bool expired = false;
  // Within 0 to 100.
  int32_t remainingPercentage = 0;
  // The session's notice (CSession::GetMessageText) and last log-on message.
  CString messageText;
  CString lastMessage;

  // The network account of the last domain authentication.
  CString networkLogonId;
  CString networkPassword;

  // The time left when the snapshot was taken, in whole seconds (never
  // negative), whether it falls with the clock, and when (monotonic
  // microseconds) it was taken.
  int64_t remainingSeconds = 0;
  bool remainingRunning = false;
  int64_t takenAtMicros = 0;
  // Counts the snapshots taken: a slot keeps the newer of two published out
  // of order (two threads ending events at once, where no loop runs them).
  uint64_t sequence = 0;

  // The whole seconds left at |monotonicMicros|: the figure taken, less the
  // whole seconds since, when it runs; never negative.
  int64_t RemainingSecondsAt(int64_t monotonicMicros) const;
  // The same now (platform::GetClock()).
  int64_t RemainingSeconds() const;
  COleDateTimeSpan RemainingSpan() const;
};

class RVSessionSnapshotSlot {
 public:
  // Starts with an empty snapshot (no session), so a read never finds none.
  RVSessionSnapshotSlot();
  RVSessionSnapshotSlot(const RVSessionSnapshotSlot&) = delete;
  RVSessionSnapshotSlot& operator=(const RVSessionSnapshotSlot&) = delete;

  // The last snapshot published. Any thread.
  std::shared_ptr<const RVSessionSnapshot> Get() const;
  // Replaces it, unless the one held was taken later (a higher sequence).
  // The publisher's thread.
  void Publish(std::shared_ptr<const RVSessionSnapshot> snapshot);

 private:
  mutable std::mutex mMutex;  // guards mSnapshot's pointer only
  std::shared_ptr<const RVSessionSnapshot> mSnapshot;
};

#endif  // RAVELO_CLIENT_SESSIONS_RVSESSIONSNAPSHOT_H_
