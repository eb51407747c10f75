// CScheduledReservationList: the daemon's copy of this computer's future
// scheduled and block reservations, kept ascending by start time (an item
// that starts with others already held goes after them). The server owns the
// reservations: UpdateScheduledReservations sends the ids the list still
// offers and applies the server's table of additions and removals. The list
// lives in the cache file "RVClientScheduledReservations.bin", so it survives
// a restart and a server that is away.
//
// A reservation that has begun, been completed or been deleted here is not
// dropped at once: it is marked pending deletion, so that it is neither
// offered nor reported to the server any more, and it leaves the list when
// the server no longer lists it, or once it has been kept long enough by
// elapsed time: until its end as it stood when marked, plus a margin. Never
// by the wall clock, which the autumn change of daylight-saving time runs
// through the same hour twice: a reservation used in the first pass would
// come back as new in the second. The time each mark is still kept goes
// into the file as a trailing item, so a restart keeps it too.
//
// Owned by value by CPlannedReservationManager, its only caller. Any thread
// may call the public operations: one recursive lock, the innermost of the
// reservation classes, guards each of them; an update holds it across its
// server request, and the server link takes its own lock under it. Three
// threads take it: the session manager's loop (the session's events and the
// reservation manager's), the reservation manager's thread (the refresh as
// it starts) and the main thread (the end of the day's look-ups). The list
// calls nothing that takes the session's lock (the lock-order check,
// RVLockOrder, reports it).

#ifndef RAVELO_CLIENT_RESERVATIONS_CSCHEDULEDRESERVATIONLIST_H_
#define RAVELO_CLIENT_RESERVATIONS_CSCHEDULEDRESERVATIONLIST_H_

#include <cstdint>
#include <map>
#include <set>

#include "client/ReservationRecord/CReservation.h"
#include "client/Utilities/RVSerializableIndexedObject.h"
#include "client/Utilities/RVSerializableOrderedList.h"
#include "library/mfc/CArray.h"
#include "library/mfc/CCriticalSection.h"
#include "library/mfc/COleDateTime.h"

class HXComTable;
class RVMemoryFile;
class RVServerLink;

class CScheduledReservationList {
 public:
  // One planned reservation of the list and its deletion mark. In the file:
  // the mark (a bool), then the reservation's 36 items.
  class CListItem : public RVSerializableIndexedObject {
   public:
    // Not pending deletion, with a default reservation (as loading makes it).
    CListItem();
    explicit CListItem(const CReservation& reservation);
    CListItem(const CListItem& other) = default;
    CListItem& operator=(const CListItem& other) = default;
    ~CListItem() override;

    void Serialize(RVMemoryFile& archive, bool storing) override;
    // Starts strictly later than |other|, a CListItem.
    bool IsGreaterThan(const RVSerializableIndexedObject& other) const override;
    // Has the same reservation id as |other|, a CListItem.
    bool IsEqualTo(const RVSerializableIndexedObject& other) const override;

    // True once the reservation has begun, been completed or been deleted
    // here.
    bool mDeletionPending;
    // Scheduled (type 4) or block (type 8).
    CReservation mReservation;
  };

  // Reads the cache file; a missing or damaged one leaves the list empty, or
  // holding the items read before the damage. |serverLink| is not owned and
  // outlives the list.
  explicit CScheduledReservationList(RVServerLink* serverLink);
  CScheduledReservationList(const CScheduledReservationList&) = delete;
  CScheduledReservationList& operator=(const CScheduledReservationList&) = delete;
  ~CScheduledReservationList();

  // Brings the list in step with the server ("getscheduledreservations"),
  // drops the items that have ended or that the server no longer lists, logs
  // the result and saves the file, once. On any failure (no server, an error
  // reply, a missing column) it logs one error line and restores the list
  // from its file; the items the rows read before the failure dropped stay
  // dropped (the file is saved once for them). Never raises.
  void UpdateScheduledReservations();

  // The first item, in start order, that is not pending deletion or set aside
  // and whose id is not in |skippedIds|. False, with |reservation| unchanged, when there
  // is none.
  bool GetFirstReservation(CReservation& reservation, const std::set<int32_t>& skippedIds = {});
  // The first item, in start order, that is not pending deletion or set aside
  // and is not a block reservation that has already begun and been settled (see
  // MarkBlockSettled). A scheduled reservation whose start has passed is
  // still offered, and so is a block whose start has passed while nobody
  // made it active: until it ends it is the next reservation, so that an
  // idle computer turns to it at once (a block whose start falls inside a
  // slow exchange would otherwise never start). A block that began before the
  // list was built counts as settled: the previous run dealt with it, and the
  // start-up's own look for a due reservation finds it. False, with
  // |reservation| unchanged, when there is none.
  bool GetNextReservation(CReservation& reservation);
  // Whether the list holds an item of |reservationId|, whatever its marks
  // (pending deletion, set aside, settled): a reservation begun here stays
  // until the server no longer lists it or its time is over, so an id that
  // is missing was deleted by the server or has long ended.
  bool Contains(int32_t reservationId);
  // The block reservation |reservationId| has been made active or refused:
  // once begun it is the current one (or none), not the next. Kept for the
  // life of the list, not in its file.
  void MarkBlockSettled(int32_t reservationId);
  // Marks every item of |reservationId| pending deletion and saves the file
  // once when any was found. A reservation set aside is no longer.
  void MarkAsDeleted(int32_t reservationId);
  // Keeps |reservationId| from being offered (by the two look-ups above)
  // until PutBack, MarkAsDeleted or MarkBlockSettled, while the server still
  // hears of it as before: a log-on about to take it over early waits for the
  // server's answer. Kept for the life of the list, not in its file, so a
  // restart offers it again.
  void SetAside(int32_t reservationId);
  void PutBack(int32_t reservationId);

  // How long a deletion mark is kept beyond the reservation's end as it
  // stood when marked: covers an hour repeated by the autumn change and a
  // server that lists the reservation a little longer.
  static constexpr int64_t kDeletionMarkMarginSeconds = 3 * 3600;

  // When |reservation|'s time is over: its start plus its duration, which
  // passes as elapsed time (a change of daylight-saving time in between
  // moves the wall-clock end).
  static COleDateTime GetEndTime(const CReservation& reservation);

 private:
  using ItemList = RVSerializableOrderedList<CListItem>;
  // What one update's table asks of the list, gathered row by row and then
  // applied in one pass, so that an update of n rows costs n log n and saves
  // the file once.
  struct TableChanges;
  // The file's record: the list, then the marks' kept times.
  class ListFile;

  // The rest run under the lock an operation above holds.

  // The ids of the items not pending deletion, in list order.
  void GetReservationIds(CArray<int32_t>& reservationIds) const;
  // Reads the server's table into |changes|; the ids it lists with action 1
  // go to |listedIds|. Logs each addition and removal as the row is read.
  // Raises on a missing column, with the list untouched.
  void ApplyServerTable(HXComTable& table, CArray<int32_t>& listedIds, TableChanges& changes);
  // Notes the removal of the first item of |reservationId| in |changes|.
  void RemoveReservation(int32_t reservationId, TableChanges& changes);
  // Removes from the list the items |changes| drops (and forgets them there);
  // with |withAdditions|, adds its new items too.
  void ApplyChanges(TableChanges& changes, bool withAdditions);
  // Removes items from the head while the head has ended: one pending
  // deletion once its mark has been kept long enough (elapsed time), any
  // other once its end has passed on the wall clock.
  void RemoveOldReservations();
  // Keeps the deletion mark of |item| from now until its end, as the wall
  // clock has it now, plus the margin.
  void KeepMark(const CListItem& item);
  // Gives every pending item without a kept time one from now.
  void KeepUnstampedMarks();
  // Drops the kept times that have run out. A mark outlives its item: an id
  // the server lists again while its mark is kept comes back pending.
  void ForgetExpiredMarks();
  bool IsMarkKept(int32_t reservationId) const;
  // Removes items from the head while the head is pending deletion and the
  // server did not list its id in |listedIds|.
  void RemoveServerDeletedReservations(const CArray<int32_t>& listedIds);
  void DumpReservationsToLog() const;
  // The item at |index|, below the list's count.
  CListItem& ItemAt(int index) const;
  // Notes an item for |reservation| in |changes| unless the list or
  // |changes| already holds its id; true when noted.
  bool AddIfAbsent(const CReservation& reservation, TableChanges& changes);
  bool Save();
  // Drops every item and reads the file again.
  void Reload();

  CCriticalSection mLock;
  ItemList mList;
  RVServerLink* mComClient;
  // The blocks made active or refused since the list was built.
  std::set<int32_t> mSettledBlockIds;
  // See SetAside.
  std::set<int32_t> mSetAsideIds;
  // When the list was built (read from its file).
  COleDateTime mBuiltAt;
  // Per reservation id marked pending deletion, the monotonic microsecond
  // until which its mark is kept, whether its item is still listed or not.
  std::map<int32_t, int64_t> mMarkKeptUntil;
};

#endif  // RAVELO_CLIENT_RESERVATIONS_CSCHEDULEDRESERVATIONLIST_H_
