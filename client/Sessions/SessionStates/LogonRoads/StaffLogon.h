// StaffLogon: the administrators' and librarians' road through the
// user-authentication state. A staff session is not a patron's: it is
// announced to the server as a walk-up of an hour, runs untimed, and ends the
// reservation the computer held for a patron.
//
// Free functions over the collaborators they are handed, no state of their
// own. The state calls them under the session's lock.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_STAFFLOGON_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_STAFFLOGON_H_

#include <cstdint>

#include "client/Shared/RVSharedNames.h"
#include "library/mfc/CString.h"

class CReservation;
class CSession;
class CSessionData;
class CSessionHistorian;
class RVServerLink;

namespace staff_logon {

// The preference (domain "com.halvex.ravelo") naming the group whose members
// may log on as administrators, and its default, Debian's administrators'
// group.
inline constexpr const char* kAdministratorGroupDomain = kRaveloPreferencesDomain;
inline constexpr const char* kAdministratorGroupKey = ::kAdministratorGroupKey;
inline constexpr const char* kDefaultAdministratorGroup = ::kDefaultAdministratorGroup;
// A staff session is announced as a walk-up of an hour.
inline constexpr int32_t kSessionSeconds = 3600;
// What "sessionstart" says about who starts the session.
inline constexpr int32_t kStartKindAdministrator = 1;
inline constexpr int32_t kStartKindLibrarian = 2;

// |logonId| is a member of the administrators' group: the one the preference
// names, or the default when it is missing or blank. A refusal is logged.
bool IsAdministrator(const CString& logonId);

// The same question without the log line: for a desktop the daemon finds at
// the console, whose account is never to be touched when it is an
// administrator's.
bool IsInAdministratorGroup(const CString& account);

// A staff log-on ends the patron's reservation |held|: a queued one, or a
// scheduled one that is not a semi-reserved hold. (A recovered session is
// ended as such.)
bool EndsHeldReservation(const CReservation& held);

// The staff session starts now, whenever its first call came.
void StampStart(CReservation& staff);

// The checkpoint of a librarian's session that starts now (an
// administrator's is never reported).
void SaveCheckpoint(CSessionHistorian& historian, const CReservation& staff);

// Tells the server of a staff session, with the session's own start;
// failures are ignored.
void AnnounceStart(RVServerLink& server, const CReservation& staff, int32_t startKind);

// The notice of the next planned reservation when it starts today.
void NoteNextReservationToday(CSessionData& data, CSession& session);

}  // namespace staff_logon

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_STAFFLOGON_H_
