// CPlannedReservationManager: answers the questions about this computer's
// planned reservations, the scheduled and block ones: when the next one
// starts and how long it is until then, which one is due now, making a due
// one active with the server, what a completed block reservation leaves
// behind, and refreshing them from the server. It keeps them in a
// CScheduledReservationList.
//
// Owned by value by the reservation manager, its only caller; the session
// states and the log-on reach it through the reservation manager. It has no
// lock of its own: each list operation takes the list's lock for its own
// length, so any thread may call, also while holding the reservation
// manager's, the session manager's or the session's lock. Two activations of
// one reservation may overlap; each only marks the item and asks the server.

#ifndef RAVELO_CLIENT_RESERVATIONS_CPLANNEDRESERVATIONMANAGER_H_
#define RAVELO_CLIENT_RESERVATIONS_CPLANNEDRESERVATIONMANAGER_H_

#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/CScheduledReservationList.h"
#include "client/Utilities/DurationLimit.h"
#include "library/mfc/COleDateTime.h"

class RVServerLink;

class CPlannedReservationManager {
 public:
  // Builds the list, which reads its cache file. |serverLink| is not owned
  // and outlives the manager.
  explicit CPlannedReservationManager(RVServerLink* serverLink);
  CPlannedReservationManager(const CPlannedReservationManager&) = delete;
  CPlannedReservationManager& operator=(const CPlannedReservationManager&) = delete;
  virtual ~CPlannedReservationManager();

  // The start of the next planned reservation still to come: the first one
  // not pending deletion that is not a block reservation already begun and
  // made active or refused (a begun block nobody turned to yet is still to
  // come, with a start that has passed; see
  // CScheduledReservationList::GetNextReservation).
  // False, with |start| unchanged, when there is none.
  bool GetNextStartTime(COleDateTime& start);
  // {kPlannedReservation, seconds from |from| to that start, cut toward zero
  // and negative when the start has passed}, or {kNoLimit,
  // kUnlimitedSeconds} when there is none.
  DurationLimit GetTimeToNextReservation(const COleDateTime& from);
  // The first planned reservation not pending deletion, begun or not.
  bool GetNextReservation(CReservation& reservation);
  // The first planned reservation whose start has come, made active with
  // the server. A reservation the server refuses is tried once per call:
  // then the next due one is tried, and false comes when none is left.
  // False leaves |reservation| unchanged.
  bool GetPlannedReservation(CReservation& reservation);
  // Tells the server that |reservation| becomes active. A scheduled one is
  // no longer offered from the start of the exchange and is marked pending
  // deletion in the file once the server has answered (a daemon stopped
  // during the exchange offers it again); a block one is settled. True when
  // the server agrees or cannot be asked (the reservation then starts
  // without it); a refusal refreshes the list and gives false.
  bool MakeNextReservationActive(const CReservation& reservation);
  // Whether the list still holds |reservationId|, begun or not
  // (CScheduledReservationList::Contains).
  bool IsListed(int32_t reservationId);
  // Keeps |reservationId| out of the look-ups above until it is put back,
  // made active or deleted, without telling the server (see
  // CScheduledReservationList::SetAside).
  void SetReservationAside(int32_t reservationId);
  void PutReservationBack(int32_t reservationId);
  // For a block reservation: marks it pending deletion once its end has
  // come, or at once when |force|. Other kinds are left alone, so a block
  // reservation completed early stays available for the rest of its time.
  void Complete(const CReservation& reservation, bool force);
  // The reservation |reservationId| will not be used: marked deleted, as a
  // scheduled one is once it has begun.
  void WriteOff(int32_t reservationId);
  // Refreshes the list from the server; failures are handled there.
  void UpdatePlannedReservations();

 private:
  RVServerLink* mComClient;
  CScheduledReservationList mScheduledReservationList;
};

#endif  // RAVELO_CLIENT_RESERVATIONS_CPLANNEDRESERVATIONMANAGER_H_
