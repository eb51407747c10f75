/*
 * Decides whether a log-on may resume a recovered session. IsHolder matches either given id
 * against both ids the reservation stores. CheckHolder adds the refusal text and, in stand-alone
 * mode, an exact password check.
 */
#include "client/Sessions/SessionStates/LogonRoads/RecoveredLogon.h"

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/SessionStates/LogonRoads/LogonNames.h"
#include "client/Sessions/SessionTexts.h"
#include "library/hx/Misc.h"

namespace recovered_logon {

bool IsHolder(const CReservation& reservation,
              const CString& typedLogonId,
              const CString& logonId) {
  // Four pairings are tried, each stored id against each given id, so any one match is enough.
  for (const CString& held : {reservation.mLogonId, reservation.mTypedLogonId}) {
    if (logon_road::SameName(held, logonId) || logon_road::SameName(held, typedLogonId)) {
      return true;
    }
  }
  return false;
}

bool CheckHolder(const CReservation& reservation,
                 const CString& typedLogonId,
                 const CString& logonId,
                 const CString& password,
                 bool standalone,
                 CString& message) {
  if (!IsHolder(reservation, typedLogonId, logonId)) {
    message = LoadString(session_text::kReservedForDifferentUser);
    return false;
  }
  // The password is compared exactly, letter case included, and only in stand-alone mode.
  if (standalone && reservation.mPassword != password) {
    message = LoadString(session_text::kInvalidLogonIdOrPassword);
    return false;
  }
  return true;
}

}  // namespace recovered_logon
