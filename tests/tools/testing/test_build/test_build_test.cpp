// The test build's machinery in one process: the control commands reach the
// clock, the console user, the idle time, the reachability fake and the
// cache-save pause; every action and notice lands in the journal; the
// control socket answers only through its own framing.

#include "tools/testing/test_build/test_build.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/Utilities/FileUtilities.h"
#include "platform/actions/system_actions.h"
#include "platform/base/path_root.h"
#include "platform/notices/user_notices.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port.h"
#include "platform/ports/local_port_client.h"
#include "tests/support/test_root.h"

namespace test_build {
namespace {

constexpr int64_t kSecond = 1000000;

// The machinery is installed once per process; each case gets its own, with
// a clock at the computer's time and a journal under the case's root.
const bool kFreshMachinery = (ravelo_test::ResetBeforeEachTest(&TestBuild::ForgetForTesting), true);

std::vector<std::string> JournalLines() {
  std::string text = ravelo_test::ReadFileUnderRoot(kJournalPath);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // "YYYY-MM-DD HH:MM:SS " is 20 characters, the real stamp "@S.U " follows.
    const size_t what = text.find(' ', at + 20) + 1;
    lines.push_back(text.substr(what, end - what));
    at = end + 1;
  }
  return lines;
}

// Cases that move the manual clock far put it back to the computer's time
// when they end, for the cases that run after them in the same process.
class ClockBack {
 public:
  ClockBack() = default;
  ClockBack(const ClockBack&) = delete;
  ClockBack& operator=(const ClockBack&) = delete;
  ~ClockBack() { TestBuild::Install().clock().SetWallMicros(platform::SystemClock().WallMicros()); }
};

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Reads the value of "key value" in a status reply.
std::string StatusValue(const std::string& reply, const std::string& key) {
  size_t at = reply.find("\n" + key + " ");
  if (at == std::string::npos)
    return "(absent)";
  at += key.size() + 2;
  return reply.substr(at, reply.find('\n', at) - at);
}

TEST(TestBuildTest, AdvanceMovesBothClocksStepByStep) {
  ClockBack clock_back;
  TestBuild& build = TestBuild::Install();
  platform::Clock& clock = platform::GetClock();
  ASSERT_EQ(&clock, &build.clock());
  const int64_t wall = clock.WallMicros();
  const int64_t monotonic = clock.MonotonicMicros();
  // The manual clock starts at the computer's time.
  EXPECT_LT(std::abs(wall - platform::SystemClock().WallMicros()), 60 * kSecond);

  std::vector<int64_t> seen;
  int observer = build.clock().AddObserver([&] { seen.push_back(build.clock().WallMicros()); });
  const std::string reply = build.Execute("advance 10 4");
  EXPECT_EQ(reply, build.Execute("status"));
  build.clock().RemoveObserver(observer);

  EXPECT_EQ(seen,
            (std::vector<int64_t>{wall + 4 * kSecond, wall + 8 * kSecond, wall + 10 * kSecond}));
  EXPECT_EQ(clock.MonotonicMicros(), monotonic + 10 * kSecond);
  EXPECT_EQ(StatusValue(build.Execute("status"), "clock"), std::to_string(wall + 10 * kSecond));
}

// A move of the clock is journaled just before it is made, ahead of every
// line the move brings: the line's virtual time is the one the move starts
// from, its real stamp the computer's time of the move.
TEST(TestBuildTest, AMoveOfTheClockIsJournaledWithItsRealTime) {
  ClockBack clock_back;
  TestBuild& build = TestBuild::Install();
  const int64_t from = platform::GetClock().WallMicros();
  build.Execute("advance 7200 600");
  const int64_t real = platform::SystemClock().WallMicros();
  const std::string text = ravelo_test::ReadFileUnderRoot(kJournalPath);
  const size_t at = text.rfind("clock advancing 7200 s by 600 s\n");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  const std::string line = text.substr(begin, at - begin);
  EXPECT_EQ(line.substr(0, 20), LocalTimeText(from) + " ") << line;
  ASSERT_EQ(line[20], '@') << line;
  const double stamp = std::stod(line.substr(21));
  EXPECT_LT(std::abs(stamp - static_cast<double>(real) / kSecond), 5.0) << line;
  EXPECT_EQ(RealStampText(1767603600000042), "@1767603600.000042");
}

TEST(TestBuildTest, SetClockMovesTheWallClockAlone) {
  ClockBack clock_back;
  TestBuild& build = TestBuild::Install();
  const int64_t monotonic = platform::GetClock().MonotonicMicros();
  std::string reply = build.Execute("set-clock 1767603600");
  EXPECT_EQ(reply.substr(0, 3), "ok\n");
  EXPECT_EQ(StatusValue(reply, "clock"), "1767603600000000");
  EXPECT_EQ(platform::GetClock().WallMicros(), 1767603600 * kSecond);
  EXPECT_EQ(platform::GetClock().MonotonicMicros(), monotonic);
}

TEST(TestBuildTest, TheConsoleUserAndIdleTimeComeFromTheControlState) {
  TestBuild& build = TestBuild::Install();
  platform::SystemActions& actions = platform::GetSystemActions();
  // Nobody at first (an earlier case of the process may have seated someone).
  EXPECT_EQ(build.Execute("console-user none"), "ok");
  EXPECT_EQ(actions.ConsoleUser(), std::nullopt);

  EXPECT_EQ(build.Execute("console-user patron1 1001"), "ok");
  EXPECT_EQ(actions.ConsoleUser(), (platform::UserSession{"patron1", 1001}));
  EXPECT_EQ(build.Execute("idle-seconds 95"), "ok");
  const std::string tools = platform::ResolvePath(
      "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/");
  platform::ToolResult idle = actions.RunTool(tools + "RaveloInactivity", {}, 10000);
  EXPECT_TRUE(idle.Succeeded());
  EXPECT_EQ(idle.output, "95\n");
  std::string status = build.Execute("status");
  EXPECT_EQ(StatusValue(status, "console-user"), "patron1 1001");
  EXPECT_EQ(StatusValue(status, "idle-seconds"), "95");

  // The bundle's log-out tool ends the console session, as a log-out does.
  EXPECT_TRUE(actions.RunTool(tools + "RaveloLogout", {}, 10000).Succeeded());
  EXPECT_EQ(actions.ConsoleUser(), std::nullopt);
  EXPECT_EQ(build.Execute("console-user patron1 1001"), "ok");
  EXPECT_EQ(build.Execute("console-user none"), "ok");
  EXPECT_EQ(actions.ConsoleUser(), std::nullopt);
}

TEST(TestBuildTest, EveryActionAndNoticeIsJournaledAndNothingIsDone) {
  ClockBack clock_back;
  TestBuild::Install();
  // Lines an earlier test of the same process journaled are not this one's.
  const size_t before = JournalLines().size();
  platform::SystemActions& actions = platform::GetSystemActions();
  EXPECT_TRUE(actions.Halt());
  EXPECT_TRUE(actions.Restart());
  EXPECT_TRUE(actions.DisableNetworkTime());
  EXPECT_TRUE(actions.KillProcess(4242, 15));
  const int64_t wall = platform::GetClock().WallMicros();
  EXPECT_TRUE(actions.SetClock(1767607200 * kSecond));
  // A server's time never moves the manual clock: only the control does.
  EXPECT_EQ(platform::GetClock().WallMicros(), wall);
  actions.ConsoleUser();  // only looks: not journaled
  EXPECT_TRUE(actions.RunTool("/bin/false", {"a b"}, 500).Succeeded());

  platform::UserNotices& notices = platform::GetUserNotices();
  notices.Display({"Halvex Ravelo", "Time is low.\nSave your work.", "OK", true});
  std::optional<platform::NoticeRef> ref =
      notices.DisplayPersistent({"Halvex Ravelo", "Resume?", "Resume", false});
  ASSERT_TRUE(ref);
  notices.Cancel(*ref);

  std::vector<std::string> lines = JournalLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("test-build started, pid ", 0), 0u) << lines[0];
  const std::vector<std::string> expected = {
      "system Halt()",
      "system Restart()",
      "system DisableNetworkTime()",
      "system KillProcess(4242, 15)",
      "system SetClock(1767607200000000)",
      "system RunTool(/bin/false, a b, 500)",
      "notice Display(Halvex Ravelo, Time is low.\\nSave your work., OK, timed)",
      "notice DisplayPersistent(Halvex Ravelo, Resume?, Resume, untimed) -> 1",
      "notice Cancel(1)",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + std::max<size_t>(before, 1), lines.end()),
            expected);
}

TEST(TestBuildTest, TheServersHostStartsReachableAndFollowsTheControl) {
  // The host is read when the build is installed: each case installs a
  // fresh machinery (kFreshMachinery), after the setting is in place.
  ASSERT_TRUE(platform::Preferences::SetString("com.halvex.ravelo", "Server Address",
                                               "ravelo.example.org"));
  TestBuild& build = TestBuild::Install();
  std::shared_ptr<platform::FakeReachabilityNetwork> network = build.network();
  auto reachable = [&](const std::string& host) {
    platform::ResolveResult resolved = network->Resolve(host, 5000);
    return !resolved.addresses.empty() && network->HasRoute(resolved.addresses[0]);
  };
  EXPECT_TRUE(reachable("ravelo.example.org"));
  EXPECT_EQ(StatusValue(build.Execute("status"), "reachable"), "ravelo.example.org yes");

  EXPECT_EQ(build.Execute("reachable no"), "ok");
  EXPECT_FALSE(reachable("ravelo.example.org"));
  EXPECT_EQ(build.Execute("reachable yes 10.0.0.7"), "ok");
  EXPECT_TRUE(reachable("10.0.0.7"));
  std::string status = build.Execute("status");
  EXPECT_NE(status.find("\nreachable 10.0.0.7 yes\nreachable ravelo.example.org no\n"),
            std::string::npos)
      << status;

  ASSERT_TRUE(platform::Preferences::Remove("com.halvex.ravelo", "Server Address"));
  EXPECT_EQ(build.Execute("reachable yes"),
            "error no HOST given and no \"Server Address\" setting");
}

// A save held before its rename leaves the old file whole until the pause
// ends; then the new one takes its place.
TEST(TestBuildTest, PausedSavesWaitBeforeTheirRename) {
  TestBuild& build = TestBuild::Install();
  const std::string path =
      ravelo_test::WriteFileUnderRoot("/Library/Caches/RVClientSessionData.bin", "old");
  EXPECT_EQ(build.Execute("pause-saves on"), "ok");

  std::atomic<bool> saved{false};
  std::thread saver([&] {
    RVFile file(CString::FromUtf8(path), RVFile::kWrite);
    file.WriteBlob(HXBlob("new", 3));
    file.Close();
    saved = true;
  });
  std::string status;
  for (int i = 0; i < 500 && StatusValue(status, "held-save") == "(absent)"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = build.Execute("status");
  }
  EXPECT_EQ(StatusValue(status, "held-save"), path);
  EXPECT_EQ(StatusValue(status, "pause-saves"), "on");
  EXPECT_FALSE(saved);
  EXPECT_EQ(ravelo_test::ReadFileUnderRoot("/Library/Caches/RVClientSessionData.bin"), "old");

  EXPECT_EQ(build.Execute("pause-saves off"), "ok");
  saver.join();
  EXPECT_TRUE(saved);
  // WriteBlob puts the blob's length before it.
  EXPECT_EQ(ravelo_test::ReadFileUnderRoot("/Library/Caches/RVClientSessionData.bin"),
            std::string("\x03\0\0\0new", 7));
  EXPECT_EQ(StatusValue(build.Execute("status"), "held-save"), "(absent)");
  EXPECT_TRUE(Contains(JournalLines(), "save held before rename: " + path));
}

TEST(TestBuildTest, TheControlSocketAnswersEveryRequestOnce) {
  ClockBack clock_back;
  TestBuild& build = TestBuild::Install();
  std::string error;
  ASSERT_TRUE(build.StartControl(&error)) << error;

  platform::LocalPortClient client(kControlPortName);
  auto send = [&](int32_t id, const std::string& request) {
    platform::LocalPortResult result = client.Send(id, request, 5000, 5000);
    EXPECT_TRUE(result.has_reply()) << result.error_text;
    return result.data;
  };
  EXPECT_EQ(send(kControlMessageId, "console-user patron1 1001"), "ok");
  EXPECT_EQ(send(7, "status"), "error unknown message id 7");
  EXPECT_EQ(send(kControlMessageId, std::string("status\xff", 7)),
            "error the request holds a byte that is not printable ASCII");
  // The connection and the state survive both.
  EXPECT_EQ(StatusValue(send(kControlMessageId, "status"), "console-user"), "patron1 1001");
  // A long advance never closes the connection that asked for it.
  EXPECT_EQ(send(kControlMessageId, "advance 31622400 316224").substr(0, 3), "ok\n");
  EXPECT_EQ(send(kControlMessageId, "idle-seconds 3"), "ok");
}

TEST(TestBuildTest, ATakenControlNameIsReported) {
  TestBuild& build = TestBuild::Install();
  std::unique_ptr<platform::LocalPortOwner> other = platform::LocalPortOwner::Open(
      kControlPortName, {platform::AllowRootOnly()},
      [](const platform::LocalPortRequest&) { return std::optional<std::string>(); }, nullptr,
      nullptr);
  // Each case has a root of its own, so a control socket an earlier case of
  // this process opened holds another name.
  ASSERT_TRUE(other) << "the control name is taken before the case begins";
  std::string error;
  EXPECT_FALSE(build.StartControl(&error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace test_build
