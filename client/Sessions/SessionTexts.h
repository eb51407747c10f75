// The ids of the texts the session engine shows or returns (the daemon's
// string loader turns each into the plug-in's localised text), and the few
// fixed texts it uses as they stand. One place, so that a state and its test
// name a text the same way.
//
// Plain constants; any thread.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONTEXTS_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONTEXTS_H_

#include <cstdint>

namespace session_text {

// IDS_INVALID_LOGONID_OR_PASSWORD
inline constexpr uint32_t kInvalidLogonIdOrPassword = 60001;
// IDS_INVALIDNETWORKLOGONIDORPASSWORD
inline constexpr uint32_t kInvalidNetworkLogonIdOrPassword = 60042;
// IDS_RESERVATIONCANNOTBEFOUND: (logon id, short host name)
inline constexpr uint32_t kReservationCannotBeFound = 60050;
// IDS_SESSIONNOTSTARTED: (logon id, logon id)
inline constexpr uint32_t kSessionNotStarted = 60053;
// IDS_USER_HAS_NO_QUOTA_SESSIONS
inline constexpr uint32_t kUserHasNoQuotaSessions = 60077;
// IDS_USER_HAS_NO_QUOTA_MINUTES
inline constexpr uint32_t kUserHasNoQuotaMinutes = 60078;
// IDS_CANNOT_USE_MACHINE, followed directly by the quota text
inline constexpr uint32_t kCannotUseMachine = 60079;
// IDS_USERHASACTIVESESSION: (active-session text, active-session text)
inline constexpr uint32_t kUserHasActiveSession = 60103;
// IDS_USERHASQUEUEDRESERVATION
inline constexpr uint32_t kUserHasQueuedReservation = 60104;
// IDS_NOT_AN_EXPRESS_USER
inline constexpr uint32_t kNotAnExpressUser = 60114;
// IDS_EXPRESS_USER_NOT_ALLOWED
inline constexpr uint32_t kExpressUserNotAllowed = 60115;
// IDS_ERROR_USER_PC_GROUP: (group name, group name)
inline constexpr uint32_t kUserPcGroupNotAllowed = 50218;
// IDS_ERROR_USER_PC_TYPE: (type name, type name)
inline constexpr uint32_t kUserPcTypeNotAllowed = 50219;

// The answer of an operation that the current state does not handle (two
// blanks after the colon).
inline constexpr char kRestartComputer[] = "Ravelo Error:  Please restart this computer.";
inline constexpr char kLockFailed[] = "Error while locking the workstation";
inline constexpr char kUnlockFailed[] = "Unlock workstation failed";
// Put before the server's refusal of a logon id or password.
inline constexpr char kHalvexPrefix[] = "Halvex: ";

}  // namespace session_text

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONTEXTS_H_
