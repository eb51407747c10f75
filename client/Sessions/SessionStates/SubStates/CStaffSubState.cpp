#include "client/Sessions/SessionStates/SubStates/CStaffSubState.h"

#include "client/Sessions/CSessionData.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

namespace {

// A staff member's lock lasts until they unlock.
constexpr int32_t kUnlimitedLock = -1;

}  // namespace

CStaffSubState::CStaffSubState(const Context& context, const char* name, const char* scheduleTrace)
    : CInProgressState(context, name), mScheduleTrace(scheduleTrace) {}

CStaffSubState::~CStaffSubState() = default;

bool CStaffSubState::Lock(CString& /*message*/) {
  mSessionData->SetLocked(true);
  mSessionData->SetLockLength(kUnlimitedLock);
  mSessionData->GetLockTime().Start();
  return true;
}

bool CStaffSubState::OnScheduledReservation(int32_t action, const COleDateTime& start) {
  HXTraceScope trace(mScheduleTrace, 0, kCategoryApplication);
  if (action == kNewScheduledReservation && start < NextMidnight(COleDateTime::GetCurrentTime())) {
    return false;
  }
  return true;
}

COleDateTime CStaffSubState::NextMidnight(const COleDateTime& now) {
  // The first instant of the next calendar day, built from its own date: in
  // a zone whose clocks jump over 00:00 that day begins at 01:00, and the
  // day after such a day still begins at 00:00 (adding a day to this day's
  // start would keep its 01:00). The day past the month's end is normalised.
  COleDateTime midnight;
  midnight.SetDateTime(now.GetYear(), now.GetMonth(), now.GetDay() + 1, 0, 0, 0);
  return midnight;
}
