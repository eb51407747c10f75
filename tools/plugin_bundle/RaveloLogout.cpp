// RaveloLogout: logs the console user out by asking logind to end the active
// user session of seat0, then ends. The daemon runs it as root when a session
// has to end (time used up, cancelled, or the user idle too long).
//
// Exit status 0 when logind accepted the request, 1 otherwise (no user at
// the console included), with the reason on standard error.

#include <cstdio>
#include <optional>
#include <string>

#include "tools/plugin_bundle/logind_session.h"

int main() {
  std::string error;
  std::optional<std::string> session = plugin_tools::ActiveUserSessionOnSeat0(&error);
  if (!session) {
    fprintf(stderr, "RaveloLogout: %s\n", error.c_str());
    return 1;
  }
  if (!plugin_tools::TerminateSession(*session, &error)) {
    fprintf(stderr, "RaveloLogout: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
