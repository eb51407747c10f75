// RecoveredLogon: who may resume a session that survived a restart of the
// daemon. The user-authentication state asks it on the recovered roads (and
// when the server refuses a recovered session's own holder).
//
// Free functions, no state; any thread may call them.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_RECOVEREDLOGON_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_RECOVEREDLOGON_H_

#include "library/mfc/CString.h"

class CReservation;

namespace recovered_logon {

// |typedLogonId| or |logonId| names the reservation's holder (by its logon
// id or as it was typed), letter case aside.
bool IsHolder(const CReservation& reservation, const CString& typedLogonId, const CString& logonId);

// A recovered session's holder, who while the server is away
// (|standalone|) must give the password the session began with. False with
// the text to show in |message| otherwise.
bool CheckHolder(const CReservation& reservation,
                 const CString& typedLogonId,
                 const CString& logonId,
                 const CString& password,
                 bool standalone,
                 CString& message);

}  // namespace recovered_logon

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_RECOVEREDLOGON_H_
