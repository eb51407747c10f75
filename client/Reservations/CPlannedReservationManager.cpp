#include "client/Reservations/CPlannedReservationManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "client/Comms/RVServerLink.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComException.h"
#include "library/mfc/COleDateTimeSpan.h"

namespace {

// Whole seconds of |span|, cut toward zero. The span counts days in a
// double, so a whole number of seconds can come back a hair below itself
// (11 seconds as 10.9999999...): a microsecond's tolerance keeps it whole.
// Held to the range a duration can carry, so that a start decades away (a
// damaged file, say) reads as far off rather than as an overflow.
int32_t WholeSecondsOf(const COleDateTimeSpan& span) {
  constexpr double kTolerance = 1e-6;
  const double seconds = span.GetSpan() * 86400.0;
  const double whole = std::trunc(seconds + (seconds < 0 ? -kTolerance : kTolerance));
  constexpr double kLowest = std::numeric_limits<int32_t>::min();
  constexpr double kHighest = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(whole, kLowest, kHighest));
}

}  // namespace

CPlannedReservationManager::CPlannedReservationManager(RVServerLink* serverLink)
    : mComClient(serverLink), mScheduledReservationList(serverLink) {}

CPlannedReservationManager::~CPlannedReservationManager() = default;

bool CPlannedReservationManager::GetNextStartTime(COleDateTime& start) {
  CReservation next;
  if (!mScheduledReservationList.GetNextReservation(next)) {
    return false;
  }
  start = next.mStartTime;
  return true;
}

DurationLimit CPlannedReservationManager::GetTimeToNextReservation(const COleDateTime& from) {
  COleDateTime start;
  if (!GetNextStartTime(start)) {
    return DurationLimit{DurationLimit::kNoLimit, DurationLimit::kUnlimitedSeconds};
  }
  return DurationLimit{DurationLimit::kPlannedReservation, WholeSecondsOf(start - from)};
}

bool CPlannedReservationManager::GetNextReservation(CReservation& reservation) {
  return mScheduledReservationList.GetFirstReservation(reservation);
}

bool CPlannedReservationManager::GetPlannedReservation(CReservation& reservation) {
  HXTraceScope trace("CPlannedReservationManager::GetPlannedReservation", 0, kCategoryApplication);
  // A refused scheduled reservation is pending deletion and is not offered
  // again, but a refused block reservation is not marked: while the server
  // still lists it, the refreshed list would offer it again and again. So
  // each reservation is tried at most once per call.
  std::set<int32_t> tried;
  for (;;) {
    CReservation candidate;
    if (!mScheduledReservationList.GetFirstReservation(candidate, tried)) {
      return false;
    }
    if (candidate.mStartTime > COleDateTime::GetCurrentTime()) {
      return false;
    }
    if (MakeNextReservationActive(candidate)) {
      reservation = candidate;
      return true;
    }
    tried.insert(candidate.mReservationId);
  }
}

bool CPlannedReservationManager::MakeNextReservationActive(const CReservation& reservation) {
  const bool block = reservation.IsBlockReservation();
  const int32_t id = reservation.mReservationId;
  // A scheduled reservation is no longer offered, whatever the server
  // answers; but the file writes it off only once the server has answered
  // (or could not be asked). A daemon stopped in the middle of the exchange
  // offers it again at its next start instead of losing it.
  auto writeOff = [this, block, id] {
    if (!block) {
      mScheduledReservationList.MarkAsDeleted(id);
    }
  };
  try {
    if (!block) {
      mScheduledReservationList.SetAside(id);
    } else {
      // Whatever the server answers, the block is no longer waiting to be
      // turned to: once begun it is the current one, or refused.
      mScheduledReservationList.MarkBlockSettled(id);
    }
    const bool active = mComClient->ScheduledReservationActive(id, block ? 1 : 0);
    writeOff();
    if (active) {
      return true;
    }
    mScheduledReservationList.UpdateScheduledReservations();
    return false;
  } catch (const HXComException& e) {
    writeOff();
    ReportInfo(
        "CPlannedReservationManager::MakeNextReservationActive - Comms problem: '%s' "
        "Accepting scheduled reservation.",
        EscapeForLog(e.GetMessageText()).c_str());
    return true;
  } catch (...) {
    writeOff();
    ReportError("CPlannedReservationManager::MakeNextReservationActive - General exception");
    return false;
  }
}

bool CPlannedReservationManager::IsListed(int32_t reservationId) {
  return mScheduledReservationList.Contains(reservationId);
}

void CPlannedReservationManager::SetReservationAside(int32_t reservationId) {
  mScheduledReservationList.SetAside(reservationId);
}

void CPlannedReservationManager::PutReservationBack(int32_t reservationId) {
  mScheduledReservationList.PutBack(reservationId);
}

void CPlannedReservationManager::Complete(const CReservation& reservation, bool force) {
  HXTraceScope trace("CPlannedReservationManager::Complete", 0, kCategoryApplication);
  if (!reservation.IsBlockReservation()) {
    return;
  }
  if (force ||
      COleDateTime::GetCurrentTime() >= CScheduledReservationList::GetEndTime(reservation)) {
    mScheduledReservationList.MarkAsDeleted(reservation.mReservationId);
  }
}

void CPlannedReservationManager::WriteOff(int32_t reservationId) {
  HXTraceScope trace("CPlannedReservationManager::WriteOff", 0, kCategoryApplication);
  mScheduledReservationList.MarkAsDeleted(reservationId);
}

void CPlannedReservationManager::UpdatePlannedReservations() {
  mScheduledReservationList.UpdateScheduledReservations();
}
