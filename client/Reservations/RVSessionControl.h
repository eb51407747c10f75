// RVSessionControl: what the reservation manager asks of the session manager,
// which sits above it: questions about the session, and the calls that hand the
// session a reservation, hold or release the computer, and cancel or shorten a
// session for the server.
//
// The session manager implements RVSessionControl and its session implements
// RVSessionQueries; production wires the one session manager into the
// reservation manager at start-up, and tests give a fake
// (tests/support/client/Reservations/FakeSessionControl.h). The implementation
// outlives the reservation manager's use of it.
//
// The session's events run one at a time on the session manager's loop
// (RunEvent, PostEvent): the reservation manager runs its pushes and its
// fetches there, and makes every other call below from inside such an event
// (or from inside one of the session manager's own), holding no engine lock;
// the session manager then takes the session's. An implementation never
// calls back into the reservation manager's GetReservation or Complete
// while it holds the session's lock.

#ifndef RAVELO_CLIENT_RESERVATIONS_RVSESSIONCONTROL_H_
#define RAVELO_CLIENT_RESERVATIONS_RVSESSIONCONTROL_H_

#include <cstdint>
#include <functional>

#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class CReservation;

// The session's answers the reservation manager reads. Each call takes the
// session's lock for itself alone.
class RVSessionQueries {
 public:
  virtual ~RVSessionQueries() = default;

  // A copy of the reservation the session runs under.
  virtual CReservation GetReservation() = 0;
  virtual bool IsIdle() = 0;
  virtual bool IsInProgress() = 0;
  virtual bool IsReserved() = 0;
  virtual bool IsSemiReserved() = 0;
};

class RVSessionControl {
 public:
  // The action of OnScheduledReservation for a planned reservation that was
  // added; any other action means one was removed.
  static constexpr int32_t kReservationAdded = 1;

  virtual ~RVSessionControl() = default;

  // The session; it lives as long as the session manager.
  virtual RVSessionQueries& GetSession() = 0;

  // Any thread, holding no engine lock. Runs |event| as one of the
  // session's events and waits for it; false when it could not start in
  // time and was withdrawn (it never runs). |what| names it in the log.
  // Without a queue (a fake), it runs at once.
  virtual bool RunEvent(const char* what, std::function<void()> event) {
    (void)what;
    event();
    return true;
  }
  // Any thread. Queues |event| behind the session's events in hand and
  // returns at once; it runs whatever becomes of the caller.
  virtual void PostEvent(const char* what, std::function<void()> event) {
    (void)what;
    event();
  }

  // Hands |reservation| to the current state (which holds the computer for
  // it) and posts "com.halvex.ravelo.refreshinterface".
  virtual void PopulateReservation(const CReservation& reservation) = 0;
  // Holds the computer for the next planned reservation while patrons wait
  // in the server's queue; posts "com.halvex.ravelo.refreshinterface".
  virtual void SemiReserve() = 0;
  // A reserved session lets the computer go idle; posts
  // "com.halvex.ravelo.refreshinterface".
  virtual void ReleaseSession() = 0;
  // A planned reservation starting at |start| was added (|action|
  // kReservationAdded) or removed (any other). False when the current
  // session refuses a new one that would begin before it ends.
  virtual bool OnScheduledReservation(int32_t action, const COleDateTime& start) = 0;
  // The server offers a queued patron for |seconds|. True when the session
  // took it; |reserved| then says whether the computer was reserved for it.
  virtual bool OnQueuedReservation(int32_t seconds, bool& reserved) = 0;
  // The server's queue changed; |queueEmpty| true when nobody waits.
  // |handled| says whether the session went semi-reserved and now wants the
  // next planned reservation.
  virtual void OnQueueStateChange(bool queueEmpty, bool& handled) = 0;
  // Ends the session of |logonId| for the server; false with the reason in
  // |message| when that session cannot be found or ended.
  virtual bool CancelSession(const CString& logonId, CString& message) = 0;
  // Sets the session of |logonId| to last |seconds| from its start; false
  // with the reason in |message| when it cannot.
  virtual bool ChangeDuration(int32_t seconds, const CString& logonId, CString& message) = 0;
};

#endif  // RAVELO_CLIENT_RESERVATIONS_RVSESSIONCONTROL_H_
