/*
 * Provides stateless helpers that the session states use to vet and size a reservation.
 * GetUserInfoAndEnvironment fills a reservation from the server's user information and quotas.
 * GetMaximumDuration then caps its length by the access period, the quota and the next planned
 * reservation. The Check... functions turn the filled fields into a yes or no with a message text
 * for the user. QuotaChanged chains the first two for the held user and stores the result in the
 * session data.
 */
#include "client/Sessions/SessionStates/CSessionStateUtilities.h"

#include <openssl/rand.h>

#include <algorithm>

#include "client/Comms/RVServerLink.h"
#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/Saturate.h"
#include "library/RaveloCom/CUserInfo.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

DurationLimit CSessionStateUtilities::GetMaximumDuration(const CReservation& reservation,
                                                         CSessionData& data) {
  // Computed first because every kind of reservation is capped by the next planned one.
  const DurationLimit reservationLimit =
      data.GetReservationLookups().GetTimeToNextReservation(reservation.mStartTime);
  if (reservation.IsBlockReservation()) {
    // A block reservation is bounded only by the next planned reservation; access periods and
    // quota do not apply.
    return reservationLimit;
  }
  const DurationLimit accessLimit =
      data.GetConfiguration().GetClientAccessPeriods().GetTimeUntilClose(reservation.mStartTime);
  DurationLimit quotaLimit;
  // A quota of -1 means unlimited and leaves quotaLimit as default-constructed.
  if (reservation.mQuota != -1) {
    quotaLimit.reason = DurationLimit::kQuota;
    // A priority user may keep a booked duration longer than the quota: duration 3600 and quota
    // 1800 give 3600.
    quotaLimit.seconds = reservation.mPriority ? std::max(reservation.mDuration, reservation.mQuota)
                                               : reservation.mQuota;
  }
  // Fewest seconds; on a tie the earlier candidate gives way only to the
  // planned reservation.
  DurationLimit limit = accessLimit;
  // Strict comparison: an equal quota does not displace the access limit, so the reported reason
  // stays the access period.
  if (quotaLimit.seconds < limit.seconds) {
    limit = quotaLimit;
  }
  // Non-strict comparison: with access 3600, quota 3600 and next reservation 3600, the planned
  // reservation is reported; with access 3600, quota 1800 and next reservation 2400, the quota's
  // 1800 wins.
  if (reservationLimit.seconds <= limit.seconds) {
    limit = reservationLimit;
  }
  return limit;
}

CString CSessionStateUtilities::GenerateExpressPassword() {
  // The largest multiple of 10000 that a 32-bit draw reaches: draws at or
  // above it are taken again, so that every four-digit password is as likely.
  constexpr uint64_t kFairLimit = (uint64_t{1} << 32) / 10000 * 10000;
  uint32_t draw = 0;
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof(draw)) != 1) {
      // A failed draw from the random source throws, so no password is made from bytes it did not
      // fill.
      throw HXException("No random bytes for the express password.");
    }
  } while (draw >= kFairLimit);
  CString password;
  // The format pads with zeros: a draw of 4294950042 gives "0042".
  password.Format("%04u", static_cast<unsigned>(draw % 10000));
  return password;
}

bool CSessionStateUtilities::CheckQuota(int32_t quotaSeconds, bool sessionsLeft, CString& message) {
  // Cleared first, so a successful check returns an empty message.
  message = CString();
  // Sessions are checked before minutes; only a quota of exactly 0 seconds is refused, and -1
  // (unlimited) passes.
  if (!sessionsLeft) {
    message = LoadString(session_text::kUserHasNoQuotaSessions);
    return false;
  }
  if (quotaSeconds == 0) {
    message = LoadString(session_text::kUserHasNoQuotaMinutes);
    return false;
  }
  return true;
}

bool CSessionStateUtilities::CheckUsage(const CReservation& reservation,
                                        CConfiguration& configuration,
                                        CString& message) {
  // A priority user skips both the quota and the permission checks.
  if (reservation.mPriority) {
    return true;
  }
  CString quotaMessage;
  if (!CheckQuota(reservation.mQuota, reservation.mSessionsLeft, quotaMessage)) {
    // The quota's reason is appended to the general cannot-use text.
    message = LoadString(session_text::kCannotUseMachine) + quotaMessage;
    return false;
  }
  return CheckPermissions(reservation, configuration, message);
}

bool CSessionStateUtilities::CheckPermissions(const CReservation& reservation,
                                              CConfiguration& configuration,
                                              CString& message) {
  if (reservation.mPriority) {
    return true;
  }
  const CClientConfiguration& client = configuration.GetClientConfiguration();
  if (!reservation.mGroupPermission) {
    const CString group = client.GetGroupName();
    message = FormatResource(session_text::kUserPcGroupNotAllowed, group, group);
    return false;
  }
  // The group permission is checked first; a queued reservation needs no type permission.
  if (!reservation.IsQueuedReservation() && !reservation.mTypePermission) {
    const CString type = client.GetTypeName();
    message = FormatResource(session_text::kUserPcTypeNotAllowed, type, type);
    return false;
  }
  return true;
}

bool CSessionStateUtilities::CheckExpressUser(const CReservation& reservation,
                                              CConfiguration& configuration,
                                              CString& message) {
  const bool allowed = configuration.GetClientConfiguration().IsExpressLogonAllowed();
  const bool planned = reservation.IsPlannedReservation();
  const bool express = reservation.mExpress;
  // With express log-on turned off, only an unplanned express user is refused; with it on, the
  // user must be planned or express.
  if (!allowed) {
    if (!planned && express) {
      message = LoadString(session_text::kExpressUserNotAllowed);
      return false;
    }
    return true;
  }
  if (planned || express) {
    return true;
  }
  message = LoadString(session_text::kNotAnExpressUser);
  return false;
}

bool CSessionStateUtilities::CheckActiveSession(const CReservation& reservation, CString& message) {
  // A true result means the log-on is blocked; a block reservation on the guest account is never
  // blocked and keeps |message| unchanged.
  if (reservation.IsBlockReservation() && reservation.mUseGuestAccount) {
    return false;
  }
  // An active session is reported ahead of a queued reservation.
  if (reservation.mHasActiveSession) {
    message = FormatResource(session_text::kUserHasActiveSession, reservation.mActiveSessionText,
                             reservation.mActiveSessionText);
    return true;
  }
  if (reservation.mQueuedReservationSeconds != 0) {
    message = LoadString(session_text::kUserHasQueuedReservation);
    return true;
  }
  return false;
}

bool CSessionStateUtilities::GetUserInfoAndEnvironment(CReservation& reservation,
                                                       RVServerLink& serverLink,
                                                       bool keepSessions,
                                                       int32_t extraSeconds) {
  try {
    HXComRVClient::CUserInfo info;
    serverLink.GetUserInformation(reservation.mLogonId, reservation.mStartTime, &info);
    if (info.mResult != 0) {
      return false;
    }
    // Fields are written to a copy that replaces |reservation| only at the end, so a failed result
    // or a thrown exception leaves the caller's reservation unchanged.
    CReservation updated = reservation;
    updated.mFirstName = info.mFirstName;
    updated.mLastName = info.mLastName;
    updated.mAlias = info.mAlias;
    updated.mUserInfoText = info.mUserInfoText;
    updated.mStartupFile = info.mStartupFile;
    updated.mNetworkLogonId = info.mNetworkLogonId;
    updated.mNetworkPassword = info.mNetworkPassword;
    updated.mGroupPermission = info.mGroupPermission;
    updated.mTypePermission = info.mTypePermission;
    updated.mExpress = info.mExpress;

    const HXComRVClient::CQuotas& quotas = info.mQuotas;
    const int32_t minutes = quotas.GetRemainingMinutes();
    // Minutes become seconds plus |extraSeconds|, saturated to 32 bits: 30 minutes with 15 extra
    // gives 1815; unlimited maps to -1.
    updated.mQuota = minutes == HXComRVClient::CQuotas::kUnlimited
                         ? -1
                         : SaturateToInt32(int64_t{minutes} * 60 + extraSeconds);
    // |keepSessions| marks sessions as left even when the server reports none remaining.
    updated.mSessionsLeft = keepSessions || quotas.GetRemainingSessions() != 0;
    updated.mHasActiveSession = quotas.mActiveSessions != 0;
    if (updated.mHasActiveSession) {
      updated.mActiveSessionText = quotas.mText3 + CString(": ") + quotas.mText2;
    }
    updated.mQueuedReservationSeconds = SaturateToInt32(int64_t{quotas.mQueueMinutes} * 60);
    reservation = updated;
    return true;
  } catch (...) {
    ReportError(
        "CUserAuthenticationSessionState::GetUserInfoAndEnvironment - Failed to get user info.");
    return false;
  }
}

void CSessionStateUtilities::QuotaChanged(const CString& logonId,
                                          CSessionData& data,
                                          RVServerLink& serverLink) {
  HXTraceScope trace("CSessionStateUtilities::QuotaChanged", 0, kCategoryApplication);
  // Compares ignoring letter case and ignores changes for anyone but the held user.
  if (data.GetReservation().mLogonId.CompareNoCase(logonId) != 0) {
    return;
  }
  CReservation updated = data.GetReservation();
  // No extra seconds, and the session count is taken as the server reports it.
  if (!GetUserInfoAndEnvironment(updated, serverLink, false, 0)) {
    return;
  }
  // The maximum is recomputed from the refreshed quota before the reservation is stored; if the
  // refresh fails, the session data stays unchanged.
  updated.mMaxDuration = GetMaximumDuration(updated, data).seconds;
  data.SetReservation(updated);
}
