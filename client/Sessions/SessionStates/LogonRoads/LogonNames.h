// LogonNames: how a log-on's names and times are compared and shown, alike
// on every road through the user-authentication state (walk-up, reserved,
// recovered, staff).
//
// Free functions, no state; any thread may call them.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_LOGONNAMES_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_LOGONNAMES_H_

#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

namespace logon_road {

// |text| without leading and trailing white space.
CString Trimmed(const CString& text);

// |a| and |b| name the same account, letter case aside. An empty text never
// names anybody.
bool SameName(const CString& a, const CString& b);

// A time of day as the log-on's notices show it ("9:05 AM").
CString TimeOfDay(const COleDateTime& time);

}  // namespace logon_road

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_LOGONROADS_LOGONNAMES_H_
