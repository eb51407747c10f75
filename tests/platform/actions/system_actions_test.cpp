/*
 * Tests the process-wide SystemActions switch. GetSystemActions returns an implementation
 * installed with SetSystemActionsForTesting if there is one, and otherwise the process default. In
 * this test binary the default is a RecordingSystemActions double. Once
 * SetDefaultSystemActionsForTesting clears it, the default becomes a RefusingSystemActions that
 * answers every call with a refusal and logs an error line. RealSystemActionsPermitted is tested
 * on its own: it grants permission under the system root, or when the allow variable is "1". The
 * fixture swaps both the default and the system log, and TearDown puts them back so later tests
 * see the recording double again.
 */
#include "platform/actions/system_actions.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/base/system_log.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/testing/recording_system_log.h"

namespace {

TEST(SystemActionsTest, ATestProcessGetsTheRecordingDoubleByDefault) {
  platform::SystemActions& actions = platform::GetSystemActions();
  // The dynamic_cast checks the type of the default, not just how it behaves; a null result means
  // some other implementation is the default.
  auto* recording = dynamic_cast<platform::RecordingSystemActions*>(&actions);
  ASSERT_NE(recording, nullptr);
  // Calling through the default only records.
  EXPECT_TRUE(actions.Halt());
  EXPECT_TRUE(actions.KillProcess(1, 9));
  // CallStrings gives each call as its name and arguments, in call order, e.g. "KillProcess(1,
  // 9)".
  EXPECT_EQ(recording->CallStrings(), (std::vector<std::string>{"Halt()", "KillProcess(1, 9)"}));
}

TEST(SystemActionsTest, TestsInstallTheirOwnAndPutTheDefaultBack) {
  // Saved so the test can show that uninstalling returns exactly the same default object, not just
  // one of the same type.
  platform::SystemActions* before = &platform::GetSystemActions();
  platform::RecordingSystemActions mine;
  platform::SetSystemActionsForTesting(&mine);
  EXPECT_EQ(&platform::GetSystemActions(), &mine);
  platform::GetSystemActions().Restart();
  EXPECT_EQ(mine.CallStrings(), std::vector<std::string>{"Restart()"});
  // Passing nullptr uninstalls; this must happen before mine goes out of scope, or
  // GetSystemActions would keep pointing at a destroyed object.
  platform::SetSystemActionsForTesting(nullptr);
  EXPECT_EQ(&platform::GetSystemActions(), before);
}

TEST(SystemActionsTest, TheRealActionsAreRefusedUnderATemporaryRoot) {
  // This precondition matters: under the system root permission is granted whatever the variable
  // holds, so the loop below would prove nothing.
  ASSERT_FALSE(platform::RootIsSystemRoot());
  unsetenv(platform::kAllowSystemActionsVariable);
  EXPECT_FALSE(platform::RealSystemActionsPermitted());
  // None of these near misses counts as permission, including an empty value, a zero and "11".
  for (const char* value : {"", "0", "yes", "true", "11"}) {
    setenv(platform::kAllowSystemActionsVariable, value, 1);
    EXPECT_FALSE(platform::RealSystemActionsPermitted()) << value;
  }
  setenv(platform::kAllowSystemActionsVariable, "1", 1);
  EXPECT_TRUE(platform::RealSystemActionsPermitted());
  // Unset again so the root checks below depend on the root alone.
  unsetenv(platform::kAllowSystemActionsVariable);

  const std::string root = platform::Root();
  // A root of "/" is the system root, which grants permission with the variable unset.
  platform::SetRootForTesting("/");
  EXPECT_TRUE(platform::RealSystemActionsPermitted());
  // Restoring the saved temporary root withdraws the permission and leaves later tests on their
  // own root.
  platform::SetRootForTesting(root);
  EXPECT_FALSE(platform::RealSystemActionsPermitted());
}

// What a program that installed nothing gets: the refusing default, with the
// test main's recording double set aside for the case.
class RefusingDefaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captured before clearing, because after SetDefaultSystemActionsForTesting(nullptr)
    // GetSystemActions returns the refusing default instead.
    test_default_ = &platform::GetSystemActions();
    platform::SetDefaultSystemActionsForTesting(nullptr);
    // The recording log catches the refusal lines so each test can compare them exactly.
    platform::SetSystemLogForTesting(&log_);
  }
  // Undoes SetUp in reverse order: the log first, then the recording default.
  void TearDown() override {
    platform::SetSystemLogForTesting(nullptr);
    platform::SetDefaultSystemActionsForTesting(test_default_);
  }

  platform::SystemActions* test_default_ = nullptr;
  platform::RecordingSystemLog log_;
};

TEST_F(RefusingDefaultTest, EveryCallIsRefusedAndLogged) {
  platform::SystemActions& actions = platform::GetSystemActions();
  // ASSERT rather than EXPECT stops the test before any call is made if the default is not the
  // refusing one.
  ASSERT_NE(dynamic_cast<platform::RefusingSystemActions*>(&actions), nullptr);
  // Each call, and whether its answer is a refusal.
  const std::vector<std::pair<std::string, std::function<bool()>>> calls = {
      {"Halt", [&] { return !actions.Halt(); }},
      {"Restart", [&] { return !actions.Restart(); }},
      {"RequestRestart", [&] { return !actions.RequestRestart(); }},
      {"SetClock", [&] { return !actions.SetClock(1'700'000'000'000'000); }},
      {"DisableNetworkTime", [&] { return !actions.DisableNetworkTime(); }},
      {"ConsoleUser", [&] { return !actions.ConsoleUser().has_value(); }},
      {"ListUserProcesses", [&] { return actions.ListUserProcesses(getuid()).empty(); }},
      {"KillProcess", [&] { return !actions.KillProcess(getpid(), 0); }},
      {"RunTool",
       [&] {
         // A refused tool reports that it never started, gives EPERM as its spawn error, and does
         // not count as succeeded.
         platform::ToolResult result = actions.RunTool("/bin/true", {}, 1000);
         return !result.started && result.spawn_error == EPERM && !result.Succeeded();
       }},
  };
  std::vector<platform::RecordingSystemLog::Line> expected;
  // Each lambda returns true when its call was refused. The expected log grows by one line per
  // call, so checking after every call also shows that no call logs twice or skips its line.
  for (const auto& [name, refused] : calls) {
    EXPECT_TRUE(refused()) << name;
    // The line names the call and is logged at error priority, e.g. "Refused Halt: this program
    // installed no system actions".
    expected.push_back({platform::LogPriority::kError,
                        "Refused " + name + ": this program installed no system actions"});
    EXPECT_EQ(log_.lines(), expected) << name;
  }
}

TEST_F(RefusingDefaultTest, NothingReachesTheComputer) {
  // A process of the test's own that a kill would end.
  pid_t child = fork();
  // fork gives -1 on failure, 0 in the child, and the child's pid in the parent.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child blocks in pause until a signal arrives; _exit keeps the forked copy from running
    // the test framework's exit handlers.
    pause();
    _exit(0);
  }
  platform::SystemActions& actions = platform::GetSystemActions();
  EXPECT_FALSE(actions.KillProcess(child, SIGKILL));
  int status = 0;
  // WNOHANG returns 0 while the child still runs; a pid here would mean the refused SIGKILL was
  // delivered.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the refused kill reached the process";
  // The test ends the child itself and reaps it, so no zombie outlives the test.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);

  // A tool that would leave a file behind never runs.
  const std::string mark = platform::Root() + "/ran";
  // The marker lies under the test's temporary root, so a spawn that did happen would leave a file
  // the next check finds.
  platform::ToolResult result = actions.RunTool("/bin/sh", {"-c", "touch '" + mark + "'"}, 5000);
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(RefusingDefaultTest, AnInstalledImplementationStillComesFirst) {
  platform::RecordingSystemActions mine;
  // An installed implementation takes precedence over the refusing default, which neither answers
  // nor logs while it is installed.
  platform::SetSystemActionsForTesting(&mine);
  EXPECT_TRUE(platform::GetSystemActions().Halt());
  platform::SetSystemActionsForTesting(nullptr);
  EXPECT_EQ(mine.CallStrings(), std::vector<std::string>{"Halt()"});
  // An empty log shows the refusing default was never consulted.
  EXPECT_TRUE(log_.lines().empty());
  // After uninstalling, the refusing default set up by the fixture is back.
  EXPECT_NE(dynamic_cast<platform::RefusingSystemActions*>(&platform::GetSystemActions()), nullptr);
}

}  // namespace
