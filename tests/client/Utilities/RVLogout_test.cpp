/*
 * Tests RVLogout's forced logout against recording system actions and fake host info, which the
 * fixture installs as the process-wide providers. ForceLogOut checks the console user. If the
 * reboot provider answers yes, it asks for a restart and stops there unless the restart fails.
 * Otherwise KillAllUserProcesses sends signal 9 to each of the user's processes, except session
 * processes and protected pids, and then the logout tool runs with a 30000 ms limit. Every action
 * appears in the recorded call strings and every report in the captured log. TearDown removes the
 * providers and the reboot provider, so no test's hooks reach the next one.
 */
#include "client/Utilities/RVLogout.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/hx/Log.h"
#include "platform/actions/process_list.h"
#include "platform/base/path_root.h"
#include "platform/host/host_info.h"
#include "platform/testing/fake_host_info.h"
#include "platform/testing/recording_system_actions.h"
#include "tests/support/captured_log.h"

namespace {

using platform::ProcessInfo;
using platform::ToolResult;
using platform::UserSession;
using Strings = std::vector<std::string>;

// The uid of the console user in most cases, and the owner of the scripted processes.
constexpr uid_t kUser = 1000;

using RecordingLog = ravelo_test::CapturedLog;

// Hands back every scripted process whatever uid is asked for, as a broken
// process table might: the selection must not trust the listing's filter.
class UnfilteredActions : public platform::RecordingSystemActions {
 public:
  // Records the call like the base class does, but returns the whole scripted list whatever uid is
  // asked for.
  std::vector<ProcessInfo> ListUserProcesses(uid_t uid) override {
    RecordingSystemActions::ListUserProcesses(uid);
    return all;
  }
  std::vector<ProcessInfo> all;
};

class RVLogoutTest : public testing::Test {
 protected:
  void SetUp() override {
    SetReportFormat(0);
    SetReportFilter(kDefaultReportFilter);
    platform::SetSystemActionsForTesting(&actions_);
    platform::SetHostInfoForTesting(&host_);
  }
  void TearDown() override {
    platform::SetSystemActionsForTesting(nullptr);
    platform::SetHostInfoForTesting(nullptr);
    RVLogout::SetRebootOnLogoffProvider(nullptr);
  }

  // Resolved the same way RVLogout resolves the path. ToolCall is the recorded form of running the
  // tool with its 30000 ms timeout.
  static std::string ToolPath() { return platform::ResolvePath(RVLogout::kLogoutToolPath); }
  static std::string ToolCall() { return "RunTool(" + ToolPath() + ", 30000)"; }

  void LogIn(uid_t uid = kUser) { actions_.SetConsoleUser(UserSession{"patron", uid}); }

  platform::RecordingSystemActions actions_;
  platform::FakeHostInfo host_;
  RecordingLog log_;
};

// ConsoleUser is queried twice, once by ForceLogOut and once by KillAllUserProcesses. Root's Xorg
// (301) and the status item, whose name is cut to 15 characters (303), are spared.
TEST_F(RVLogoutTest, ForceLogOutKillsThenRunsTheLogoutTool) {
  LogIn();
  actions_.SetProcesses({{kUser, 300, 1, "gnome-shell"},
                         {0, 301, 1, "Xorg"},
                         {kUser, 302, 300, "firefox-esr"},
                         {kUser, 303, 1, "RaveloStatusIte"}});

  EXPECT_EQ(RVLogout::ForceLogOut(), RVLogout::LogOutResult::kLoggedOut);

  EXPECT_EQ(actions_.CallStrings(),
            (Strings{"ConsoleUser()", "ConsoleUser()", "ListUserProcesses(1000)",
                     "KillProcess(300, 9)", "KillProcess(302, 9)", ToolCall()}));
  EXPECT_EQ(log_.lines(),
            (Strings{"RVLogout::ForceLogOut - Logging user out.\n",
                     "RVLogout::KillAllUserProcesses - 10.5 or later.\n",
                     "Killing process gnome-shell (300)\n", "Killing process firefox-esr (302)\n",
                     "Finished killing user processes.\n"}));
}

// When the provider says yes and Restart succeeds, nothing is killed and the tool does not run.
// The provider is asked exactly once.
TEST_F(RVLogoutTest, RebootOnLogoffOnlyRestarts) {
  LogIn();
  actions_.SetProcesses({{kUser, 300, 1, "firefox-esr"}});
  int asked = 0;
  RVLogout::SetRebootOnLogoffProvider([&asked] {
    ++asked;
    return true;
  });

  EXPECT_EQ(RVLogout::ForceLogOut(), RVLogout::LogOutResult::kRestarting);

  EXPECT_EQ(asked, 1);
  EXPECT_EQ(actions_.CallStrings(), (Strings{"ConsoleUser()", "Restart()"}));
  EXPECT_EQ(log_.lines(), Strings{"RVLogout::ForceLogOut - Logging out with reboot.\n"});
}

// When Restart fails, control falls through to the full logout: the console is checked again,
// processes are killed and the tool runs.
TEST_F(RVLogoutTest, AFailedRestartStillLogsTheUserOut) {
  LogIn();
  actions_.SetProcesses({{kUser, 300, 1, "firefox-esr"}});
  actions_.SetResult("Restart", false);
  RVLogout::SetRebootOnLogoffProvider([] { return true; });

  EXPECT_EQ(RVLogout::ForceLogOut(), RVLogout::LogOutResult::kLoggedOut);

  EXPECT_EQ(actions_.CallStrings(),
            (Strings{"ConsoleUser()", "Restart()", "ConsoleUser()", "ListUserProcesses(1000)",
                     "KillProcess(300, 9)", ToolCall()}));
  ASSERT_GE(log_.lines().size(), 3u);
  EXPECT_EQ(log_.lines()[1],
            "RVLogout::ForceLogOut - Restart failed; logging the user out instead.\n");
  EXPECT_EQ(log_.lines()[2], "RVLogout::ForceLogOut - Logging user out.\n");
}

// With no provider installed the answer is no. Installing nullptr removes an earlier provider, so
// no Restart call is made.
TEST_F(RVLogoutTest, TheRebootProviderDefaultsToNoAndCanBeRemoved) {
  LogIn();
  actions_.SetProcesses({{kUser, 300, 1, "firefox-esr"}});
  EXPECT_EQ(RVLogout::ForceLogOut(), RVLogout::LogOutResult::kLoggedOut);

  RVLogout::SetRebootOnLogoffProvider([] { return true; });
  RVLogout::SetRebootOnLogoffProvider(nullptr);
  actions_.ClearCalls();
  EXPECT_EQ(RVLogout::ForceLogOut(), RVLogout::LogOutResult::kLoggedOut);
  const Strings calls = actions_.CallStrings();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Restart()"), 0);
}

// The two ConsoleUser calls come from IsConsoleUserLoggedIn and ForceLogOut. With nobody logged
// in, the provider is never asked and nothing is logged.
TEST_F(RVLogoutTest, NobodyAtTheConsoleMeansNothingIsDone) {
  actions_.SetProcesses({{kUser, 300, 1, "firefox-esr"}});
  int asked = 0;
  RVLogout::SetRebootOnLogoffProvider([&asked] {
    ++asked;
    return true;
  });

  EXPECT_FALSE(RVLogout::IsConsoleUserLoggedIn());
  EXPECT_EQ(RVLogout::ForceLogOut(), RVLogout::LogOutResult::kNobodyLoggedIn);

  EXPECT_EQ(asked, 0);
  EXPECT_EQ(actions_.CallStrings(), (Strings{"ConsoleUser()", "ConsoleUser()"}));
  EXPECT_TRUE(log_.lines().empty());

  LogIn();
  EXPECT_TRUE(RVLogout::IsConsoleUserLoggedIn());
}

// No processes are scripted, so the listing fails. The tool still runs after the failed kill.
TEST_F(RVLogoutTest, TheLogoutToolRunsEvenWhenKillingFails) {
  LogIn();  // but the process table cannot be read

  EXPECT_EQ(RVLogout::ForceLogOut(), RVLogout::LogOutResult::kLoggedOut);

  EXPECT_EQ(actions_.CallStrings(),
            (Strings{"ConsoleUser()", "ConsoleUser()", "ListUserProcesses(1000)", ToolCall()}));
}

TEST_F(RVLogoutTest, ALogoutToolThatFailsOrHangsIsReported) {
  // The path as the log shows it, after the same escaping RVLogout applies.
  const std::string escaped = EscapeForLog(ToolPath().c_str()).c_str();
  ToolResult missing;
  missing.spawn_error = ENOENT;
  ToolResult hung;
  hung.started = true;
  hung.timed_out = true;
  hung.term_signal = 9;
  ToolResult failed;
  failed.started = true;
  failed.exit_status = 3;  // exit statuses are not examined
  const struct {
    ToolResult result;
    std::string line;  // empty: nothing reported
  } cases[] = {
      {missing,
       "RVLogout::ForceLogOut - Could not run " + escaped + ": No such file or directory\n"},
      {hung,
       "RVLogout::ForceLogOut - " + escaped + " did not end within 30 seconds and was killed.\n"},
      {failed, ""},
  };
  LogIn();
  actions_.SetProcesses({{kUser, 300, 1, "firefox-esr"}});
  // Each tool result is tried with the same logged-in user, and the result is still kLoggedOut.
  // Only a spawn error or a timeout adds a line after the kill lines.
  for (const auto& c : cases) {
    actions_.SetToolResult(ToolPath(), c.result);
    log_.Clear();
    EXPECT_EQ(RVLogout::ForceLogOut(), RVLogout::LogOutResult::kLoggedOut);
    Strings expected{"RVLogout::ForceLogOut - Logging user out.\n",
                     "RVLogout::KillAllUserProcesses - 10.5 or later.\n",
                     "Killing process firefox-esr (300)\n", "Finished killing user processes.\n"};
    if (!c.line.empty())
      expected.push_back(c.line);
    EXPECT_EQ(log_.lines(), expected) << c.line;
  }
}

TEST_F(RVLogoutTest, NoFinderKillReachesTheSystem) {
  SetReportFilter({3, 1, 15, 1});  // let debug reports through
  LogIn();
  actions_.SetProcesses({{kUser, 300, 1, "firefox-esr"}});

  RVLogout::ForceLogOut();

  // RunTool receives only the tool path and the timeout. No recorded argument anywhere names
  // killall: the Finder kill is only reported, as the last log line.
  for (const auto& call : actions_.calls()) {
    if (call.name == "RunTool") {
      EXPECT_EQ(call.args, (Strings{ToolPath(), "30000"}));
    }
    for (const std::string& arg : call.args)
      EXPECT_EQ(arg.find("killall"), std::string::npos) << call.ToString();
  }
  ASSERT_FALSE(log_.lines().empty());
  EXPECT_EQ(log_.lines().back(),
            "RVLogout::ForceLogOut - No Finder here: \"/usr/bin/killall -KILL Finder\" "
            "skipped.\n");
}

// Matching is by exact name. "RaveloStatusIte", the 15-character form, and the full name are both
// spared, but "RaveloStatusIt" is killed. The match is case-sensitive ("dock"), is not a substring
// match ("xgdm"), and ignores the parent ("dbus-daemon" under systemd). Pids 1, 0, -1 and this
// process are never killed. Root's processes and another uid's processes are never killed either,
// even though the listing returns them.
TEST_F(RVLogoutTest, KillSelectionSparesTheSessionAndNeverTouchesRootInitOrItself) {
  const pid_t self = getpid();
  const struct {
    ProcessInfo process;
    bool killed;
  } cases[] = {
      {{kUser, 2001, 1, "firefox-esr"}, true},
      {{kUser, 2002, 1, "Dock"}, false},
      {{kUser, 2003, 1, "SystemUIServer"}, false},
      {{kUser, 2004, 1, "AppleSpell"}, false},
      {{kUser, 2005, 1, "RaveloStatusIte"}, false},  // as the kernel cuts it
      {{kUser, 2006, 1, "RaveloStatusItem"}, false},
      {{kUser, 2007, 1, "RaveloStatusIt"}, true},
      {{kUser, 2008, 1, "Finder"}, false},
      {{kUser, 2009, 1, "launchd"}, false},
      {{kUser, 2010, 1, "loginwindow"}, false},
      {{kUser, 2011, 1, "systemd"}, false},
      {{kUser, 2012, 1, "(sd-pam)"}, false},
      {{kUser, 2013, 1, "systemd-inhibit"}, true},
      {{kUser, 2014, 1, "lightdm-gtk-gre"}, false},
      {{kUser, 2015, 1, "slick-greeter"}, false},
      {{kUser, 2016, 1, "gdm-x-session"}, false},
      {{kUser, 2017, 1, "gdm-wayland-ses"}, false},
      {{kUser, 2018, 1, "sddm-helper"}, false},
      {{kUser, 2019, 1, "xgdm"}, true},
      {{kUser, 2020, 1, "dock"}, true},
      {{kUser, 2021, 1, ""}, true},
      {{kUser, 2022, 2011, "dbus-daemon"}, true},
      {{kUser, 1, 0, "bash"}, false},                // init of a container
      {{kUser, self, 1, "client_Utilitie"}, false},  // the daemon itself
      {{kUser, 0, 0, "swapper"}, false},
      {{kUser, -1, 0, "bogus"}, false},
      {{0, 2030, 1, "Xorg"}, false},
      {{1001, 2031, 2001, "firefox-esr"}, false},  // another user, the owner's child
  };
  // Replaces the fixture's actions for this test only. TearDown still clears the provider
  // afterwards.
  UnfilteredActions actions;
  platform::SetSystemActionsForTesting(&actions);
  actions.SetConsoleUser(UserSession{"patron", kUser});
  Strings expected_calls{"ConsoleUser()", "ListUserProcesses(1000)"};
  for (const auto& c : cases) {
    actions.all.push_back(c.process);
    if (c.killed)
      expected_calls.push_back("KillProcess(" + std::to_string(c.process.pid) + ", 9)");
  }

  // Returns 0 when the listing succeeded, whatever was spared.
  EXPECT_EQ(RVLogout::KillAllUserProcesses(), 0);

  EXPECT_EQ(actions.CallStrings(), expected_calls);
  for (const auto& c : cases) {
    const std::string line =
        "Killing process " + c.process.name + " (" + std::to_string(c.process.pid) + ")\n";
    const std::vector<std::string> lines = log_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), c.killed ? 1 : 0) << line;
  }
}

// The newline is written as "\n" in the log, so a process name cannot forge a log line of its own.
TEST_F(RVLogoutTest, OutsideProcessNamesAreEscapedInTheLog) {
  LogIn();
  actions_.SetProcesses({{kUser, 300, 1, "evil\nKilling x"}});

  EXPECT_EQ(RVLogout::KillAllUserProcesses(), 0);

  EXPECT_EQ(log_.lines(), (Strings{"RVLogout::KillAllUserProcesses - 10.5 or later.\n",
                                   "Killing process evil\\nKilling x (300)\n",
                                   "Finished killing user processes.\n"}));
}

// Each failure returns 1. A missing user or root stops before any listing. Uid 4242 has no
// scripted processes, so its listing is reported as failed.
TEST_F(RVLogoutTest, KillAllUserProcessesFailures) {
  const struct {
    std::optional<UserSession> user;
    Strings calls;
    std::string error;
  } cases[] = {
      {std::nullopt,
       {"ConsoleUser()"},
       "RVLogout::KillAllUserProcesses - Failed to find user process owner.\n"},
      {UserSession{"root", 0},
       {"ConsoleUser()"},
       "RVLogout::KillAllUserProcesses - The console user is root; nothing killed.\n"},
      {UserSession{"patron", 4242},
       {"ConsoleUser()", "ListUserProcesses(4242)"},
       "RVLogout::KillAllUserProcesses - Failed to get process listing.\n"},
  };
  actions_.SetProcesses({{0, 1, 0, "systemd"}, {kUser, 300, 1, "firefox-esr"}});
  for (const auto& c : cases) {
    actions_.SetConsoleUser(c.user);
    actions_.ClearCalls();
    log_.Clear();
    EXPECT_EQ(RVLogout::KillAllUserProcesses(), 1) << c.error;
    EXPECT_EQ(actions_.CallStrings(), c.calls) << c.error;
    EXPECT_EQ(log_.lines(),
              (Strings{"RVLogout::KillAllUserProcesses - 10.5 or later.\n", c.error}));
  }
}

// As root, NTP is disabled through the system actions each time, and a failed call changes nothing
// further. As non-root, only the stderr line is printed: no call is made and nothing is logged.
TEST_F(RVLogoutTest, DisableNTPActsOnlyAsRoot) {
  host_.is_root = true;
  testing::internal::CaptureStderr();
  RVLogout::DisableNTP();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(actions_.CallStrings(), Strings{"DisableNetworkTime()"});

  // A failure is not examined.
  actions_.SetResult("DisableNetworkTime", false);
  RVLogout::DisableNTP();
  EXPECT_EQ(actions_.CallStrings(), (Strings{"DisableNetworkTime()", "DisableNetworkTime()"}));

  host_.is_root = false;
  actions_.ClearCalls();
  testing::internal::CaptureStderr();
  RVLogout::DisableNTP();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Would disable NTP!\n");
  EXPECT_TRUE(actions_.CallStrings().empty());
  EXPECT_TRUE(log_.lines().empty());
}

// The selection compares kernel command names; the real process table must
// give this process under its uid with the name the kernel keeps.
TEST(RVLogoutProcessTableTest, TheRealTableNamesThisProcessAsTheKernelDoes) {
  // Linux keeps at most 15 characters of a command name, so the invocation name is cut to the same
  // length.
  const std::string expected = std::string(program_invocation_short_name).substr(0, 15);
  bool found = false;
  for (const ProcessInfo& process : platform::ListProcesses("/proc", getuid())) {
    if (process.pid == getpid()) {
      found = true;
      EXPECT_EQ(process.uid, getuid());
      EXPECT_EQ(process.name, expected);
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
