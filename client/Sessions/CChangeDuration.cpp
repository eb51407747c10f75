/*
 * Works out, for each rule that can change a running session's duration, the duration it yields
 * and the text that explains it. The constructor looks the reason up in a table that pairs a
 * duration function with a message function. The duration is computed in 64 bits, saturated to 32,
 * and then handed, with the reservation's present duration, to the message function.
 * GetMessagePrompt and GetReasonText turn a chosen outcome into the notice's prompt and reason,
 * reading the same session data.
 */
#include "client/Sessions/CChangeDuration.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "client/Configuration/CConfiguration.h"
#include "client/Configuration/FormatDuration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/mfc/COleDateTime.h"

namespace {

// The rule's duration, in 64 bits so that no sum overflows before it is
// clamped.
using DurationRule = int64_t (*)(CSessionData& data);

// The rule's text for its new |duration| and the reservation's present one.
using MessageRule = CString (*)(int32_t duration, int32_t current);

// Shared by the lock and too-short rules and by the time left in GetMessagePrompt.
int64_t ElapsedSeconds(CSessionData& data) {
  // A session whose stopwatch never ran has used nothing.
  return data.GetSessionTime().IsStarted() ? data.GetSessionTime().GetTotalSeconds() : 0;
}

// |changed| with the duration text when |changes|, else |unchanged| as it
// stands.
CString ChangedOrNot(bool changes, uint32_t changed, uint32_t unchanged, int32_t duration) {
  if (!changes) {
    return LoadString(unchanged);
  }
  // The same formatted duration fills both of the resource's arguments.
  const CString text = FormatDuration(duration);
  return FormatResource(changed, text, text);
}

struct Rule {
  int32_t reason;
  DurationRule duration;
  MessageRule message;
};

// There is one entry per reason except kRequested. The constructor's search finds nothing for
// kRequested or an unknown reason, so it leaves duration 0 and no text.
constexpr Rule kRules[] = {
    {CChangeDuration::kTimeCritical,
     [](CSessionData& data) -> int64_t { return data.GetReservation().mDuration; },
     [](int32_t, int32_t) { return LoadString(session_text::kCannotReduceDurationTimeCritical); }},
    {CChangeDuration::kLocked,
     [](CSessionData& data) -> int64_t {
       // The lock's seconds still to run, never negative, so a lock that has outlasted its length
       // adds nothing. With 600 s elapsed and a 300 s lock at 100 s, the rule yields 600 + 200 +
       // 30 = 830.
       const int64_t lockLeft = std::max<int64_t>(
           0, int64_t{data.GetLockLength()} - data.GetLockTime().GetTotalSeconds());
       return ElapsedSeconds(data) + lockLeft + 30;
     },
     [](int32_t duration, int32_t current) {
       // The changed text is used only when the lock's end lies past the present duration;
       // otherwise the not-changed text is used.
       return ChangedOrNot(duration > current, session_text::kDurationTruncatedLocked,
                           session_text::kDurationNotChangedLocked, duration);
     }},
    {CChangeDuration::kTooShort,
     [](CSessionData& data) -> int64_t {
       // Elapsed seconds plus the configured time-critical mark, for example 1200 + 300 = 1500.
       // Its text is the same whatever the numbers.
       return ElapsedSeconds(data) +
              data.GetConfiguration().GetClientConfiguration().GetTimeCriticalMark();
     },
     [](int32_t, int32_t) {
       return LoadString(session_text::kRequestedDurationTooShort) + "  " +
              LoadString(session_text::kUserGivenSoftKickoff);
     }},
    {CChangeDuration::kAccessPeriod,
     [](CSessionData& data) -> int64_t {
       // Measured from the reservation's start, so the result reads as a duration from the start,
       // like the other rules.
       return data.GetConfiguration()
           .GetClientAccessPeriods()
           .GetTimeUntilClose(data.GetReservation().mStartTime)
           .seconds;
     },
     [](int32_t duration, int32_t current) {
       // Any difference from the present duration, longer or shorter, counts as a change.
       return ChangedOrNot(duration != current, session_text::kDurationTruncatedAccess,
                           session_text::kDurationNotChangedAccess, duration);
     }},
    {CChangeDuration::kNextReservation,
     [](CSessionData& data) -> int64_t {
       // Also measured from the reservation's start. With no planned reservation ahead this is
       // kUnlimitedSeconds, which the constructor's saturation keeps within int32.
       return data.GetReservationLookups()
           .GetTimeToNextReservation(data.GetReservation().mStartTime)
           .seconds;
     },
     [](int32_t duration, int32_t current) {
       return ChangedOrNot(duration != current, session_text::kDurationTruncatedScheduled,
                           session_text::kDurationNotChangedScheduled, duration);
     }},
};

}  // namespace

CChangeDuration::CChangeDuration(CSessionData& data, int32_t reason) : mReason(reason) {
  const Rule* const rule = std::find_if(std::begin(kRules), std::end(kRules),
                                        [reason](const Rule& r) { return r.reason == reason; });
  if (rule == std::end(kRules)) {
    return;
  }
  // Read before the rule runs, so that a failing rule can fall back to it.
  const int32_t current = data.GetReservation().mDuration;
  try {
    // Saturation makes a 64-bit sum beyond the int32 range the nearest int32 bound instead of
    // wrapping.
    mDuration = SaturateToInt32(rule->duration(data));
    mMessage = rule->message(mDuration, current);
  } catch (const HXException& e) {
    ReportWarning("CChangeDuration - Reason %d failed: %s", reason,
                  EscapeForLog(e.GetMessageText()).c_str());
    mDuration = current;
    mMessage = CString();
  } catch (const std::exception& e) {
    ReportWarning("CChangeDuration - Reason %d failed: %s", reason, EscapeForLog(e.what()).c_str());
    mDuration = current;
    mMessage = CString();
  }
}

CChangeDuration::CChangeDuration(int32_t duration)
    : mDuration(duration), mReason(kRequested), mAccepted(true) {}

CString CChangeDuration::GetMessagePrompt(const CChangeDuration& change, CSessionData& data) {
  // Only the two rules that cut to an outside limit get the reduced prompt.
  const bool cut = change.GetReason() == kAccessPeriod || change.GetReason() == kNextReservation;
  // The reservation already holds the new duration, so 3600 minus 3000 elapsed gives 600. A
  // negative result is passed on as it is, bounded only by saturation.
  const int64_t left = int64_t{data.GetReservation().mDuration} - ElapsedSeconds(data);
  return FormatResource(
      cut ? session_text::kChangeDurationReducedPrompt : session_text::kChangeDurationMessagePrompt,
      FormatDuration(change.GetDuration()), FormatDuration(SaturateToInt32(left)));
}

CString CChangeDuration::GetReasonText(const CChangeDuration& change, CSessionData& data) {
  const COleDateTime start = data.GetReservation().mStartTime;
  if (change.GetReason() == kAccessPeriod) {
    const CClientAccessPeriods& periods = data.GetConfiguration().GetClientAccessPeriods();
    COleDateTime closing;
    bool alwaysOpen = false;
    // No text when the closing time is unknown or the period is always open. The text is formatted
    // against the present time, not the session's start.
    if (periods.GetClosingTime(&closing, start, &alwaysOpen) && !alwaysOpen) {
      CString text;
      periods.FormatClosingTime(&text, COleDateTime::GetCurrentTime(), closing);
      return FormatResource(session_text::kReasonSessionReducedAccess, text, text);
    }
  } else if (change.GetReason() == kNextReservation) {
    COleDateTime next;
    // On false |next| is untouched, and the method falls through to the empty result.
    if (data.GetReservationLookups().GetNextStartTime(next)) {
      const CString text = next.Format("%#I:%M %p");
      return FormatResource(session_text::kReasonSessionReducedScheduled, text, text);
    }
  }
  return CString();
}
