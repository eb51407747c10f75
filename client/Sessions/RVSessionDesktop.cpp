/*
 * Classifies the console's current user against a session's account, and gives log words for each
 * class. Group membership is tested before any name comparison, so an administrator's desktop is
 * reported as kAdministrator even when the name equals the session's account.
 */
#include "client/Sessions/RVSessionDesktop.h"

#include <optional>

#include "client/Sessions/SessionStates/LogonRoads/LogonNames.h"
#include "client/Sessions/SessionStates/LogonRoads/StaffLogon.h"
#include "platform/actions/system_actions.h"

namespace session_desktop {

ConsoleAnswer WhoIsAtConsole(const CString& account) {
  ConsoleAnswer answer;
  const std::optional<platform::UserSession> user = platform::GetSystemActions().ConsoleUser();
  if (!user || user->name.empty()) {
    // A console session whose user the user database cannot name cannot be
    // matched to an account: nobody that the daemon could end.
    return answer;
  }
  answer.name = user->name;
  const CString name(user->name.c_str());
  if (staff_logon::IsInAdministratorGroup(name)) {
    answer.desktop = ConsoleDesktop::kAdministrator;
  } else if (logon_road::Trimmed(account).IsEmpty() ||
             logon_road::SameName(logon_road::Trimmed(account), logon_road::Trimmed(name))) {
    // A blank or empty trimmed account counts any non-administrator console user as the session's
    // own.
    answer.desktop = ConsoleDesktop::kSessionsOwn;
  } else {
    answer.desktop = ConsoleDesktop::kOtherAccount;
  }
  return answer;
}

const char* Describe(ConsoleDesktop desktop) {
  switch (desktop) {
    case ConsoleDesktop::kNobody:
      return "nobody";
    case ConsoleDesktop::kSessionsOwn:
      return "the session's own account";
    case ConsoleDesktop::kOtherAccount:
      return "another account";
    case ConsoleDesktop::kAdministrator:
      return "an administrator";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "nobody";
}

}  // namespace session_desktop
