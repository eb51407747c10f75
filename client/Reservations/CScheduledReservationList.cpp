#include "client/Reservations/CScheduledReservationList.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/Comms/RVServerLink.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVLockOrder.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CSingleLock.h"
#include "platform/time/clock.h"

namespace {

// The list's lock, marked in the engine's lock order for as long as it is
// held: it comes last, so taking any other engine lock under it is reported.
class ListLock {
 public:
  explicit ListLock(CCriticalSection& lock)
      : mOrder(RVLockRank::kScheduledList), mLock(&lock, true) {}
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  RVLockOrderScope mOrder;
  CSingleLock mLock;
};

// The actions of the server's table: 1 adds a reservation of this computer;
// any other value drops the list's item of that id.
constexpr int32_t kActionAdd = 1;

// How log lines show a start.
constexpr char kStartFormat[] = "%#d/%m %H:%M";

const CScheduledReservationList::CListItem& AsItem(const RVSerializableIndexedObject& element) {
  return static_cast<const CScheduledReservationList::CListItem&>(element);
}

void LogReservation(const char* title, const CReservation& reservation) {
  ReportInfo(" #> %s - Reservation ID=%d Start Time=%s Duration=%d Patron=%s", title,
             reservation.mReservationId, reservation.mStartTime.Format(kStartFormat).c_str(),
             reservation.mDuration, EscapeForLog(reservation.mLogonId.c_str()).c_str());
}

void LogReservationId(const char* title, int32_t reservationId) {
  ReportInfo(" #> %s - Reservation ID=%d", title, reservationId);
}

// The reservation of one row of action 1, its columns read by name in the
// order the server's table lists them. A missing column raises.
CReservation ReadReservation(HXComTable& table, int32_t reservationId) {
  auto integer = [&table](const char* column) { return table.ColumnByName(column)->AsInteger32(); };
  auto text = [&table](const char* column) { return table.ColumnByName(column)->AsString(); };
  const bool block = integer("is_block_reservation") != 0;
  const CString logonId = text("logon_id");
  const CString alias = text("alias");
  const CString firstName = text("first_name");
  const CString lastName = text("last_name");
  const COleDateTime start = table.ColumnByName("scheduled_time")->AsDateTime();
  const int32_t durationMinutes = integer("duration");
  const bool priority = integer("priority") != 0;
  const bool express = integer("is_express") != 0;
  const CString description = text("description");
  const CString owner = text("owner");
  const CString blockPassword = text("block_password");
  const bool useGuestAccount = integer("use_guest_account") != 0;
  const CString guestId = text("guest_id");
  const CString guestPassword = text("guest_password");
  // Minutes from the server; a figure beyond the seconds a reservation can
  // hold is held to the largest one rather than wrapped into the past.
  const int64_t seconds = static_cast<int64_t>(durationMinutes) * 60;
  const int32_t durationSeconds = static_cast<int32_t>(std::clamp<int64_t>(
      seconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  return CReservation(
      {.mAlias = alias,
       .mDuration = durationSeconds,
       .mFirstName = firstName,
       .mExpress = express,
       .mLastName = lastName,
       .mPriority = priority,
       .mLogonId = logonId,
       .mReservationId = reservationId,
       .mStartTime = start,
       .mType = block ? CReservation::kBlockReservation : CReservation::kScheduledReservation,
       .mDescription = description,
       .mOwner = owner,
       .mBlockPassword = blockPassword,
       .mUseGuestAccount = useGuestAccount,
       .mGuestId = guestId,
       .mGuestPassword = guestPassword});
}

}  // namespace

struct CScheduledReservationList::TableChanges {
  // Per id, the items of the list not yet dropped by the table.
  std::unordered_map<int32_t, int> held;
  // Per id, how many of the list's items, from the head, the table drops.
  std::unordered_map<int32_t, int> dropped;
  // New items in the table's order; null once a later row drops it again.
  std::vector<std::unique_ptr<CListItem>> added;
  // Per id, its place in |added|.
  std::unordered_map<int32_t, size_t> addedAt;
};

// The list as its file holds it: the items, then a trailing item, the count
// of kept marks, and per mark its reservation id and the whole seconds it is
// still kept. A file written before the trailing item existed ends after the
// items; its marks are kept from the load on.
class CScheduledReservationList::ListFile : public RVSerializableObject {
 public:
  ListFile(ItemList& list, std::map<int32_t, int64_t>& keptUntil)
      : mList(list), mKeptUntil(keptUntil) {}

  void Serialize(RVMemoryFile& archive, bool storing) override {
    const int64_t now = platform::GetClock().MonotonicMicros();
    mList.Serialize(archive, storing);
    if (storing) {
      archive.WriteInt32(static_cast<int32_t>(mKeptUntil.size()));
      for (const auto& [id, until] : mKeptUntil) {
        archive.WriteInt32(id);
        const int64_t seconds = std::clamp<int64_t>((until - now) / 1000000, 0, INT32_MAX);
        archive.WriteInt32(static_cast<int32_t>(seconds));
      }
      return;
    }
    if (archive.GetPosition() >= archive.GetBuffer().GetSize()) {
      return;
    }
    int32_t count = 0;
    archive.ReadInt32(count);
    for (int32_t i = 0; i < count; ++i) {
      int32_t id = 0;
      int32_t seconds = 0;
      archive.ReadInt32(id);
      archive.ReadInt32(seconds);
      mKeptUntil[id] = now + static_cast<int64_t>(std::max(seconds, 0)) * 1000000;
    }
  }

 private:
  ItemList& mList;
  std::map<int32_t, int64_t>& mKeptUntil;
};

CScheduledReservationList::CListItem::CListItem() : mDeletionPending(false) {}

CScheduledReservationList::CListItem::CListItem(const CReservation& reservation)
    : mDeletionPending(false), mReservation(reservation) {}

CScheduledReservationList::CListItem::~CListItem() = default;

void CScheduledReservationList::CListItem::Serialize(RVMemoryFile& archive, bool storing) {
  if (storing) {
    archive.WriteBool(mDeletionPending);
  } else {
    archive.ReadBool(mDeletionPending);
  }
  mReservation.Serialize(archive, storing);
}

bool CScheduledReservationList::CListItem::IsGreaterThan(
    const RVSerializableIndexedObject& other) const {
  return mReservation.mStartTime > AsItem(other).mReservation.mStartTime;
}

bool CScheduledReservationList::CListItem::IsEqualTo(
    const RVSerializableIndexedObject& other) const {
  return mReservation.mReservationId == AsItem(other).mReservation.mReservationId;
}

CScheduledReservationList::CScheduledReservationList(RVServerLink* serverLink)
    : mComClient(serverLink), mBuiltAt(COleDateTime::GetCurrentTime()) {
  Reload();
}

CScheduledReservationList::~CScheduledReservationList() = default;

COleDateTime CScheduledReservationList::GetEndTime(const CReservation& reservation) {
  return reservation.mStartTime + COleDateTimeSpan(0, 0, 0, reservation.mDuration);
}

void CScheduledReservationList::UpdateScheduledReservations() {
  HXTraceScope trace("CScheduledReservationList::UpdateScheduledReservations", 0,
                     kCategoryApplication);
  ListLock lock(mLock);
  TableChanges changes;
  try {
    CArray<int32_t> heldIds;
    GetReservationIds(heldIds);
    CArray<int32_t> listedIds;
    std::unique_ptr<HXComTable> table = mComClient->GetScheduledReservationList(heldIds);
    if (!table) {
      throw HXException("The reply carries no table.");
    }
    ApplyServerTable(*table, listedIds, changes);
    ApplyChanges(changes, true);
    RemoveOldReservations();
    RemoveServerDeletedReservations(listedIds);
    DumpReservationsToLog();
    Save();
    return;
  } catch (const HXException& e) {
    ReportError("CScheduledReservationList::UpdateScheduledReservations - HXException: %s",
                EscapeForLog(e.GetMessageText()).c_str());
  } catch (...) {
    ReportError("CScheduledReservationList::UpdateScheduledReservations - General exception");
  }
  // The rows read before the failure that dropped items of the list stay
  // done, saved once; the additions are undone with the rest.
  if (!changes.dropped.empty()) {
    ApplyChanges(changes, false);
    Save();
  }
  Reload();
}

void CScheduledReservationList::ApplyServerTable(HXComTable& table,
                                                 CArray<int32_t>& listedIds,
                                                 TableChanges& changes) {
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  for (int i = 0; i < count; ++i) {
    ++changes.held[ItemAt(i).mReservation.mReservationId];
  }
  while (table.GetRow()) {
    const int32_t action = table.ColumnByName("action")->AsInteger32();
    const int32_t reservationId = table.ColumnByName("reservation_id")->AsInteger32();
    if (action != kActionAdd) {
      RemoveReservation(reservationId, changes);
      continue;
    }
    listedIds.SetAtGrow(listedIds.GetSize(), reservationId);
    const CReservation reservation = ReadReservation(table, reservationId);
    // A held item stays as it is, its deletion mark included: the server
    // lists a reservation again until it drops it.
    if (AddIfAbsent(reservation, changes)) {
      LogReservation("Reservation Added", reservation);
    }
  }
}

bool CScheduledReservationList::AddIfAbsent(const CReservation& reservation,
                                            TableChanges& changes) {
  const int32_t reservationId = reservation.mReservationId;
  if (const auto held = changes.held.find(reservationId);
      held != changes.held.end() && held->second > 0) {
    return false;
  }
  if (changes.addedAt.count(reservationId) != 0) {
    return false;
  }
  changes.added.push_back(std::make_unique<CListItem>(reservation));
  // One used or deleted here that the server lists again while its mark is
  // kept (an hour the autumn change repeats) comes back used.
  changes.added.back()->mDeletionPending = IsMarkKept(reservationId);
  changes.addedAt[reservationId] = changes.added.size() - 1;
  return true;
}

void CScheduledReservationList::RemoveReservation(int32_t reservationId, TableChanges& changes) {
  // The first item of the id in list order: one of the list's own while any
  // is left (an item is added only when the list holds none of its id, so a
  // new item never stands before a held one of the same id).
  if (const auto held = changes.held.find(reservationId);
      held != changes.held.end() && held->second > 0) {
    --held->second;
    ++changes.dropped[reservationId];
  } else if (const auto added = changes.addedAt.find(reservationId);
             added != changes.addedAt.end()) {
    changes.added[added->second].reset();
    changes.addedAt.erase(added);
  } else {
    return;
  }
  LogReservationId("Reservation Removed", reservationId);
}

void CScheduledReservationList::ApplyChanges(TableChanges& changes, bool withAdditions) {
  if (!changes.dropped.empty()) {
    // Dropped from the head on: the first items of each id go.
    mList.GetImpl()->RemoveIf([&changes](const RVSerializableIndexedObject& element) {
      const auto dropped = changes.dropped.find(AsItem(element).mReservation.mReservationId);
      if (dropped == changes.dropped.end() || dropped->second == 0) {
        return false;
      }
      --dropped->second;
      return true;
    });
    changes.dropped.clear();
  }
  if (withAdditions) {
    std::vector<std::unique_ptr<RVSerializableIndexedObject>> added;
    added.reserve(changes.added.size());
    for (std::unique_ptr<CListItem>& item : changes.added) {
      if (item) {
        added.push_back(std::move(item));
      }
    }
    changes.added.clear();
    changes.addedAt.clear();
    mList.GetImpl()->AddAll(std::move(added));
  }
}

bool CScheduledReservationList::GetFirstReservation(CReservation& reservation,
                                                    const std::set<int32_t>& skippedIds) {
  ListLock lock(mLock);
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  for (int i = 0; i < count; ++i) {
    const CListItem& item = ItemAt(i);
    const int32_t id = item.mReservation.mReservationId;
    if (!item.mDeletionPending && skippedIds.count(id) == 0 && mSetAsideIds.count(id) == 0) {
      reservation = item.mReservation;
      return true;
    }
  }
  return false;
}

bool CScheduledReservationList::GetNextReservation(CReservation& reservation) {
  ListLock lock(mLock);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  for (int i = 0; i < count; ++i) {
    const CListItem& item = ItemAt(i);
    if (item.mDeletionPending || mSetAsideIds.count(item.mReservation.mReservationId) != 0) {
      continue;
    }
    // A block reservation that has begun is the current one, not the next,
    // once it has been settled, or when it has ended.
    const CReservation& r = item.mReservation;
    if (r.IsBlockReservation() && r.mStartTime < now &&
        (mSettledBlockIds.count(r.mReservationId) != 0 || r.mStartTime <= mBuiltAt ||
         GetEndTime(r) <= now)) {
      continue;
    }
    reservation = item.mReservation;
    return true;
  }
  return false;
}

bool CScheduledReservationList::Contains(int32_t reservationId) {
  ListLock lock(mLock);
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  for (int i = 0; i < count; ++i) {
    if (ItemAt(i).mReservation.mReservationId == reservationId) {
      return true;
    }
  }
  return false;
}

void CScheduledReservationList::MarkBlockSettled(int32_t reservationId) {
  ListLock lock(mLock);
  mSettledBlockIds.insert(reservationId);
  mSetAsideIds.erase(reservationId);
}

void CScheduledReservationList::SetAside(int32_t reservationId) {
  ListLock lock(mLock);
  mSetAsideIds.insert(reservationId);
}

void CScheduledReservationList::PutBack(int32_t reservationId) {
  ListLock lock(mLock);
  mSetAsideIds.erase(reservationId);
}

void CScheduledReservationList::MarkAsDeleted(int32_t reservationId) {
  HXTraceScope trace("CScheduledReservationList::MarkAsDeleted", 0, kCategoryApplication);
  ListLock lock(mLock);
  mSetAsideIds.erase(reservationId);
  bool marked = false;
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  for (int i = 0; i < count; ++i) {
    CListItem& item = ItemAt(i);
    if (item.mReservation.mReservationId == reservationId) {
      item.mDeletionPending = true;
      KeepMark(item);
      marked = true;
    }
  }
  if (marked) {
    Save();
  }
}

void CScheduledReservationList::GetReservationIds(CArray<int32_t>& reservationIds) const {
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  for (int i = 0; i < count; ++i) {
    const CListItem& item = ItemAt(i);
    if (!item.mDeletionPending) {
      reservationIds.SetAtGrow(reservationIds.GetSize(), item.mReservation.mReservationId);
    }
  }
}

void CScheduledReservationList::RemoveOldReservations() {
  HXTraceScope trace("CScheduledReservationList::RemoveOldReservations", 0, kCategoryApplication);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  // Only the head is looked at: an ended reservation behind a longer one that
  // has not ended waits for it. The ended head goes in one move.
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  int ended = 0;
  while (ended < count) {
    const CListItem& item = ItemAt(ended);
    const CReservation& head = item.mReservation;
    if (item.mDeletionPending) {
      // A used or deleted reservation stays marked until its mark has been
      // kept long enough, whatever the wall clock says.
      if (IsMarkKept(head.mReservationId)) {
        break;
      }
    } else if (GetEndTime(head) > now) {
      break;
    }
    LogReservation("Old Reservation Removed", head);
    ++ended;
  }
  mList.GetImpl()->RemoveHead(ended);
  ForgetExpiredMarks();
}

void CScheduledReservationList::KeepMark(const CListItem& item) {
  const COleDateTimeSpan left = GetEndTime(item.mReservation) - COleDateTime::GetCurrentTime();
  const int64_t leftSeconds = std::max<int64_t>(0, static_cast<int64_t>(left.GetTotalSeconds()));
  const int64_t keptUntil =
      platform::GetClock().MonotonicMicros() + (leftSeconds + kDeletionMarkMarginSeconds) * 1000000;
  int64_t& until = mMarkKeptUntil[item.mReservation.mReservationId];
  until = std::max(until, keptUntil);
}

void CScheduledReservationList::KeepUnstampedMarks() {
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  for (int i = 0; i < count; ++i) {
    const CListItem& item = ItemAt(i);
    if (item.mDeletionPending && mMarkKeptUntil.count(item.mReservation.mReservationId) == 0) {
      KeepMark(item);
    }
  }
}

void CScheduledReservationList::ForgetExpiredMarks() {
  const int64_t now = platform::GetClock().MonotonicMicros();
  std::erase_if(mMarkKeptUntil, [now](const auto& mark) { return mark.second <= now; });
}

bool CScheduledReservationList::IsMarkKept(int32_t reservationId) const {
  const auto kept = mMarkKeptUntil.find(reservationId);
  return kept != mMarkKeptUntil.end() && kept->second > platform::GetClock().MonotonicMicros();
}

void CScheduledReservationList::RemoveServerDeletedReservations(const CArray<int32_t>& listedIds) {
  HXTraceScope trace("CScheduledReservationList::RemoveServerDeletedReservations", 0,
                     kCategoryApplication);
  std::unordered_set<int32_t> listed;
  for (int32_t i = 0; i < listedIds.GetSize(); ++i) {
    listed.insert(listedIds.GetAt(i));
  }
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  int deleted = 0;
  while (deleted < count) {
    const CListItem& head = ItemAt(deleted);
    const int32_t reservationId = head.mReservation.mReservationId;
    if (!head.mDeletionPending || listed.count(reservationId) != 0) {
      break;
    }
    LogReservationId("Server Deleted Reservation", reservationId);
    ++deleted;
  }
  mList.GetImpl()->RemoveHead(deleted);
  ForgetExpiredMarks();
}

void CScheduledReservationList::DumpReservationsToLog() const {
  HXTraceScope trace("CScheduledReservationList::DumpReservationsToLog", 0, kCategoryApplication);
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  for (int i = 0; i < count; ++i) {
    const CListItem& item = ItemAt(i);
    const CReservation& reservation = item.mReservation;
    ReportInfo(
        "   > Start Time=%s Reservation ID=%d Duration=%d Deletion Pending=%d Patron=%s "
        "Block=%d",
        reservation.mStartTime.Format(kStartFormat).c_str(), reservation.mReservationId,
        reservation.mDuration, item.mDeletionPending ? 1 : 0,
        EscapeForLog(reservation.mLogonId.c_str()).c_str(),
        reservation.IsBlockReservation() ? 1 : 0);
  }
}

CScheduledReservationList::CListItem& CScheduledReservationList::ItemAt(int index) const {
  return static_cast<CListItem&>(*mList.GetImpl()->GetAt(index));
}

bool CScheduledReservationList::Save() {
  ListFile file(mList, mMarkKeptUntil);
  return RVArchive::SaveToFile(RVCachePath(kClientScheduledReservationsFileName), file);
}

void CScheduledReservationList::Reload() {
  mList.GetImpl()->RemoveAll();
  mMarkKeptUntil.clear();
  ListFile file(mList, mMarkKeptUntil);
  RVArchive::LoadFromFile(RVCachePath(kClientScheduledReservationsFileName), file);
  KeepUnstampedMarks();
}
