/*
 * Tests that the console user is picked from utmp files built byte by byte, and that the logind
 * query only reads. Record and WriteUtmp build raw records into a scratch file under the test
 * root, so each case controls every record type, line, process and time. DeadPid gives a process
 * id that has already ended, and UidOf gives the sentinel -1 when a user is missing, so tests can
 * tell an unknown name from a real one.
 */
#include "platform/actions/console_session.h"

#include <pwd.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "tests/support/test_root.h"

namespace {

using platform::UserSession;

// Zeroes the whole record first, so any field not set here is zero and no stack bytes reach the
// file; the time is stored as a 32-bit count of seconds.
utmp Record(short type, pid_t pid, const char* line, const char* user, int64_t seconds) {
  utmp record;
  memset(&record, 0, sizeof(record));
  record.ut_type = type;
  record.ut_pid = pid;
  strncpy(record.ut_line, line, sizeof(record.ut_line));
  strncpy(record.ut_user, user, sizeof(record.ut_user));
  record.ut_tv.tv_sec = static_cast<int32_t>(seconds);
  return record;
}

// Joins the records as raw bytes, then appends |tail| so a test can add a partial record; the
// scratch folder has the root prefix stripped because WriteFileUnderRoot takes a path under the
// root.
std::string WriteUtmp(const std::vector<utmp>& records, const std::string& tail = "") {
  std::string bytes(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(utmp));
  const std::string dir = ravelo_test::MakeScratchDir();
  return ravelo_test::WriteFileUnderRoot(dir.substr(platform::Root().size()) + "/utmp",
                                         bytes + tail);
}

// Forks a child that exits at once and reaps it, so the id it returns names an ended process
// rather than a zombie.
pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0)
    _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

uid_t UidOf(const char* name) {
  passwd* entry = getpwnam(name);
  return entry ? entry->pw_uid : static_cast<uid_t>(-1);
}

// Trace: the login, the pts/0 line, the dead tty2 process, the unknown user on tty3 (450) and the
// DEAD_PROCESS on :1 are all rejected. That leaves daemon on tty1 (100) and nobody on :0 (200),
// and the newer one wins.
TEST(ConsoleSessionTest, TakesTheNewestLiveLogInOnAConsoleLine) {
  ASSERT_NE(UidOf("daemon"), static_cast<uid_t>(-1));
  ASSERT_NE(UidOf("nobody"), static_cast<uid_t>(-1));
  const pid_t alive = getpid();
  const pid_t dead = DeadPid();
  std::string path = WriteUtmp({
      Record(LOGIN_PROCESS, alive, "tty1", "LOGIN", 300),
      Record(USER_PROCESS, alive, "pts/0", "root", 400),  // remote
      Record(USER_PROCESS, dead, "tty2", "root", 500),    // logged out uncleanly
      Record(USER_PROCESS, alive, "tty3", "no-such-user-x", 450),
      Record(DEAD_PROCESS, alive, ":1", "root", 600),
      Record(USER_PROCESS, alive, "tty1", "daemon", 100),
      Record(USER_PROCESS, alive, ":0", "nobody", 200),
  });
  EXPECT_EQ(platform::ConsoleUserFromUtmp(path), (UserSession{"nobody", UidOf("nobody")}));
}

// Accepted lines are "console", "tty" with digits only, or ":" with a display number and an
// optional ".screen"; a bare prefix or any other letter fails.
TEST(ConsoleSessionTest, RecognisesEveryKindOfConsoleLine) {
  const pid_t alive = getpid();
  struct Case {
    const char* line;
    bool console;
  } cases[] = {{"console", true}, {"tty1", true},   {"tty12", true},  {":0", true},
               {":1.0", true},    {"pts/3", false}, {"tty", false},   {"ttyS0", false},
               {":", false},      {"", false},      {"ttyx1", false}, {":0x", false}};
  for (const Case& c : cases) {
    std::string path = WriteUtmp({Record(USER_PROCESS, alive, c.line, "daemon", 1)});
    EXPECT_EQ(platform::ConsoleUserFromUtmp(path).has_value(), c.console) << c.line;
  }
}

TEST(ConsoleSessionTest, NoFileOrNoRecordMeansNoConsoleUser) {
  EXPECT_FALSE(platform::ConsoleUserFromUtmp(platform::ResolvePath("/var/run/utmp")));
  // An empty file holds no records, so it gives no user, just as a missing file does.
  EXPECT_FALSE(platform::ConsoleUserFromUtmp(WriteUtmp({})));
  // A torn last record is ignored; the whole ones before it count.
  std::string path =
      WriteUtmp({Record(USER_PROCESS, getpid(), "tty1", "daemon", 1)}, std::string(17, 'x'));
  EXPECT_EQ(platform::ConsoleUserFromUtmp(path), (UserSession{"daemon", UidOf("daemon")}));
}

TEST(ConsoleSessionTest, LogindAnswersWithoutFailing) {
  // The answer depends on the machine; asking only reads.
  bool answered = true;
  // When logind gave no answer, no user may come back; a user that does come back must have an
  // empty name or a name whose uid matches.
  std::optional<UserSession> user = platform::ConsoleUserFromLogind(&answered);
  if (!answered) {
    EXPECT_FALSE(user);
  }
  if (user) {
    EXPECT_TRUE(user->name.empty() || UidOf(user->name.c_str()) == user->uid);
  }
}

}  // namespace
