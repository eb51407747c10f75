// CSessionStateUtilities: what several session states compute alike: how long a
// session may last and why, the express password, the checks of a log-on
// (quota, permissions, express users, other active sessions), the user's
// information from the server, and the reaction to a changed quota.
//
// Static operations only, no state. They are called by the states under the
// session's lock, on whichever thread holds it; the server exchanges run on
// that thread through the server link.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSESSIONSTATEUTILITIES_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSESSIONSTATEUTILITIES_H_

#include <cstdint>

#include "client/Utilities/DurationLimit.h"
#include "library/mfc/CString.h"

class CConfiguration;
class CReservation;
class CSessionData;
class RVServerLink;

class CSessionStateUtilities {
 public:
  CSessionStateUtilities() = delete;

  // The limit with the fewest seconds among the access period that contains
  // the reservation's start, the user's quota (the larger of duration and
  // quota for a priority user; none for an unlimited quota of -1) and the
  // next planned reservation. On equal seconds the access period wins over
  // the quota, and the planned reservation over either. A block reservation
  // is limited by the next planned reservation alone.
  static DurationLimit GetMaximumDuration(const CReservation& reservation, CSessionData& data);

  // Four decimal digits from the cryptographic random source.
  static CString GenerateExpressPassword();

  // Empties |message|. False with text 60077 when no sessions are left,
  // else false with text 60078 for a quota of 0 seconds; otherwise true (an
  // unlimited quota of -1 passes).
  static bool CheckQuota(int32_t quotaSeconds, bool sessionsLeft, CString& message);
  // A priority user passes. A failed quota check gives text 60079 followed
  // directly by the quota's text; otherwise CheckPermissions.
  static bool CheckUsage(const CReservation& reservation,
                         CConfiguration& configuration,
                         CString& message);
  // A priority user passes. Without the computer's group permission: text
  // 50218 (group name twice); a reservation other than a queued one without
  // the type permission: text 50219 (type name twice).
  static bool CheckPermissions(const CReservation& reservation,
                               CConfiguration& configuration,
                               CString& message);
  // With express log-ons allowed, planned reservations and express users
  // pass and others fail with text 60114; with them not allowed, an express
  // user of an unplanned reservation fails with text 60115 and others pass.
  static bool CheckExpressUser(const CReservation& reservation,
                               CConfiguration& configuration,
                               CString& message);
  // True, with text 60103 (active-session text twice) or 60104 in
  // |message|, when the user already has an active session or waits in the
  // queue. A block reservation on the guest account never has one.
  static bool CheckActiveSession(const CReservation& reservation, CString& message);

  // Asks the server for the user's information ("getuserinfo") and fills
  // the reservation's names, texts, permissions, express flag, quota (with
  // |extraSeconds| added; -1 for unlimited), sessions left (always with
  // |keepSessions|), active session and queue. False, with the reservation
  // unchanged, when the server answers with a status or the exchange fails.
  static bool GetUserInfoAndEnvironment(CReservation& reservation,
                                        RVServerLink& serverLink,
                                        bool keepSessions,
                                        int32_t extraSeconds);

  // When the session runs for |logonId| (letter case aside): fetch the
  // user's information again and recompute the maximum duration.
  static void QuotaChanged(const CString& logonId, CSessionData& data, RVServerLink& serverLink);
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CSESSIONSTATEUTILITIES_H_
