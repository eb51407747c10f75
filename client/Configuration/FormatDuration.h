// FormatDuration: a number of seconds as the words users read in prompts and
// session notices ("1 hour and 30 minutes"), rounded to the nearest minute and
// never less than one minute.
//
// A free function without state; any thread may call it.

#ifndef RAVELO_CLIENT_CONFIGURATION_FORMATDURATION_H_
#define RAVELO_CLIENT_CONFIGURATION_FORMATDURATION_H_

#include <cstdint>

#include "library/mfc/CString.h"

// "N minute(s)" below one hour, "N hour(s)" on a whole hour, otherwise
// "N hour(s) and M minute(s)". Zero and negative durations read as 1 minute;
// 2147483647 (no limit) is worded like any other count, without overflowing.
CString FormatDuration(int32_t seconds);

#endif  // RAVELO_CLIENT_CONFIGURATION_FORMATDURATION_H_
