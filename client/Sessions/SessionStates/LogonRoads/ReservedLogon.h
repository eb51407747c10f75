// ReservedLogon: the road of a log-on to a reservation the server made (a
// queued, scheduled or block one, or a recovered session that began without
// the server): the checks the server answers, and the duration of a session
// that takes over a planned reservation early (a semi-reserved hold, or a
// walk-up of the reservation's own holder).
//
// Free functions over the collaborators they are handed, no state of their
// own. The user-authentication state calls them under the session's lock.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_RESERVEDLOGON_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_RESERVEDLOGON_H_

#include <cstdint>

#include "library/mfc/CString.h"

class CReservation;
class CSession;
class CSessionData;
class RVServerLink;

namespace reserved_logon {

// The server-side checks of a reserved or recovered stand-alone log-on: the
// user's information (keeping the sessions of a semi-reserved hold), then,
// when the server gave it, the express user (when |checkExpress|), other
// sessions and usage. The user's own queued reservation gives way to the
// planned one being logged on to: the server cancels it, its seconds return
// to a limited quota and the session's last message says so, also when a
// later check refuses. False with the text to show in |message|; true too
// when the server could not be asked.
bool CheckWithServer(CSessionData& data,
                     CSession& session,
                     RVServerLink& server,
                     CReservation& reservation,
                     bool checkExpress,
                     CString& message);

// The duration of a session that takes over a reservation whose end is
// |toEnd| seconds away from the session's start: to that end, but no longer
// than |maximum| (the maximum reservation duration), or for a priority user
// the longer of that and the reservation's own duration, within the quota.
int32_t TakeOverCap(const CReservation& work, int64_t toEnd, int64_t maximum);

}  // namespace reserved_logon

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_RESERVEDLOGON_H_
