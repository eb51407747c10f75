/*
 * Checks that RecordingSystemActions records each action it is asked for, as a name and its
 * arguments rendered as text. It answers from scripted results whose defaults are success, no
 * console user, no processes and an empty successful tool run, until SetResult, SetConsoleUser,
 * SetProcesses or SetToolResult change them. The last case checks that no call is lost when
 * several threads call at once.
 */
#include "platform/testing/recording_system_actions.h"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

using platform::ProcessInfo;
using platform::RecordingSystemActions;
using platform::ToolResult;
using platform::UserSession;

TEST(RecordingSystemActionsTest, RecordsEveryCallInOrderWithItsArguments) {
  RecordingSystemActions actions;
  actions.DisableNetworkTime();
  // A negative argument is rendered with its sign.
  actions.SetClock(-1500000);
  actions.ConsoleUser();
  actions.ListUserProcesses(501);
  // The signal is rendered as its number.
  actions.KillProcess(4242, SIGTERM);
  // A path with a space and an empty argument are each kept as items of their own.
  actions.RunTool("/opt/bin/Idle Time", {"-x", "a b", ""}, 10000);
  // With no arguments only the program and the limit appear.
  actions.RunTool("/bin/true", {}, 0);
  actions.Restart();
  actions.Halt();
  actions.RequestRestart();

  EXPECT_EQ(
      actions.CallStrings(),
      (std::vector<std::string>{
          "DisableNetworkTime()", "SetClock(-1500000)", "ConsoleUser()", "ListUserProcesses(501)",
          "KillProcess(4242, 15)", "RunTool(/opt/bin/Idle Time, -x, a b, , 10000)",
          "RunTool(/bin/true, 0)", "Restart()", "Halt()", "RequestRestart()"}));
  ASSERT_EQ(actions.calls().size(), 10u);
  // Every argument, the limit included as text, is its own element, so the empty argument stays
  // distinct even where CallStrings shows only two commas.
  EXPECT_EQ(actions.calls()[5], (RecordingSystemActions::Call{
                                    "RunTool", {"/opt/bin/Idle Time", "-x", "a b", "", "10000"}}));
  actions.ClearCalls();
  EXPECT_TRUE(actions.calls().empty());
}

TEST(RecordingSystemActionsTest, AnswersAsScripted) {
  RecordingSystemActions actions;
  EXPECT_TRUE(actions.Halt());
  EXPECT_TRUE(actions.KillProcess(10, SIGKILL));
  EXPECT_FALSE(actions.ConsoleUser());
  EXPECT_TRUE(actions.ListUserProcesses(501).empty());
  // A tool without a scripted result counts as succeeded, with empty output.
  ToolResult unscripted = actions.RunTool("/bin/anything", {}, 100);
  EXPECT_TRUE(unscripted.Succeeded());
  EXPECT_EQ(unscripted.output, "");

  EXPECT_TRUE(actions.RequestRestart());
  for (const char* name :
       {"Halt", "Restart", "RequestRestart", "SetClock", "DisableNetworkTime", "KillProcess"})
    actions.SetResult(name, false);
  EXPECT_FALSE(actions.Halt());
  EXPECT_FALSE(actions.Restart());
  EXPECT_FALSE(actions.RequestRestart());
  EXPECT_FALSE(actions.SetClock(0));
  EXPECT_FALSE(actions.DisableNetworkTime());
  EXPECT_FALSE(actions.KillProcess(10, SIGKILL));

  actions.SetConsoleUser(UserSession{"patron", 501});
  EXPECT_EQ(actions.ConsoleUser(), (UserSession{"patron", 501}));

  actions.SetProcesses(
      {{501, 10, 1, "Finder"}, {0, 11, 1, "loginwindow"}, {501, 12, 10, "Safari"}});
  // Only the entries whose first field matches the argument come back, in the order they were set.
  EXPECT_EQ(actions.ListUserProcesses(501),
            (std::vector<ProcessInfo>{{501, 10, 1, "Finder"}, {501, 12, 10, "Safari"}}));
  EXPECT_EQ(actions.ListUserProcesses(0), (std::vector<ProcessInfo>{{0, 11, 1, "loginwindow"}}));

  ToolResult idle;
  idle.started = true;
  idle.exit_status = 0;
  idle.output = "42\n";
  actions.SetToolResult("/bin/idle", idle);
  EXPECT_EQ(actions.RunTool("/bin/idle", {}, 100), idle);
  // Scripting one tool leaves the default answer for the others.
  EXPECT_TRUE(actions.RunTool("/bin/other", {}, 100).Succeeded());
}

TEST(RecordingSystemActionsTest, KeepsEveryCallFromManyThreads) {
  RecordingSystemActions actions;
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&actions, t] {
      for (int i = 0; i < kCalls; ++i) {
        actions.KillProcess(t * 1000 + i, SIGTERM);
        // Scripting from the same threads at the same time; all 800 calls must still be recorded.
        actions.SetResult("Halt", i % 2 == 0);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(actions.calls().size(), static_cast<size_t>(kThreads * kCalls));
}

}  // namespace
