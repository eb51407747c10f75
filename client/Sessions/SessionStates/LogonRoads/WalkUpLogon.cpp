/*
 * Helpers for a walk-up log-on. FindEarlyStart examines only the single next planned reservation
 * and accepts it when it is the same user's and starts within the maximum. CreateExpressAccount
 * asks the server for an express account and decodes a status. On success it then reads the new
 * credentials; on any other status it reads and logs a reason.
 */
#include "client/Sessions/SessionStates/LogonRoads/WalkUpLogon.h"

#include "client/Comms/RVServerLink.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Sessions/SessionStates/RestingStateRules.h"
#include "library/hx/Log.h"
#include "library/hxcom/HXComDecodePacket.h"

namespace walk_up_logon {

bool FindEarlyStart(RVReservationLookups& lookups,
                    const CReservation& walkUp,
                    const CString& logonId,
                    int64_t maximum,
                    CReservation& planned) {
  CReservation next;
  // A reservation of this user queued behind someone else's is never found. A reservation already
  // under way gives a negative gap, which also passes.
  if (lookups.GetNextReservation(next) && logonId.CompareNoCase(next.mLogonId) == 0 &&
      resting_state::SecondsBetween(walkUp.mStartTime, next.mStartTime) <= maximum) {
    planned = next;
    return true;
  }
  return false;
}

bool CreateExpressAccount(RVServerLink& server,
                          const CString& seed,
                          CString& logonId,
                          CString& password) {
  try {
    RVServerLink::ReplyPacket reply = server.CreateExpressUser(seed);
    // An empty reply yields false without a log line.
    if (!reply) {
      return false;
    }
    int32_t status = 0;
    reply->DecodeInteger32(&status);  // a null status counts as 0
    // Only status 0 leads to the credentials; any other status is followed by a reason string
    // instead.
    if (status == 0) {
      // Decode answers true for a null field: an account without a name or
      // a password is no account.
      const bool nullLogonId = reply->DecodeString(&logonId);
      const bool nullPassword = reply->DecodeString(&password);
      return !nullLogonId && !nullPassword;
    }
    CString reason;
    reply->DecodeString(&reason);
    ReportError("Server failed to create express user. Reason '%s'",
                EscapeForLog(reason.c_str()).c_str());
  } catch (...) {
    ReportError("Exception - failed to create express user.");
  }
  return false;
}

}  // namespace walk_up_logon
