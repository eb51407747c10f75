// The names the daemon shares with the programs around it (the login module,
// the enabler tool, the status item, the setup assistant): the preference
// domain every one of them reads or writes, and the daemon's settings the
// login module reads as well. Each is written once here, so that a program
// can never read another domain or key than the daemon writes.
//
// Constants only: any thread.

#ifndef RAVELO_CLIENT_SHARED_RVSHAREDNAMES_H_
#define RAVELO_CLIENT_SHARED_RVSHAREDNAMES_H_

#include <cstdint>

// The preference domain of the daemon and its companions (the file
// com.halvex.ravelo.plist in the preferences folder).
inline constexpr char kRaveloPreferencesDomain[] = "com.halvex.ravelo";

// The group whose members log on as administrators: untimed, without the
// server, their passwords checked by the system's own modules.
inline constexpr char kAdministratorGroupKey[] = "Administrator Group";
inline constexpr char kDefaultAdministratorGroup[] = "sudo";

// The server exchange's time-out in whole seconds; 0 or less, or not a
// number, means the default.
inline constexpr char kServerTimeoutKey[] = "Server Timeout";
inline constexpr int32_t kDefaultServerTimeoutSeconds = 30;

#endif  // RAVELO_CLIENT_SHARED_RVSHAREDNAMES_H_
