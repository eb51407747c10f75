// What the plug-in's two tools ask of logind: the user session that has the
// console (the active session of seat0), how long it has been idle, and how
// to end it.
//
// Only the tools use this; the daemon reaches them through their programs.
// Every function talks to the system bus on its own; any thread.

#ifndef RAVELO_TOOLS_PLUGIN_BUNDLE_LOGIND_SESSION_H_
#define RAVELO_TOOLS_PLUGIN_BUNDLE_LOGIND_SESSION_H_

#include <cstdint>
#include <optional>
#include <string>

namespace plugin_tools {

// The id of the active session on seat0 when it is a user's session (not the
// login screen's); nullopt, with |*error| saying why, when there is none.
std::optional<std::string> ActiveUserSessionOnSeat0(std::string* error);

// Whole seconds a session has been idle, from logind's idle hint and the
// monotonic time it was last set (both in microseconds of CLOCK_MONOTONIC):
// 0 when the session is not idle or the times do not make sense, and at
// most INT32_MAX.
int64_t IdleSecondsFrom(bool idle_hint, uint64_t idle_since_usec, uint64_t now_usec);

// The idle seconds of |session| as logind tells them; nullopt, with |*error|
// saying why, when it does not answer.
std::optional<int64_t> QueryIdleSeconds(const std::string& session, std::string* error);

// Asks logind to end |session| (its processes are signalled and the user is
// logged out). False, with |*error| saying why, when it refuses.
bool TerminateSession(const std::string& session, std::string* error);

}  // namespace plugin_tools

#endif  // RAVELO_TOOLS_PLUGIN_BUNDLE_LOGIND_SESSION_H_
