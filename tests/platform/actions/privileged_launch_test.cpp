/*
 * Tests the privileged launcher and CheckToolFile using shell scripts written under the test root
 * in place of the real tool and elevator. Each script writes its arguments to a file, so a test
 * reads that file to see exactly what was passed on. A FakeHostInfo installed in SetUp decides
 * whether the process counts as root, which chooses between running the tool directly and going
 * through the elevator. The fixture empties the scratch folder before each case, so no file left
 * by one case can satisfy the next. The last test checks the recording launcher, which keeps every
 * run and answers from a script of results.
 */
#include "platform/actions/privileged_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/host/host_info.h"
#include "platform/testing/fake_host_info.h"
#include "platform/testing/recording_privileged_launcher.h"
#include "tests/support/test_root.h"

namespace {

using platform::CheckToolFile;
using platform::LaunchError;
using platform::LaunchResult;
using platform::PrivilegedLaunchOptions;
using ravelo_test::ReadFileUnderRoot;
using ravelo_test::WriteFileUnderRoot;

// These paths are under the root, so each is passed through ResolvePath or the
// WriteFileUnderRoot/ReadFileUnderRoot helpers before it is used on disk.
constexpr char kToolPath[] = "/opt/ravelo-test/RaveloEnabler";
constexpr char kToolArgsFile[] = "/opt/ravelo-test/tool-args";
constexpr char kElevatorPath[] = "/opt/ravelo-test/elevator";
constexpr char kElevatorArgsFile[] = "/opt/ravelo-test/elevator-args";

// A stand-in tool: writes each argument on a line of its own and exits with
// |status|.
std::string ArgsWritingScript(const char* args_file, int status) {
  // printf '%s\n' "$@" puts each argument on its own line as given, so spaces and shell characters
  // in an argument show up unchanged in the file.
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + platform::ResolvePath(args_file) + "'\nexit " +
         std::to_string(status) + "\n";
}

class PrivilegedLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is the process's: a run whole starts each case afresh.
    std::filesystem::remove_all(platform::ResolvePath("/opt/ravelo-test"));
    // Installed before each case and removed in TearDown, so host_.is_root controls every launcher
    // a case creates.
    platform::SetHostInfoForTesting(&host_);
  }
  void TearDown() override { platform::SetHostInfoForTesting(nullptr); }

  // Returns the resolved path of the tool, which the elevator is expected to receive.
  std::string InstallTool(int status, int mode = 0755) {
    return WriteFileUnderRoot(kToolPath, ArgsWritingScript(kToolArgsFile, status), mode);
  }

  // An elevator that starts nothing but records what it was given, then
  // exits with |status| (as pkexec does when it refuses).
  PrivilegedLaunchOptions ElevatedBy(int status) {
    WriteFileUnderRoot(kElevatorPath, ArgsWritingScript(kElevatorArgsFile, status), 0755);
    PrivilegedLaunchOptions options;
    options.tool_path = kToolPath;
    // The elevator command is the resolved script followed by one fixed argument, so the test can
    // check that the tool path and its arguments come after the elevator's own.
    options.elevator = {platform::ResolvePath(kElevatorPath), "--first"};
    // Marked as keeping the environment; otherwise the launcher refuses it under a test root.
    options.elevator_clears_environment = false;
    return options;
  }

  // Gives only the tool path, so the launcher's default elevator is used whenever the process is
  // not root.
  PrivilegedLaunchOptions DirectOptions() {
    PrivilegedLaunchOptions options;
    options.tool_path = kToolPath;
    return options;
  }

  platform::FakeHostInfo host_;
};

TEST_F(PrivilegedLaunchTest, AsRootTheToolRunsDirectlyWithItsArgumentsUntouched) {
  host_.is_root = true;
  InstallTool(0);
  auto launcher = platform::CreatePrivilegedLauncher(DirectOptions());
  // The second argument is full of shell characters; the file shows each one arrived literally, so
  // no shell came between the launcher and the tool.
  LaunchResult result = launcher->Run({"Server Address", "a b; $(id) `x` *"});
  EXPECT_TRUE(result.Succeeded()) << result.message;
  EXPECT_EQ(ReadFileUnderRoot(kToolArgsFile), "Server Address\na b; $(id) `x` *\n");
}

TEST_F(PrivilegedLaunchTest, TheToolsExitStatusIsReported) {
  host_.is_root = true;
  InstallTool(5);
  LaunchResult result = platform::CreatePrivilegedLauncher(DirectOptions())->Run({"enable"});
  EXPECT_TRUE(result.Ran());
  EXPECT_FALSE(result.Succeeded());
  EXPECT_EQ(result.exit_status, 5);
  // Ran with a failing status: the tool started and its own exit status 5 is reported as it is.
  EXPECT_EQ(result.StatusCode(), 5);
}

TEST_F(PrivilegedLaunchTest, NotRootTheElevatorGetsTheToolsPathAndArguments) {
  host_.is_root = false;
  const std::string tool = InstallTool(0);
  LaunchResult result = platform::CreatePrivilegedLauncher(ElevatedBy(0))->Run({"disable"});
  EXPECT_TRUE(result.Succeeded()) << result.message;
  // Expected order: the elevator's own argument, then the tool's resolved path, then the tool's
  // arguments.
  EXPECT_EQ(ReadFileUnderRoot(kElevatorArgsFile), "--first\n" + tool + "\ndisable\n");
}

TEST_F(PrivilegedLaunchTest, TheElevatorsRefusalsMeanTheToolNeverRan) {
  host_.is_root = false;
  InstallTool(0);
  struct Case {
    int status;
    LaunchError error;
  };
  for (const Case& c :
       {Case{126, LaunchError::kDismissed}, Case{127, LaunchError::kNotAuthorised}}) {
    SCOPED_TRACE(c.status);
    LaunchResult result = platform::CreatePrivilegedLauncher(ElevatedBy(c.status))->Run({"enable"});
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(result.Ran());
    EXPECT_EQ(result.StatusCode(), c.status);
    EXPECT_FALSE(result.message.empty());
  }
  // A root process's tool may exit 126 itself: that is the tool's status.
  host_.is_root = true;
  // As root there is no elevator, so the same 126 belongs to the tool and counts as a run.
  InstallTool(126);
  LaunchResult direct = platform::CreatePrivilegedLauncher(DirectOptions())->Run({"enable"});
  EXPECT_TRUE(direct.Ran());
  EXPECT_EQ(direct.exit_status, 126);
}

TEST_F(PrivilegedLaunchTest, AnElevatorThatClearsTheEnvironmentIsRefusedUnderATestRoot) {
  // pkexec would start the tool with RAVELO_ROOT gone: on the real system.
  host_.is_root = false;
  InstallTool(0);
  PrivilegedLaunchOptions options = ElevatedBy(0);
  options.elevator_clears_environment = true;
  LaunchResult result = platform::CreatePrivilegedLauncher(options)->Run({"enable"});
  EXPECT_EQ(result.error, LaunchError::kElevationRefused);
  // SetUp removed the args file, so an empty read shows the elevator was never started.
  EXPECT_EQ(ReadFileUnderRoot(kElevatorArgsFile), "");
  // So is the default, pkexec itself.
  result = platform::CreatePrivilegedLauncher(DirectOptions())->Run({"enable"});
  EXPECT_EQ(result.error, LaunchError::kElevationRefused);
}

TEST_F(PrivilegedLaunchTest, TheToolIsCheckedBeforeEveryRun) {
  host_.is_root = true;
  const std::string tool = InstallTool(0);
  auto launcher = platform::CreatePrivilegedLauncher(DirectOptions());
  ASSERT_TRUE(launcher->Run({"enable"}).Succeeded());
  // Make the tool writable by everyone after one good run, and delete the args file so a second
  // run would leave a trace if the tool started.
  ASSERT_EQ(chmod(tool.c_str(), 0777), 0);
  unlink(platform::ResolvePath(kToolArgsFile).c_str());
  LaunchResult result = launcher->Run({"enable"});
  EXPECT_EQ(result.error, LaunchError::kToolRefused);
  EXPECT_NE(result.message.find("changed by others"), std::string::npos) << result.message;
  // The tool is checked again on the second run and refused before it starts, so the deleted args
  // file stays empty.
  EXPECT_EQ(ReadFileUnderRoot(kToolArgsFile), "");
}

TEST_F(PrivilegedLaunchTest, AToolThatIsNotInstalledIsReportedMissing) {
  // SetUp removed the folder, so the tool is missing; both the direct path and the elevated path
  // report that before any start.
  for (bool root : {true, false}) {
    SCOPED_TRACE(root ? "root" : "not root");
    host_.is_root = root;
    LaunchResult result = platform::CreatePrivilegedLauncher(DirectOptions())->Run({"enable"});
    EXPECT_EQ(result.error, LaunchError::kToolMissing);
    EXPECT_FALSE(result.Ran());
    EXPECT_NE(result.message.find("Cannot find the tool"), std::string::npos) << result.message;
  }
}

TEST_F(PrivilegedLaunchTest, CheckToolFileRefusesWhatOthersCouldChange) {
  struct Case {
    const char* name;
    int mode;
    const char* reason;  // empty: accepted
  };
  const Case cases[] = {
      {"owner only", 0700, ""},
      {"usual", 0755, ""},
      {"group writable", 0775, "changed by others"},
      {"world writable", 0757, "changed by others"},
      {"not executable", 0644, "not executable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFileUnderRoot(kToolPath, "#!/bin/sh\n", c.mode);
    // Sets the mode again after writing, so the case's exact bits apply whatever mode the file had
    // before.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::string refused = CheckToolFile(path);
    if (*c.reason == '\0') {
      EXPECT_EQ(refused, "");
    } else {
      EXPECT_NE(refused.find(c.reason), std::string::npos) << refused;
    }
  }
}

TEST_F(PrivilegedLaunchTest, CheckToolFileRefusesLinksFoldersMissingFilesAndStrangers) {
  const std::string target = WriteFileUnderRoot("/opt/ravelo-test/real", "#!/bin/sh\n", 0755);
  const std::string link = platform::ResolvePath("/opt/ravelo-test/link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_NE(CheckToolFile(link).find("not a plain file"), std::string::npos);
  EXPECT_NE(CheckToolFile(platform::ResolvePath("/opt/ravelo-test")).find("not a plain file"),
            std::string::npos);
  EXPECT_NE(CheckToolFile(platform::ResolvePath("/opt/ravelo-test/none")).find("Cannot find"),
            std::string::npos);
  // Only root can give a file to another owner; 65534 is neither root nor this process's user.
  if (geteuid() == 0) {
    // Neither root nor this process's user.
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    EXPECT_NE(CheckToolFile(target).find("not owned by root"), std::string::npos);
  }
}

TEST_F(PrivilegedLaunchTest, AToolThatCannotStartOrOverrunsItsLimitIsReported) {
  host_.is_root = true;
  // The script's interpreter does not exist, so exec fails and the launcher reports that it could
  // not start.
  WriteFileUnderRoot(kToolPath, "#!/nonexistent/interpreter\n", 0755);
  LaunchResult result = platform::CreatePrivilegedLauncher(DirectOptions())->Run({"enable"});
  EXPECT_EQ(result.error, LaunchError::kNotStarted);

  WriteFileUnderRoot(kToolPath, "#!/bin/sh\nexec sleep 30\n", 0755);
  PrivilegedLaunchOptions options = DirectOptions();
  // A 100 ms limit against a 30 s sleep, so the launcher must stop the tool and report the
  // timeout.
  options.time_limit_ms = 100;
  result = platform::CreatePrivilegedLauncher(options)->Run({"enable"});
  EXPECT_EQ(result.error, LaunchError::kTimedOut);
}

TEST(RecordingPrivilegedLauncherTest, RecordsRunsAndAnswersInTurn) {
  platform::RecordingPrivilegedLauncher launcher;
  std::vector<std::string> seen;
  launcher.on_run = [&](const std::vector<std::string>& args) { seen = args; };
  // Only one answer is scripted: the first run gets it, and the second run, with the script used
  // up, succeeds.
  launcher.Script({{LaunchError::kDismissed, 126, "dismissed"}});
  EXPECT_EQ(launcher.Run({"enable"}).error, LaunchError::kDismissed);
  EXPECT_TRUE(launcher.Run({"Server Port", "2351"}).Succeeded());
  // on_run receives the arguments of each run, so after two runs it holds the second run's
  // arguments.
  EXPECT_EQ(seen, (std::vector<std::string>{"Server Port", "2351"}));
  EXPECT_EQ(launcher.runs,
            (std::vector<std::vector<std::string>>{{"enable"}, {"Server Port", "2351"}}));
}

}  // namespace
