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

// The running session's texts: duration changes, cancellations, locks and
// the notices the user sees.
// IDS_INSESSIONRESERVATIONCANCELLED: (logon id, logon id)
inline constexpr uint32_t kInSessionReservationCancelled = 60052;
// IDS_UNABLETOALTERDURATION: (logon id, logon id)
inline constexpr uint32_t kUnableToAlterDuration = 60054;
// IDS_USERGIVENSOFTKICKOFF
inline constexpr uint32_t kUserGivenSoftKickoff = 60055;
// IDS_ICONINFOTITLE
inline constexpr uint32_t kIconInfoTitle = 60059;
// IDS_ICONINFOTITLE_REDUCEDDURATION
inline constexpr uint32_t kIconInfoTitleReducedDuration = 60060;
// IDS_ICONINFOPROMPT: (time left, time left)
inline constexpr uint32_t kIconInfoPrompt = 60062;
// IDS_REASONSESSIONREDUCEDQUOTA
inline constexpr uint32_t kReasonSessionReducedQuota = 60064;
// IDS_REASONSESSIONREDUCEDACCESS: (closing time, closing time)
inline constexpr uint32_t kReasonSessionReducedAccess = 60065;
// IDS_CHANGEDURATION_MESSAGEPROMPT: (new duration, time left)
inline constexpr uint32_t kChangeDurationMessagePrompt = 60066;
// IDS_NEWDURATIONTITLE
inline constexpr uint32_t kNewDurationTitle = 60067;
// IDS_CHANGEDURATION_REDUCEDPROMPT: (new duration, time left)
inline constexpr uint32_t kChangeDurationReducedPrompt = 60068;
// IDS_SESSIONTERMINATED
inline constexpr uint32_t kSessionTerminated = 60070;
// IDS_REASONSESSIONTERMINATED_LOGONID_PASSWORD: (logon-id prompt, password prompt)
inline constexpr uint32_t kReasonTerminatedLogonIdPassword = 60072;
// IDS_CANNOT_REDUCE_DURATION_TIMECRITICAL
inline constexpr uint32_t kCannotReduceDurationTimeCritical = 60080;
// IDS_INCREASED_DURATION_TRUNCATED_ACCESS: (duration, duration)
inline constexpr uint32_t kDurationTruncatedAccess = 60083;
// IDS_DURATION_NOT_CHANGED_ACCESS
inline constexpr uint32_t kDurationNotChangedAccess = 60084;
// IDS_INSUFFICIENTTIMEFORLOCK
inline constexpr uint32_t kInsufficientTimeForLock = 60094;
// IDS_REDUCED_DURATION_TRUNCATED_LOCKED: (duration, duration)
inline constexpr uint32_t kDurationTruncatedLocked = 60095;
// IDS_REASONSESSIONREDUCEDSCHEDULED: (start time, start time)
inline constexpr uint32_t kReasonSessionReducedScheduled = 60096;
// IDS_DURATION_NOT_CHANGED_SCHEDULED
inline constexpr uint32_t kDurationNotChangedScheduled = 60097;
// IDS_PRIORSCHEDULEDRESERVATION
inline constexpr uint32_t kPriorScheduledReservation = 60098;
// IDS_INCREASED_DURATION_TRUNCATED_SCHEDULED: (duration, duration)
inline constexpr uint32_t kDurationTruncatedScheduled = 60099;
// IDS_REASONSESSIONTERMINATED_LOGONID: (logon-id prompt, logon-id prompt)
inline constexpr uint32_t kReasonTerminatedLogonId = 60102;
// IDS_REQUESTED_DURATION_TOO_SHORT
inline constexpr uint32_t kRequestedDurationTooShort = 60106;
// IDS_DURATION_NOT_CHANGED_LOCKED
inline constexpr uint32_t kDurationNotChangedLocked = 60108;

// The log-on's refusals and notices.
// IDS_RESERVEDFORDIFFERENTUSER
inline constexpr uint32_t kReservedForDifferentUser = 60022;
// IDS_ADMINISTRATOR_ONLY; also the first half of the refusals while the
// configuration is not loaded or the computer is disabled
inline constexpr uint32_t kAdministratorOnly = 60005;
// IDS_STANDALONENOTALLOWED
inline constexpr uint32_t kStandaloneNotAllowed = 60039;
// IDS_IMMEDIATERESERVATIONSNOTALLOWED
inline constexpr uint32_t kImmediateReservationsNotAllowed = 60041;
// IDS_OUTSIDEACCESSPERIOD
inline constexpr uint32_t kOutsideAccessPeriod = 60044;
// IDS_CONFIGURATIONNOTLOADED
inline constexpr uint32_t kConfigurationNotLoaded = 60046;
// IDS_COMPUTERDISABLED
inline constexpr uint32_t kComputerDisabled = 60047;
// IDS_ICONINFOPROMPT_ADMIN
inline constexpr uint32_t kIconInfoPromptAdmin = 60071;
// IDS_DEFAULT_LOGONID_PROMPT
inline constexpr uint32_t kDefaultLogonIdPrompt = 60100;
// IDS_DEFAULT_PASSWORD_PROMPT
inline constexpr uint32_t kDefaultPasswordPrompt = 60101;
// IDS_INVALIDSCHEDULEDRESERVATION
inline constexpr uint32_t kInvalidScheduledReservation = 60105;
// IDS_SCHEDULED_STARTING_EARLY: (start time, start time)
inline constexpr uint32_t kScheduledStartingEarly = 60107;
// IDS_INVALIDEXPRESSLOGONID
inline constexpr uint32_t kInvalidExpressLogonId = 60112;
// IDS_LIBRARIAN_ONLY
inline constexpr uint32_t kLibrarianOnly = 60118;
// IDS_STANDALONE_LIBRARIAN_NOT_ALLOWED
inline constexpr uint32_t kStandaloneLibrarianNotAllowed = 60119;
// IDS_STANDALONE_EXPRESS_LOGONID: (seed, seed)
inline constexpr uint32_t kStandaloneExpressLogonId = 60121;
// IDS_INVALID_EXPRESS_LOGONID_OR_PASSWORD: (logon-id prompt, password prompt)
inline constexpr uint32_t kInvalidExpressLogonIdOrPassword = 60122;
// IDS_WARNING_NEXT_SCHEDULED_STARTTIME: (start time, start time)
inline constexpr uint32_t kWarningNextScheduledStartTime = 60124;
// IDS_QUEUED_RESERVATION_CANCELLED
inline constexpr uint32_t kQueuedReservationCancelled = 60125;
// Between the two texts of a refusal that needs both (two blanks).
inline constexpr char kTwoTextsSeparator[] = "  ";
// The time of day in the log-on's notices.
inline constexpr char kTimeOfDayFormat[] = "%#I:%M %p";

// The answer of an operation that the current state does not handle (two
// blanks after the colon).
inline constexpr char kRestartComputer[] = "Ravelo Error:  Please restart this computer.";
// The answer of a log-on call after the log-on ran out of time: the patron
// starts again, nothing is wrong with the computer.
inline constexpr char kLogonTookTooLong[] = "Your log-on took too long. Please try again.";
inline constexpr char kLockFailed[] = "Error while locking the workstation";
inline constexpr char kUnlockFailed[] = "Unlock workstation failed";
// A running session's sub-state that cannot lock the workstation.
inline constexpr char kSubStateLockFailed[] = "Error while locking workstation";
// Put before the server's refusal of a logon id or password.
inline constexpr char kHalvexPrefix[] = "Halvex: ";

}  // namespace session_text

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONTEXTS_H_
