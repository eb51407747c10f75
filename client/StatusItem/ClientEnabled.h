// The status item's start-up check: it runs only while the client is
// enabled, that is while the setting "Client Enabled" of the domain
// "com.halvex.ravelo" holds an integer other than 0 (a text read as the
// daemon reads it, or a number). Absent, or anything read as 0, is off.
//
// Reads the preferences under the path root; any thread.

#ifndef RAVELO_CLIENT_STATUSITEM_CLIENTENABLED_H_
#define RAVELO_CLIENT_STATUSITEM_CLIENTENABLED_H_

#include "client/Shared/RVSharedNames.h"

namespace statusitem {

inline constexpr const char* kPreferencesDomain = kRaveloPreferencesDomain;
inline constexpr char kClientEnabledKey[] = "Client Enabled";
// The exit status when the client is disabled.
inline constexpr int kClientDisabledExitStatus = 1;

bool ClientEnabled();

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_CLIENTENABLED_H_
