#include "client/Daemon/RVEndOfDayShutdown.h"

#include "client/Configuration/CConfiguration.h"
#include "client/Daemon/RVDaemonSession.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "platform/actions/system_actions.h"

namespace {

constexpr int64_t kIntervalMicros = RVEndOfDayShutdown::kCheckIntervalSeconds * 1000000;

// The same calendar day: year, month and day of the month. The day of the
// month alone would take a reservation a month away for one due today and
// keep the computer running all night.
bool SameDate(const COleDateTime& a, const COleDateTime& b) {
  return a.GetYear() == b.GetYear() && a.GetMonth() == b.GetMonth() && a.GetDay() == b.GetDay();
}

}  // namespace

std::optional<int32_t> RVConfigurationEndOfDaySettings::GetAutomaticShutdownMinutes() {
  const CClientConfiguration& configuration = mConfiguration->GetClientConfiguration();
  if (!configuration.IsAutomaticShutdownEnabled()) {
    return std::nullopt;
  }
  return configuration.GetAutomaticShutdown();
}

bool RVConfigurationEndOfDaySettings::GetTodaysClosingTime(COleDateTime* closingTime) {
  return mConfiguration->GetClientAccessPeriods().GetTodaysClosingTime(closingTime);
}

RVEndOfDayShutdown::RVEndOfDayShutdown(const Collaborators& collaborators)
    : mCollaborators(collaborators), mLoop(platform::RunLoop::Current()) {
  mTimer = mLoop->AddTimer(kIntervalMicros, kIntervalMicros, [this] { ShutDownHandler(); });
}

RVEndOfDayShutdown::~RVEndOfDayShutdown() {
  mLoop->CancelTimer(mTimer);
}

void RVEndOfDayShutdown::ShutDownHandler() {
  HXTraceScope trace("RVEndOfDayShutdown::ShutDownHandler", 0, kCategoryApplication);
  if (ShouldHalt()) {
    platform::GetSystemActions().Halt();
  }
}

bool RVEndOfDayShutdown::ShouldHalt() {
  const std::optional<int32_t> shutdownMinutes =
      mCollaborators.settings->GetAutomaticShutdownMinutes();
  if (!shutdownMinutes) {
    return false;
  }
  COleDateTime closingTime;
  if (!mCollaborators.settings->GetTodaysClosingTime(&closingTime)) {
    return false;  // open until midnight
  }
  const COleDateTime now = COleDateTime::GetCurrentTime();
  // Whole minutes since the close, rounded down: a moment before the close
  // never counts as closing time (56 seconds before it is minute -1, not 0),
  // and a negative setting still halts that many whole minutes before it.
  const int64_t secondsSinceClose = WholeSeconds(now - closingTime);
  const int64_t minutesSinceClose = secondsSinceClose / 60 - (secondsSinceClose % 60 < 0 ? 1 : 0);
  if (*shutdownMinutes > minutesSinceClose) {
    return false;
  }
  if (mCollaborators.session->IsInProgress()) {
    return false;
  }
  CReservation next;
  if (mCollaborators.reservations->GetNextReservation(next) && SameDate(next.mStartTime, now)) {
    return false;
  }
  return true;
}
