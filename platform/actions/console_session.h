// Who sits at the computer: the user of the active graphical or text session
// on the first seat.
//
// logind knows best (the active session of seat0, counted only when it is a
// user's session, not the login screen's). Where logind does not run, the
// utmp records stand in: the newest log-in on a console line ("console",
// "ttyN" or an X display ":N") whose process is still alive. Both only look.
//
// Thread-safe: no state.

#ifndef RAVELO_PLATFORM_ACTIONS_CONSOLE_SESSION_H_
#define RAVELO_PLATFORM_ACTIONS_CONSOLE_SESSION_H_

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

struct UserSession {
  std::string name;  // the login name; empty when the user database has none
  uid_t uid = 0;

  bool operator==(const UserSession&) const = default;
};

// The console user as logind tells it. |*answered| says whether logind gave
// an answer at all (a missing user included); when it did not, callers ask
// utmp.
std::optional<UserSession> ConsoleUserFromLogind(bool* answered);

// The console user as the utmp file at |utmp_path| tells it.
std::optional<UserSession> ConsoleUserFromUtmp(const std::string& utmp_path);

// logind when it answers, else the system's utmp file.
std::optional<UserSession> FindConsoleUser();

}  // namespace platform

#endif  // RAVELO_PLATFORM_ACTIONS_CONSOLE_SESSION_H_
