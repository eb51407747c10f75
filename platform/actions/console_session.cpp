/*
 * Finds the console user by asking logind through sd-login and, only when logind gives no answer,
 * by scanning utmp records for the newest live log-in on a console line. The helpers in the
 * anonymous namespace serve the utmp path: they cut fixed-width fields at their first NUL, map
 * login names to uids through the user database, and check that a record's process still lives. No
 * state is kept between calls.
 */
#include "platform/actions/console_session.h"

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>
#include <utmp.h>

#include <fstream>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// The uid of a login name through the reentrant lookup; an error and a missing entry both give no
// value, and an entry whose strings overflow the 16 KiB buffer fails the same way.
std::optional<uid_t> UidOfName(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return found->pw_uid;
}

// The login name of a uid, or empty on error or when the database has no entry.
std::string NameOfUid(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::string();
  return found->pw_name;
}

// Empty text is not all digits, so a bare "tty" or ":" is no console line.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Lines of the local screens and keyboards, as opposed to remote ("pts/3").
bool IsConsoleLine(std::string_view line) {
  if (line == "console")
    return true;
  // A number must follow: "tty2" counts, "ttyS0" does not.
  if (line.substr(0, 3) == "tty")
    return AllDigits(line.substr(3));
  // The display number before any screen part decides: ":0" and ":1.0" count, ":.0" does not.
  if (line.substr(0, 1) == ":") {
    std::string_view display = line.substr(1);
    return AllDigits(display.substr(0, display.find('.')));
  }
  return false;
}

// EPERM means the process exists under another user, so it still counts as alive; a pid of 0 or
// less would name process groups and is refused.
bool IsAlive(pid_t pid) {
  // Signal 0 delivers nothing; it only asks whether the process exists.
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// utmp fields are fixed width and need not end in NUL, so strnlen stops at the field size.
std::string FixedField(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

std::optional<UserSession> ConsoleUserFromLogind(bool* answered) {
  *answered = false;
  // Not booted with systemd means no logind, so |*answered| stays false and the caller falls back
  // to utmp.
  if (sd_booted() <= 0)
    return std::nullopt;
  char* session = nullptr;
  uid_t uid = 0;
  int result = sd_seat_get_active("seat0", &session, &uid);
  if (result < 0) {
    // No active session is an answer; no seat at all is one only while
    // logind runs (it keeps its seats under /run/systemd/seats).
    *answered = result == -ENODATA || (result == -ENXIO && access("/run/systemd/seats", F_OK) == 0);
    return std::nullopt;
  }
  *answered = true;
  // sd-login allocates the session and class strings; both are freed before the return.
  char* session_class = nullptr;
  bool is_user = sd_session_get_class(session, &session_class) >= 0 && session_class &&
                 strcmp(session_class, "user") == 0;
  free(session_class);
  free(session);
  if (!is_user)
    return std::nullopt;  // the login screen's own session
  return UserSession{NameOfUid(uid), uid};
}

std::optional<UserSession> ConsoleUserFromUtmp(const std::string& utmp_path) {
  std::ifstream in(utmp_path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::optional<UserSession> newest;
  int64_t newest_time = 0;
  utmp record;
  // Only whole records are read; a trailing partial record ends the loop.
  while (in.read(reinterpret_cast<char*>(&record), sizeof(record))) {
    if (record.ut_type != USER_PROCESS)
      continue;
    std::string line = FixedField(record.ut_line, sizeof(record.ut_line));
    std::string name = FixedField(record.ut_user, sizeof(record.ut_user));
    if (name.empty() || !IsConsoleLine(line) || !IsAlive(record.ut_pid))
      continue;
    int64_t time = static_cast<int64_t>(record.ut_tv.tv_sec) * 1000000 +
                   static_cast<int64_t>(record.ut_tv.tv_usec);
    // Equal times do not skip, so the later record in the file wins a tie.
    if (newest && time < newest_time)
      continue;
    // A name the user database lacks is skipped without touching |newest_time|, so older valid
    // records can still win.
    std::optional<uid_t> uid = UidOfName(name);
    if (!uid)
      continue;
    newest = UserSession{name, *uid};
    newest_time = time;
  }
  return newest;
}

std::optional<UserSession> FindConsoleUser() {
  bool answered = false;
  std::optional<UserSession> user = ConsoleUserFromLogind(&answered);
  if (answered)
    return user;
  return ConsoleUserFromUtmp(_PATH_UTMP);
}

}  // namespace platform
