/*
 * Helpers shared by the log-on roads for trimming names, matching them regardless of letter case,
 * and formatting a time of day.
 */
#include "client/Sessions/SessionStates/LogonRoads/LogonNames.h"

#include "client/Sessions/SessionTexts.h"

namespace logon_road {

CString Trimmed(const CString& text) {
  CString trimmed = text;
  trimmed.TrimWhitespace();
  return trimmed;
}

bool SameName(const CString& a, const CString& b) {
  // Both sides must be non-empty, so two empty names answer false rather than matching each other.
  return !a.IsEmpty() && !b.IsEmpty() && a.CompareNoCase(b) == 0;
}

CString TimeOfDay(const COleDateTime& time) {
  return time.Format(session_text::kTimeOfDayFormat);
}

}  // namespace logon_road
