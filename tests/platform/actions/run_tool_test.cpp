/*
 * Tests RunToolProcess, which starts a program without a shell, collects its standard output, and
 * waits for it under a time limit. The result records whether it started, why a start failed, its
 * exit status or signal, and whether the limit ran out. Other cases cover descriptor and input
 * isolation, a cap on kept output, killing what the program started, replacing the environment,
 * and running as another user with that user's groups from IdentityOfUser.
 */
#include "platform/actions/run_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using platform::RunToolProcess;
using platform::ToolResult;

// Long enough that only the limit tests come near their limit.
constexpr int64_t kGenerousLimitMs = 10000;

TEST(RunToolTest, CollectsOutputAndExitStatus) {
  ToolResult echo = RunToolProcess("/bin/echo", {"hello", "world"}, kGenerousLimitMs);
  EXPECT_TRUE(echo.started);
  EXPECT_TRUE(echo.Succeeded());
  EXPECT_EQ(echo.exit_status, 0);
  EXPECT_EQ(echo.term_signal, 0);
  EXPECT_FALSE(echo.timed_out);
  EXPECT_EQ(echo.output, "hello world\n");

  ToolResult failing = RunToolProcess("/bin/sh", {"-c", "echo partial; exit 3"}, kGenerousLimitMs);
  EXPECT_EQ(failing.exit_status, 3);
  EXPECT_FALSE(failing.Succeeded());
  EXPECT_EQ(failing.output, "partial\n");
}

TEST(RunToolTest, ArgumentsReachTheProgramUntouchedByAnyShell) {
  ToolResult result = RunToolProcess(
      "/usr/bin/printf", {"%s|", "a b", "$(id)", "; rm -rf x", "*", "'\"", ""}, kGenerousLimitMs);
  // The final empty argument prints as an empty field, and no shell expands anything along the
  // way.
  EXPECT_EQ(result.output, "a b|$(id)|; rm -rf x|*|'\"||");
}

TEST(RunToolTest, TheProgramGetsNoInputAndItsErrorsAreNotCollected) {
  // cat ends at once with no output, so its standard input must already be at end of file.
  ToolResult cat = RunToolProcess("/bin/cat", {}, kGenerousLimitMs);
  EXPECT_TRUE(cat.Succeeded());
  EXPECT_EQ(cat.output, "");
  ToolResult noisy = RunToolProcess("/bin/sh", {"-c", "echo out; echo err >&2"}, kGenerousLimitMs);
  EXPECT_EQ(noisy.output, "out\n");
}

TEST(RunToolTest, InheritsNoDescriptorOfOurs) {
  // Duplicated to 57 so that descriptor number is easy to spot in the child's fd list, which
  // should still show 0 to 2.
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(dup2(leaked, 57), 57);
  ToolResult result = RunToolProcess("/bin/ls", {"/proc/self/fd"}, kGenerousLimitMs);
  close(57);
  close(leaked);
  ASSERT_TRUE(result.Succeeded());
  EXPECT_EQ(result.output.find("57"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("2"), std::string::npos) << result.output;
}

TEST(RunToolTest, KeepsOnlyTheFirstPartOfALongOutputButLetsTheProgramFinish) {
  ToolResult result = RunToolProcess(
      "/usr/bin/head", {"-c", std::to_string(3 * platform::kMaxToolOutput), "/dev/zero"},
      kGenerousLimitMs);
  EXPECT_TRUE(result.Succeeded());
  // Three times the cap is written, yet the run succeeds and exactly the cap is kept, so output
  // past the cap is read and dropped rather than left to block the writer.
  EXPECT_EQ(result.output.size(), platform::kMaxToolOutput);
}

TEST(RunToolTest, KillsAProgramThatOutlivesItsLimit) {
  auto start = std::chrono::steady_clock::now();
  ToolResult result = RunToolProcess("/bin/sleep", {"5"}, 100);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
  // A killed program has no exit status, so -1 is reported alongside the signal.
  EXPECT_EQ(result.exit_status, -1);
  EXPECT_FALSE(result.Succeeded());
  EXPECT_LT(took, std::chrono::seconds(4));  // the sleep did not run its course
}

bool IsGone(pid_t pid) {
  // Killed processes that are not our children linger as zombies until their
  // new parent collects them.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  // The state field follows the last ')', searched from the right because the process name inside
  // the parentheses may itself contain ')'.
  size_t paren = line.rfind(')');
  return paren != std::string::npos && line.compare(paren + 1, 3, " Z ") == 0;
}

TEST(RunToolTest, TheLimitStopsWhatTheProgramStartedToo) {
  // The shell prints the id of its background sleep and then waits, so the limit ends the run
  // while both are alive.
  ToolResult result = RunToolProcess("/bin/sh", {"-c", "/bin/sleep 5 & echo $!; wait"}, 200);
  ASSERT_TRUE(result.timed_out);
  pid_t grandchild = static_cast<pid_t>(std::stol(result.output));
  ASSERT_GT(grandchild, 1);
  bool gone = false;
  // Polls up to 100 times at 5 ms, about half a second, since the process may take a moment to
  // die.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = IsGone(grandchild);
    if (!gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone);
}

TEST(RunToolTest, ReturnsWhenTheProgramEndsEvenIfWhatItLeftHoldsTheOutputOpen) {
  // The background sleep keeps the output pipe open for 0.3 s after the shell exits; the run
  // should still succeed with the shell's output.
  ToolResult result =
      RunToolProcess("/bin/sh", {"-c", "/bin/sleep 0.3 & echo started"}, kGenerousLimitMs);
  EXPECT_TRUE(result.Succeeded());
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.output, "started\n");
}

TEST(RunToolTest, AProgramThatCannotStartSaysWhy) {
  ToolResult missing = RunToolProcess("/nonexistent/tool", {}, kGenerousLimitMs);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.spawn_error, ENOENT);
  EXPECT_FALSE(missing.Succeeded());
  // No search along PATH: a bare name is not found there.
  ToolResult bare = RunToolProcess("echo-not-here", {}, kGenerousLimitMs);
  EXPECT_FALSE(bare.started);
}

TEST(RunToolTest, TheEnvironmentCanBeReplacedWhole) {
  setenv("RAVELO_RUN_TOOL_SECRET", "not for the tool", 1);
  platform::ToolOptions options;
  options.time_limit_ms = kGenerousLimitMs;
  // Only these two strings reach the program; the variable set just above must not.
  options.environment = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};
  ToolResult result = RunToolProcess("/usr/bin/env", {}, options);
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.output, "ONLY=this\nPATH=/usr/bin:/bin\n");
  unsetenv("RAVELO_RUN_TOOL_SECRET");
}

TEST(RunToolTest, TheIdentityOfAUserComesFromTheUserDatabase) {
  std::optional<platform::ToolIdentity> root = platform::IdentityOfUser(0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->gid, 0u);
  // Root's group list must include its primary group 0.
  EXPECT_NE(std::find(root->groups.begin(), root->groups.end(), 0u), root->groups.end());
  // A uid nobody has (the largest but one: -1 means "unchanged" to the kernel).
  EXPECT_FALSE(platform::IdentityOfUser(static_cast<uid_t>(-2)));
}

// Runs `id` as |identity| and returns what it printed: uid, gid, groups.
std::string IdAs(const platform::ToolIdentity& identity, ToolResult* result) {
  platform::ToolOptions options;
  options.time_limit_ms = kGenerousLimitMs;
  options.run_as = identity;
  *result = RunToolProcess("/bin/sh", {"-c", "id -u; id -g; id -G"}, options);
  return result->output;
}

TEST(RunToolTest, RunsAProgramAsAnotherUserWithThatUsersGroups) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root may switch to another user";
  platform::ToolIdentity nobody{65534, 65534, {65534, 4242}};
  ToolResult result;
  // The group list is exactly the identity's, including 4242, which no user database has to know.
  EXPECT_EQ(IdAs(nobody, &result), "65534\n65534\n65534 4242\n");
  EXPECT_TRUE(result.Succeeded());

  // The switch drops root's own supplementary groups too.
  platform::ToolIdentity no_groups{65534, 65534, {}};
  EXPECT_EQ(IdAs(no_groups, &result), "65534\n65534\n65534\n");
}

TEST(RunToolTest, AProgramThatCannotStartAsAnotherUserSaysWhy) {
  platform::ToolOptions options;
  options.time_limit_ms = kGenerousLimitMs;
  // Switching to the process's own identity needs no privilege, so the start error comes only from
  // the missing program.
  options.run_as = platform::ToolIdentity{geteuid(), getegid(), {getegid()}};
  ToolResult missing = RunToolProcess("/nonexistent/tool", {}, options);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.spawn_error, ENOENT);

  if (geteuid() == 0)
    return;
  // Without root the switch to another user is refused before the exec.
  options.run_as = platform::ToolIdentity{0, 0, {0}};
  ToolResult refused = RunToolProcess("/bin/true", {}, options);
  EXPECT_FALSE(refused.started);
  // Without root, changing to uid 0 is refused, and that errno is reported as the start failure.
  EXPECT_EQ(refused.spawn_error, EPERM);
}

TEST(RunToolTest, AProgramRunAsAUserIsStillLimitedAndCollected) {
  platform::ToolOptions options;
  options.time_limit_ms = 100;
  options.run_as = platform::ToolIdentity{geteuid(), getegid(), {getegid()}};
  ToolResult result = RunToolProcess("/bin/sleep", {"5"}, options);
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);

  int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(dup2(leaked, 57), 57);
  options.time_limit_ms = kGenerousLimitMs;
  result = RunToolProcess("/bin/ls", {"/proc/self/fd"}, options);
  close(57);
  close(leaked);
  ASSERT_TRUE(result.Succeeded());
  // Exactly descriptors 0 to 3 are listed, so descriptor 57 was closed on this path as well.
  EXPECT_EQ(result.output, "0\n1\n2\n3\n");  // 3: ls's own view of the folder
}

}  // namespace
