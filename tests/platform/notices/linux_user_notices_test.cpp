// The Linux notices backend with stand-in helpers: small shell scripts that
// record their arguments and answer as the real helper would. The backend
// delivers on a worker thread of its own; the tests wait for it with
// WaitUntilIdleForTesting. The real helper against a real bus is tested in
// tests/tools/notify.

#include "platform/notices/linux_user_notices.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/actions/system_actions.h"
#include "platform/base/path_root.h"
#include "platform/testing/recording_system_actions.h"
#include "tests/support/test_root.h"

namespace {

using platform::LinuxUserNotices;
using platform::LinuxUserNoticesOptions;
using platform::NoticeRef;
using platform::UserNotice;
using platform::UserNoticeLogLevel;
using platform::UserSession;

const UserNotice kLow{"Halvex Ravelo", "Time is low.", "OK", true};
const UserNotice kIdle{"Halvex Ravelo", "You have been inactive.", "Resume", false};
const UserNotice kInfo{"Halvex Ravelo", "Session information", "", false};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A user's session bus socket under the path root, bound for the test's
// life so that the backend finds a socket there.
class FakeBusSocket {
 public:
  explicit FakeBusSocket(uid_t uid) {
    std::string path = platform::ResolvePath("/run/user/" + std::to_string(uid) + "/bus");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    unlink(path.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    path_ = path;
  }
  ~FakeBusSocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

class LinuxUserNoticesTest : public ::testing::Test {
 protected:
  struct LogLine {
    UserNoticeLogLevel level;
    std::string text;
  };

  LinuxUserNoticesTest() : dir_(ravelo_test::MakeScratchDir()), bus_(geteuid()) {}

  // A stand-in helper: records its arguments, one call a line, each argument
  // in brackets, then runs |body| (the shell sees "$1" and so on; $DIR is the
  // test's folder). The default answers "show" with ids from 41 on.
  std::string WriteHelper(const std::string& body = kAnswerWithIds) {
    std::string path = dir_ + "/helper" + std::to_string(helpers_++);
    std::ofstream out(path);
    out << "#!/bin/sh\nDIR='" << dir_ << "'\n"
        << "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> \"$DIR/calls\"\n"
        << body << "\n";
    out.close();
    chmod(path.c_str(), 0755);
    return path;
  }

  std::unique_ptr<LinuxUserNotices> Make(const std::string& helper,
                                         std::optional<UserSession> user = UserSession{"patron",
                                                                                       geteuid()}) {
    LinuxUserNoticesOptions options;
    options.helper_path = helper;
    options.helper_time_limit_ms = time_limit_ms_;
    options.max_pending = max_pending_;
    options.console_user = [user] { return user; };
    options.log = [this](UserNoticeLogLevel level, const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(LogLine{level, line});
    };
    return std::make_unique<LinuxUserNotices>(std::move(options));
  }

  std::vector<std::string> Calls() const { return Lines(ReadFile(dir_ + "/calls")); }

  // Waits (bounded) until the helpers have recorded |count| calls.
  bool WaitForCalls(size_t count) const {
    for (int i = 0; i < 2000; ++i) {
      if (Calls().size() >= count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::vector<LogLine> Log() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }

  // "[show][<bus>][Halvex Ravelo][Time is low.][OK][60000]".
  std::string Show(const UserNotice& notice) const {
    return "[show][" + bus_.path() + "][" + notice.header + "][" + notice.message + "][" +
           notice.button + "][" + (notice.timed ? "60000" : "0") + "]";
  }
  std::string Close(int id) const {
    return "[close][" + bus_.path() + "][" + std::to_string(id) + "]";
  }

  static constexpr char kAnswerWithIds[] =
      "if [ \"$1\" = show ]; then\n"
      "  n=$(( $(cat \"$DIR/last\" 2>/dev/null || echo 40) + 1 )); echo $n > \"$DIR/last\"\n"
      "  echo $n\n"
      "fi";

  const std::string dir_;
  FakeBusSocket bus_;
  int helpers_ = 0;
  int64_t time_limit_ms_ = 10000;
  size_t max_pending_ = 64;
  std::mutex log_mutex_;
  std::vector<LogLine> log_;
};

TEST_F(LinuxUserNoticesTest, DeliversInOrderAndClosesWhatItShowedWhereItShowedIt) {
  auto notices = Make(WriteHelper());
  notices->Display(kLow);
  std::optional<NoticeRef> idle = notices->DisplayPersistent(kIdle);
  ASSERT_TRUE(idle);
  notices->Display(kInfo);
  notices->Cancel(*idle);
  notices->Cancel(*idle);             // taken down already: nothing to do
  notices->Cancel(NoticeRef{12345});  // never given out
  notices->WaitUntilIdleForTesting();

  EXPECT_EQ(Calls(), (std::vector<std::string>{Show(kLow), Show(kIdle), Show(kInfo), Close(42)}));
  EXPECT_TRUE(Log().empty());
}

TEST_F(LinuxUserNoticesTest, TextsTravelAsArgumentsUntouched) {
  auto notices = Make(WriteHelper());
  const UserNotice odd{"$(id) `id`", "a; rm -rf x | %s %n \"quoted\" 'single' *", "--help", false};
  notices->Display(odd);
  notices->WaitUntilIdleForTesting();
  EXPECT_EQ(Calls(), (std::vector<std::string>{Show(odd)}));
}

TEST_F(LinuxUserNoticesTest, CancellingANoticeThatReachedNoDesktopRunsNothing) {
  auto notices = Make(WriteHelper("echo 'no service here'; exit 4"));
  std::optional<NoticeRef> idle = notices->DisplayPersistent(kIdle);
  ASSERT_TRUE(idle);
  notices->Cancel(*idle);
  notices->WaitUntilIdleForTesting();
  EXPECT_EQ(Calls(), (std::vector<std::string>{Show(kIdle)}));
}

TEST_F(LinuxUserNoticesTest, NobodyAtTheConsoleIsLoggedWithTheNoticeAndDropped) {
  auto notices = Make(WriteHelper(), std::nullopt);
  notices->Display(UserNotice{"Halvex Ravelo", "Closing soon.\nSave your work.", "OK", true});
  std::optional<NoticeRef> idle = notices->DisplayPersistent(kIdle);
  ASSERT_TRUE(idle);
  notices->Cancel(*idle);
  notices->WaitUntilIdleForTesting();

  EXPECT_TRUE(Calls().empty());
  std::vector<LogLine> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].level, UserNoticeLogLevel::kInfo);
  EXPECT_NE(log[0].text.find("nobody is logged in at the console"), std::string::npos);
  // The text is there, with its line break written out.
  EXPECT_NE(log[0].text.find("Header: \"Halvex Ravelo\" Message: \"Closing soon.\\nSave your "
                             "work.\""),
            std::string::npos)
      << log[0].text;
  EXPECT_NE(log[1].text.find(kIdle.message), std::string::npos);
}

TEST_F(LinuxUserNoticesTest, ByDefaultTheConsoleUserComesFromTheSystemActions) {
  platform::RecordingSystemActions actions;
  platform::SetSystemActionsForTesting(&actions);
  LinuxUserNoticesOptions options;
  options.helper_path = WriteHelper();
  options.log = [](UserNoticeLogLevel, const std::string&) {};
  {
    LinuxUserNotices notices(options);
    notices.Display(kLow);  // nobody there
    notices.WaitUntilIdleForTesting();
    actions.SetConsoleUser(UserSession{"patron", geteuid()});
    notices.Display(kInfo);
    notices.WaitUntilIdleForTesting();
  }
  platform::SetSystemActionsForTesting(nullptr);
  EXPECT_EQ(actions.CallStrings(), (std::vector<std::string>{"ConsoleUser()", "ConsoleUser()"}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{Show(kInfo)}));
}

TEST_F(LinuxUserNoticesTest, AUserWithoutASessionBusIsLoggedAndDropped) {
  auto notices = Make(WriteHelper(), UserSession{"gone", 4000000});
  notices->Display(kLow);
  notices->WaitUntilIdleForTesting();
  EXPECT_TRUE(Calls().empty());
  std::vector<LogLine> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, UserNoticeLogLevel::kInfo);
  EXPECT_NE(log[0].text.find("has no session bus"), std::string::npos) << log[0].text;
  EXPECT_NE(log[0].text.find(kLow.message), std::string::npos) << log[0].text;
}

// How each way a delivery can fail is logged; the notice is dropped and the
// next one still goes out.
TEST_F(LinuxUserNoticesTest, EachFailureIsLoggedAtItsLevelAndTheNextNoticeStillGoesOut) {
  const struct {
    std::string body;  // empty: the helper cannot be started at all
    UserNoticeLogLevel level;
    std::string says;
  } cases[] = {
      {"echo 'cannot reach the session bus'; exit 3", UserNoticeLogLevel::kInfo,
       "no notification service answers (cannot reach the session bus)"},
      {"echo 'GetCapabilities failed'; exit 4", UserNoticeLogLevel::kInfo,
       "no notification service answers (GetCapabilities failed)"},
      {"exec /bin/sleep 30", UserNoticeLogLevel::kInfo,
       "no notification service answered within 3000 ms"},
      {"echo 'Notify failed: org.example.Error'; exit 5", UserNoticeLogLevel::kWarning,
       "failed with status 5 (Notify failed: org.example.Error)"},
      {"echo 'not a number'", UserNoticeLogLevel::kWarning, "failed with status 0 (not a number)"},
      {"kill -9 $$", UserNoticeLogLevel::kWarning, "signal 9"},
      {"", UserNoticeLogLevel::kWarning, "could not start (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.clear();
    }
    std::filesystem::remove(dir_ + "/calls");
    std::string failing = c.body.empty() ? dir_ + "/missing" : WriteHelper(c.body);
    std::string working = WriteHelper();
    // Only the helper that hangs meets the limit, however slow the machine:
    // the working helper runs under the same limit, and on a loaded machine
    // starting a shell can take a good part of a second.
    time_limit_ms_ = c.body.find("sleep") != std::string::npos ? 3000 : 10000;
    auto notices = Make(dir_ + "/current");
    std::filesystem::remove(dir_ + "/current");
    std::filesystem::create_symlink(failing, dir_ + "/current");
    notices->Display(kLow);
    notices->WaitUntilIdleForTesting();
    std::filesystem::remove(dir_ + "/current");
    std::filesystem::create_symlink(working, dir_ + "/current");
    notices->Display(kInfo);
    notices->WaitUntilIdleForTesting();

    std::vector<LogLine> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, c.level);
    EXPECT_NE(log[0].text.find(c.says), std::string::npos) << log[0].text;
    EXPECT_NE(log[0].text.find(kLow.message), std::string::npos) << log[0].text;
    std::vector<std::string> calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), Show(kInfo));
  }
}

// The worker thread delivers while the callers go on: a helper that blocks
// until the test lets it go holds up no caller.
TEST_F(LinuxUserNoticesTest, CallersNeverWaitOnADelivery) {
  const std::string gate = dir_ + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // Each delivery takes one byte from the gate before it answers.
  auto notices = Make(WriteHelper("dd if=\"$DIR/gate\" bs=1 count=1 2>/dev/null >/dev/null\n" +
                                  std::string(kAnswerWithIds)));
  notices->Display(kLow);
  ASSERT_TRUE(WaitForCalls(1));  // the first delivery is under way, and stuck
  std::optional<NoticeRef> idle = notices->DisplayPersistent(kIdle);
  notices->Display(kInfo);
  ASSERT_TRUE(idle);
  notices->Cancel(*idle);
  EXPECT_EQ(Calls().size(), 1u);  // all of that only queued

  int fd = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "1234", 4), 4);
  notices->WaitUntilIdleForTesting();
  close(fd);
  EXPECT_EQ(Calls(), (std::vector<std::string>{Show(kLow), Show(kIdle), Show(kInfo), Close(42)}));
}

TEST_F(LinuxUserNoticesTest, AFullQueueRefusesMoreAndSaysSo) {
  max_pending_ = 1;
  const std::string gate = dir_ + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  auto notices = Make(WriteHelper("dd if=\"$DIR/gate\" bs=1 count=1 2>/dev/null >/dev/null\n" +
                                  std::string(kAnswerWithIds)));
  notices->Display(kLow);
  ASSERT_TRUE(WaitForCalls(1));  // taken off the queue and stuck
  notices->Display(kInfo);       // waits in the one place
  EXPECT_FALSE(notices->DisplayPersistent(kIdle));
  notices->Cancel(NoticeRef{41});  // refused too

  int fd = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "123", 3), 3);  // one more for the notice below
  notices->WaitUntilIdleForTesting();
  EXPECT_EQ(Calls(), (std::vector<std::string>{Show(kLow), Show(kInfo)}));
  std::vector<LogLine> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].level, UserNoticeLogLevel::kWarning);
  EXPECT_NE(log[0].text.find("1 notices are waiting already"), std::string::npos) << log[0].text;
  EXPECT_NE(log[0].text.find(kIdle.message), std::string::npos) << log[0].text;
  EXPECT_NE(log[1].text.find("not taken down"), std::string::npos) << log[1].text;

  // Once the queue has room again, persistent notices are taken.
  EXPECT_TRUE(notices->DisplayPersistent(kIdle));
  notices->WaitUntilIdleForTesting();
  close(fd);
  EXPECT_EQ(Calls().back(), Show(kIdle));
}

TEST_F(LinuxUserNoticesTest, WithoutRootOnlyTheDaemonsOwnUsersDesktopIsReached) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root reaches every user's desktop";
  FakeBusSocket other_bus(geteuid() + 1);
  auto notices = Make(WriteHelper(), UserSession{"other", geteuid() + 1});
  notices->Display(kLow);
  notices->WaitUntilIdleForTesting();
  EXPECT_TRUE(Calls().empty());
  std::vector<LogLine> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, UserNoticeLogLevel::kWarning);
  EXPECT_NE(log[0].text.find("without root"), std::string::npos) << log[0].text;
}

}  // namespace
