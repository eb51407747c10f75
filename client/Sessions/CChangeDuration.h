// CChangeDuration: the outcome of one rule that can change a running
// session's duration: the duration the rule yields (seconds from the
// session's start), which rule it was, the text that explains it, and
// whether it is the duration that was asked for.
//
// The running session's sub-states build one per rule from the session data
// and choose among them when the server changes a duration; the chosen one's
// prompt and reason become the session's notice.
//
// A plain value, made and read under the session's lock; it locks nothing and
// never raises: a rule that cannot be worked out yields the reservation's
// present duration.

#ifndef RAVELO_CLIENT_SESSIONS_CCHANGEDURATION_H_
#define RAVELO_CLIENT_SESSIONS_CCHANGEDURATION_H_

#include <cstdint>

#include "library/mfc/CString.h"

class CSessionData;

class CChangeDuration {
 public:
  // The rules. The numbers are fixed: the sub-states and their tests name them.
  enum Reason : int32_t {
    kTimeCritical = 1,     // already time-critical: keep the present duration
    kRequested = 2,        // the duration asked for
    kLocked = 3,           // a workstation lock runs: not before it ends
    kTooShort = 4,         // not sooner than the time-critical mark from now
    kAccessPeriod = 5,     // not past the close of the access period
    kNextReservation = 6,  // not past the next planned reservation
  };

  // The rule |reason| worked out on |data| (its reservation, stopwatches,
  // configuration and reservation look-ups); not accepted. kRequested and
  // unknown reasons yield duration 0 and no text.
  CChangeDuration(CSessionData& data, int32_t reason);
  // The request itself: |duration|, kRequested, no text, accepted.
  explicit CChangeDuration(int32_t duration);

  int32_t GetDuration() const { return mDuration; }
  int32_t GetReason() const { return mReason; }
  const CString& GetMessage() const { return mMessage; }
  bool IsAccepted() const { return mAccepted; }

  // The notice's prompt: the new duration and the time left under the
  // reservation's duration. Called once the reservation holds the new
  // duration.
  static CString GetMessagePrompt(const CChangeDuration& change, CSessionData& data);
  // Why the duration was cut: the closing time of the access period or the
  // start time of the next planned reservation; empty for other rules or
  // when that time is not known.
  static CString GetReasonText(const CChangeDuration& change, CSessionData& data);

 private:
  int32_t mDuration = 0;
  int32_t mReason = 0;
  CString mMessage;
  bool mAccepted = false;
};

#endif  // RAVELO_CLIENT_SESSIONS_CCHANGEDURATION_H_
