/*
 * Tests SyslogSystemLog against a fake daemon. FakeSyslogDaemon binds a datagram socket at
 * /dev/log resolved under the test root, and the log sends each Write there as one line of the
 * form <priority>tag[pid]: text. Unless echo is turned off, the log also writes the bare text to
 * standard error. Text is escaped before sending. With no socket bound the datagram is dropped,
 * but the echo still appears. GetSystemLog returns a recorder installed by SetSystemLogForTesting
 * until it is cleared.
 */
#include "platform/base/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/base/plist_file.h"
#include "platform/testing/recording_system_log.h"

namespace {

using platform::LogPriority;

// Binds the syslog socket under the test's root, as a syslog daemon would.
class FakeSyslogDaemon {
 public:
  FakeSyslogDaemon() : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    std::string path = platform::ResolvePath("/dev/log");
    std::filesystem::create_directories(platform::ResolvePath("/dev"));
    // Removes a socket file left by an earlier test, since bind fails on a path that already
    // exists.
    unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than sun_path's size keeps the last byte of the zeroed address
    // as the terminator.
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bound_ = bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  bool bound() const { return bound_; }
  // The next datagram, or "" when none is waiting.
  std::string Receive() {
    char buffer[4096];
    // MSG_DONTWAIT makes recv return at once when nothing is queued, so a missing datagram shows
    // up as "" instead of hanging the test.
    ssize_t got = recv(fd_.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }

 private:
  platform::ScopedFd fd_;
  bool bound_ = false;
};

TEST(SystemLogTest, SendsOneSyslogLineAndEchoesItToStandardError) {
  FakeSyslogDaemon daemon;
  ASSERT_TRUE(daemon.bound());
  platform::SyslogSystemLog log({"RaveloEnabler"});

  testing::internal::CaptureStderr();
  log.Write(LogPriority::kError, "Too many arguments.");
  log.Write(LogPriority::kWarning, "second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many arguments.\nsecond\n");

  std::string pid = std::to_string(getpid());
  // The priority is 8 for the user facility plus the level, so error gives 11 and warning gives
  // 12.
  EXPECT_EQ(daemon.Receive(), "<11>RaveloEnabler[" + pid + "]: Too many arguments.");
  EXPECT_EQ(daemon.Receive(), "<12>RaveloEnabler[" + pid + "]: second");
  EXPECT_EQ(daemon.Receive(), "");
}

TEST(SystemLogTest, OutsideTextCannotSplitOrForgeALine) {
  FakeSyslogDaemon daemon;
  ASSERT_TRUE(daemon.bound());
  // With the echo off, only the datagram carries the line, so that is all this test checks.
  platform::SyslogSystemLog log({"tool", /*echo_to_stderr=*/false});
  log.Write(LogPriority::kInfo, "key\n<11>forged[1]: \x1b[2Jgone");
  EXPECT_EQ(daemon.Receive(),
            "<14>tool[" + std::to_string(getpid()) + "]: key\\n<11>forged[1]: \\x1B[2Jgone");
}

TEST(SystemLogTest, WithoutADaemonTheLineIsDroppedQuietly) {
  // With the socket file gone there is no receiver; Write must not fail or print anything beyond
  // the echo.
  std::filesystem::remove(platform::ResolvePath("/dev/log"));
  platform::SyslogSystemLog log({"tool"});
  testing::internal::CaptureStderr();
  log.Write(LogPriority::kError, "still on standard error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "still on standard error\n");
}

TEST(SystemLogTest, TestsCanInstallARecorder) {
  platform::RecordingSystemLog recorder;
  platform::SetSystemLogForTesting(&recorder);
  platform::GetSystemLog().Write(LogPriority::kNotice, "noted");
  platform::SetSystemLogForTesting(nullptr);
  EXPECT_EQ(recorder.lines(),
            (std::vector<platform::RecordingSystemLog::Line>{{LogPriority::kNotice, "noted"}}));
}

}  // namespace
