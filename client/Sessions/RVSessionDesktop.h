// RVSessionDesktop: whether the desktop at the computer's console is a
// session's own, asked when the daemon must decide whether a patron is still
// using the computer after a restart of the daemon, and before it logs a
// desktop out by force again.
//
// The console user comes from the system-actions seam (logind's active
// session on seat0, utmp where logind does not run); an account's group
// membership from the user-groups seam. The desktop of an account in the
// "Administrator Group" is never taken for a patron's, so the daemon never
// touches it.
//
// Free functions, no state; any thread. They may block as long as logind or
// the name service does.

#ifndef RAVELO_CLIENT_SESSIONS_RVSESSIONDESKTOP_H_
#define RAVELO_CLIENT_SESSIONS_RVSESSIONDESKTOP_H_

#include <string>

#include "library/mfc/CString.h"

namespace session_desktop {

enum class ConsoleDesktop {
  kNobody,         // nobody at the console (the login screen is up)
  kSessionsOwn,    // the session's own account (or, not knowing it, a patron)
  kOtherAccount,   // another account than the session's
  kAdministrator,  // an account of the "Administrator Group": never touched
};

struct ConsoleAnswer {
  ConsoleDesktop desktop = ConsoleDesktop::kNobody;
  std::string name;  // the console user's name; empty for nobody
};

// Who is at the console, against |account|, the account the session's log-on
// gave its desktop. Names are compared without regard to letter case or
// surrounding blanks: the login window's name and the one logind reports
// back may differ in case where the user database ignores it. An empty
// |account| (a session saved by an older daemon) takes any console user who
// is not an administrator for the session's.
ConsoleAnswer WhoIsAtConsole(const CString& account);

// Readable words for the log.
const char* Describe(ConsoleDesktop desktop);

}  // namespace session_desktop

#endif  // RAVELO_CLIENT_SESSIONS_RVSESSIONDESKTOP_H_
