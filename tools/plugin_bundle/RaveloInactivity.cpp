// RaveloInactivity: prints how many whole seconds the console user has been
// idle, as a decimal number and a line break. The daemon runs it as root every
// few seconds during a patron's session and reads the number with "%d".
//
// It prints 0 whenever it cannot tell (no user at the console, logind not
// answering, a session whose idle state logind does not track), so that an
// unknown state never logs anybody out.

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/plugin_bundle/logind_session.h"

int main() {
  std::string error;
  int64_t idle = 0;
  std::optional<std::string> session = plugin_tools::ActiveUserSessionOnSeat0(&error);
  if (session) {
    std::optional<int64_t> seconds = plugin_tools::QueryIdleSeconds(*session, &error);
    if (seconds) {
      idle = *seconds;
    } else {
      fprintf(stderr, "RaveloInactivity: %s\n", error.c_str());
    }
  }
  printf("%" PRId64 "\n", idle);
  return fflush(stdout) == 0 ? 0 : 1;
}
