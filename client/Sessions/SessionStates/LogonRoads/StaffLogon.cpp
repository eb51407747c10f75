#include "client/Sessions/SessionStates/LogonRoads/StaffLogon.h"

#include <optional>
#include <string>

#include "client/Comms/RVServerLink.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/SessionStates/LogonRoads/LogonNames.h"
#include "client/Sessions/SessionTexts.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "platform/plist/preferences.h"
#include "platform/plist/user_groups.h"

namespace staff_logon {

namespace {

constexpr int32_t kSessionMinutes = kSessionSeconds / 60;

bool SameDay(const COleDateTime& a, const COleDateTime& b) {
  return a.GetYear() == b.GetYear() && a.GetMonth() == b.GetMonth() && a.GetDay() == b.GetDay();
}

// The group whose members may log on as administrators: the preference, or
// the default when it is missing or blank.
std::string AdministratorGroup() {
  const std::optional<std::string> stored =
      platform::Preferences::GetString(kAdministratorGroupDomain, kAdministratorGroupKey);
  if (stored && stored->find_first_not_of(" \t") != std::string::npos) {
    return *stored;
  }
  return kDefaultAdministratorGroup;
}

}  // namespace

bool IsInAdministratorGroup(const CString& account) {
  return platform::GetUserGroups().IsMember(account.c_str(), AdministratorGroup());
}

bool IsAdministrator(const CString& logonId) {
  if (IsInAdministratorGroup(logonId)) {
    return true;
  }
  const std::string group = AdministratorGroup();
  ReportInfo(
      "CUserAuthenticationSessionState::AuthenticateAdmin - '%s' is not a member of the "
      "administrator group '%s'",
      EscapeForLog(logonId.c_str()).c_str(), EscapeForLog(group.c_str()).c_str());
  return false;
}

bool EndsHeldReservation(const CReservation& held) {
  return held.IsQueuedReservation() || (held.IsScheduledReservation() && !held.mSemiReservedHold);
}

void StampStart(CReservation& staff) {
  // The server hears of the session with this start, and its end (or its
  // checkpoint) carries the same one, so that the server can match the two.
  staff.mStartTime = COleDateTime::GetCurrentTime();
}

void SaveCheckpoint(CSessionHistorian& historian, const CReservation& staff) {
  // Written before the server hears of the session, as a patron's session is
  // saved: a daemon stopped during the exchange reports it at its next
  // start, and the server, which may already hold it open, hears its end.
  // The minute tick writes the checkpoint from then on; the session's end
  // deletes it.
  historian.SaveCurrentSession(staff.mLogonId, staff.mPassword, staff.mServerAuthenticated,
                               staff.mStartTime, 1, staff.mType, 0, staff.mReservationId,
                               staff.mExpress);
}

void AnnounceStart(RVServerLink& server, const CReservation& staff, int32_t startKind) {
  const CString alias = staff.mAlias.IsEmpty() ? staff.mLogonId : staff.mAlias;
  try {
    server.SessionStart(staff.mLogonId, alias, staff.mStartTime, kSessionMinutes,
                        CReservation::kImmediateReservation, startKind, 0, false);
  } catch (...) {
    // A staff session starts whether or not the server hears of it.
  }
}

void NoteNextReservationToday(CSessionData& data, CSession& session) {
  CReservation next;
  if (data.GetReservationLookups().GetNextReservation(next) &&
      SameDay(next.mStartTime, COleDateTime::GetCurrentTime())) {
    const CString start = logon_road::TimeOfDay(next.mStartTime);
    session.SetLastMessage(
        FormatResource(session_text::kWarningNextScheduledStartTime, start, start));
  }
}

}  // namespace staff_logon
