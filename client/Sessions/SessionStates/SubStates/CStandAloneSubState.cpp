/*
 * The stand-alone sub-state, in which a session runs without the server having verified its user.
 * On server contact, ReAuthenticateOnServerContact checks the user against the server using a copy
 * of the reservation. On success it switches to the authenticated sub-state and stores the copy
 * with a recomputed maximum duration. On failure, TerminateSession ends the session and no further
 * attempt is made.
 */
#include "client/Sessions/SessionStates/SubStates/CStandAloneSubState.h"

#include "client/Comms/RVServerLink.h"
#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CUser.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CSessionStateUtilities.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

CStandAloneSubState::CStandAloneSubState(const Context& context)
    : CTimedSubState(context,
                     kName,
                     {"CStandAloneSubState::Lock", "CStandAloneSubState::OnScheduledReservation"}) {
}

CStandAloneSubState::~CStandAloneSubState() = default;

int32_t CStandAloneSubState::GetServerState() {
  return kClientStateInUse;
}

bool CStandAloneSubState::IsStandAlone() {
  return true;
}

bool CStandAloneSubState::ReAuthenticateOnServerContact() {
  HXTraceScope trace("CStandAloneSubState::ReAuthenticateOnServerContact", 0, kCategoryApplication);
  // Skipped while locked and after one failure, so a terminated session is not checked again on
  // every contact.
  if (mSessionData->IsLocked() || mReAuthenticationFailed) {
    return false;
  }
  CReservation copy = mSessionData->GetReservation();
  bool serverUnavailable = false;
  const bool ok = ReAuthenticate(serverUnavailable, copy);
  // True when re-authentication failed, or set later when the duration had to be shortened. An
  // unreachable server leaves it false and the copy unstored.
  bool notify = !ok;
  mReAuthenticationFailed = !ok;
  if (ok && !serverUnavailable) {
    // The switch comes before the reservation is stored, yet the IsTimeCritical and Save calls
    // that follow still run on this object.
    ChangeSubStateTo(&mOwner->GetAuthenticatedSubState());
    copy.mStandAlone = false;
    StartReAuthenticatedSession(copy, notify);
  }
  Save();
  return notify;
}

bool CStandAloneSubState::ReAuthenticate(bool& serverUnavailable, CReservation& reservation) {
  HXTraceScope trace("CStandAloneSubState::ReAuthenticate", 0, kCategoryApplication);
  CConfiguration& configuration = mSessionData->GetConfiguration();
  serverUnavailable = false;
  CString message;
  bool standAlone = false;
  bool nameChanged = false;
  if (!mSessionData->AuthenticateHalvexUser(reservation.mLogonId, reservation.mPassword,
                                            CHalvexUser::kUser, standAlone, nameChanged, message)) {
    TerminateSession(kLogonIdOrPassword, message);
    return false;
  }
  if (standAlone) {
    // Not verified: the session stays stand-alone, unchanged, and the next
    // contact with the server checks it again.
    serverUnavailable = true;
    return true;
  }
  // Changes to the copy from here on are kept only if the whole check succeeds. An early true with
  // serverUnavailable set discards them.
  reservation.mServerAuthenticated = true;
  reservation.mLogonId.TrimLeft();
  reservation.mLogonId.TrimRight();

  const bool keepSessions = reservation.mSemiReservedHold;
  if (!CSessionStateUtilities::GetUserInfoAndEnvironment(
          reservation, *mServerLink, keepSessions, keepSessions ? reservation.mDuration : 0)) {
    serverUnavailable = true;
    return true;
  }
  if (!CSessionStateUtilities::CheckExpressUser(reservation, configuration, message)) {
    TerminateSession(kExpressUser, message);
    return false;
  }
  if (CSessionStateUtilities::CheckActiveSession(reservation, message)) {
    // A planned reservation comes before the user's place in the queue: the
    // queued reservation gives way, and its time goes back to the quota.
    const bool queuedForPlanned =
        reservation.IsPlannedReservation() && reservation.mQueuedReservationSeconds != 0;
    if (!queuedForPlanned || !mServerLink->CancelQueuedReservation(reservation.mLogonId)) {
      TerminateSession(kActiveSession, message);
      return false;
    }
    // A quota of -1 is left as it is. Example: a quota of 600 with 1800 queued seconds becomes
    // 2400, summed in 64 bits and saturated.
    if (reservation.mQuota != -1) {
      reservation.mQuota =
          SaturateToInt32(int64_t{reservation.mQuota} + reservation.mQueuedReservationSeconds);
    }
    reservation.mQueuedReservationSeconds = 0;
  }
  // A priority reservation skips the quota check.
  if (!reservation.mPriority &&
      !CSessionStateUtilities::CheckQuota(reservation.mQuota, reservation.mSessionsLeft, message)) {
    TerminateSession(kQuota, message);
    return false;
  }
  if (!CSessionStateUtilities::CheckPermissions(reservation, configuration, message)) {
    TerminateSession(kPermissions, message);
    return false;
  }
  ReportDebug(4, "CStandAloneSubState::ReAuthenticate - Success");
  return true;
}

void CStandAloneSubState::StartReAuthenticatedSession(CReservation& reservation, bool& notify) {
  reservation.mMaxDuration =
      CSessionStateUtilities::GetMaximumDuration(reservation, *mSessionData).seconds;
  // When time-critical, only the new maximum is stored, with no notice and no cut.
  if (IsTimeCritical()) {
    mSessionData->SetReservation(reservation);
    return;
  }
  if (reservation.mMaxDuration < reservation.mDuration) {
    reservation.mDuration = reservation.mMaxDuration;
    ReportInfo("CStandAloneSubState::StartReAuthenticatedSession FireDurationMessageEvent = true");
    notify = true;
  }
  // Example: stopwatch 3000, mark 300 and duration 3200 give 3300 >= 3200, so the duration becomes
  // 3300, the mark from now.
  if (int64_t{StopwatchSeconds()} + TimeCriticalMark() >= reservation.mDuration) {
    ReduceDurationToCritical(reservation);
    mSessionData->SetReservation(reservation);
    // The notice of the time left, with the quota text as its reason: what
    // the server knows of the user leaves no time beyond the critical mark.
    const CString reason = LoadString(session_text::kUserHasNoQuotaMinutes);
    SetReAuthenticationInfo(kTimeRemaining, reason, true);
    // The kTimeRemaining notice sets an empty reason, so the quota text has to be set after it.
    mSession->SetReason(reason);
    mSessionData->SetFlag();
    return;
  }
  // Otherwise a time-left notice is set without ending the session, and notify keeps the value set
  // above.
  mSessionData->SetReservation(reservation);
  SetReAuthenticationInfo(kTimeRemaining, CString(), false);
}
