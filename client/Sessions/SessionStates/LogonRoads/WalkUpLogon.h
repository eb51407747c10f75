// WalkUpLogon: the road of a walk-up log-on (an immediate reservation, an
// express account among them): taking over the user's own planned
// reservation early, and asking the server for an express account.
//
// Free functions over the collaborators they are handed, no state of their
// own. The user-authentication state calls them under the session's lock.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_WALKUPLOGON_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_WALKUPLOGON_H_

#include <cstdint>

#include "library/mfc/CString.h"

class CReservation;
class RVReservationLookups;
class RVServerLink;

namespace walk_up_logon {

// The user's own planned reservation, close enough ahead, that a walk-up
// starting at |walkUp|'s start takes over now: the next planned reservation,
// when it is |logonId|'s (letter case aside) and starts at most |maximum|
// seconds (the maximum reservation duration) after. True with it in
// |planned|; |planned| is left alone otherwise.
bool FindEarlyStart(RVReservationLookups& lookups,
                    const CReservation& walkUp,
                    const CString& logonId,
                    int64_t maximum,
                    CReservation& planned);

// Asks the server for a new express account made from |seed|: true with its
// logon id and password. False when the server made none (a refusal or an
// unreachable server, both logged; no reply; a reply without a name or a
// password); |logonId| and |password| are then to be ignored.
bool CreateExpressAccount(RVServerLink& server,
                          const CString& seed,
                          CString& logonId,
                          CString& password);

}  // namespace walk_up_logon

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_WALKUPLOGON_H_
