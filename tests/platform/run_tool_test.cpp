/*
 * Runs real programs at fixed system paths through RunToolProcess and checks the ToolResult it
 * returns: start error, exit status, kill signal, time-out flag and collected standard output.
 * Each case isolates one rule of how the child runs. Arguments pass without a shell, the child
 * gets no input, its standard error is not collected, and none of the test's descriptors leak to
 * it. Its output is capped, and the limit stops the child and what it started.
 */
#include "platform/run_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using platform::RunToolProcess;
using platform::ToolResult;

// A limit in milliseconds far above what these short programs need, so only the cases with their
// own small limits can time out.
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
  EXPECT_EQ(result.output, "a b|$(id)|; rm -rf x|*|'\"||");
}

TEST(RunToolTest, TheProgramGetsNoInputAndItsErrorsAreNotCollected) {
  // cat ends at once with nothing printed, so its input was at end from the start.
  ToolResult cat = RunToolProcess("/bin/cat", {}, kGenerousLimitMs);
  EXPECT_TRUE(cat.Succeeded());
  EXPECT_EQ(cat.output, "");
  ToolResult noisy = RunToolProcess("/bin/sh", {"-c", "echo out; echo err >&2"}, kGenerousLimitMs);
  EXPECT_EQ(noisy.output, "out\n");
}

TEST(RunToolTest, InheritsNoDescriptorOfOurs) {
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  // A high fixed number, easy to look for in the child's descriptor list.
  ASSERT_EQ(dup2(leaked, 57), 57);
  ToolResult result = RunToolProcess("/bin/ls", {"/proc/self/fd"}, kGenerousLimitMs);
  close(57);
  close(leaked);
  ASSERT_TRUE(result.Succeeded());
  EXPECT_EQ(result.output.find("57"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("2"), std::string::npos) << result.output;
}

TEST(RunToolTest, KeepsOnlyTheFirstPartOfALongOutputButLetsTheProgramFinish) {
  // Three times the cap of output; head still exits 0, so the pipe went on being drained after the
  // cap was reached.
  ToolResult result = RunToolProcess(
      "/usr/bin/head", {"-c", std::to_string(3 * platform::kMaxToolOutput), "/dev/zero"},
      kGenerousLimitMs);
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.output.size(), platform::kMaxToolOutput);
}

TEST(RunToolTest, KillsAProgramThatOutlivesItsLimit) {
  auto start = std::chrono::steady_clock::now();
  // A 100 ms limit against a 5 s sleep.
  ToolResult result = RunToolProcess("/bin/sleep", {"5"}, 100);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
  // A killed program reports -1 as its exit status.
  EXPECT_EQ(result.exit_status, -1);
  EXPECT_FALSE(result.Succeeded());
  EXPECT_LT(took, std::chrono::seconds(4));  // the sleep did not run its course
}

// A pid counts as gone when /proc has no stat for it, or when the state field after the last ')'
// is Z. rfind is used because the command name inside the parentheses may itself contain ')'.
bool IsGone(pid_t pid) {
  // Killed processes that are not our children linger as zombies until their
  // new parent collects them.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && line.compare(paren + 1, 3, " Z ") == 0;
}

TEST(RunToolTest, TheLimitStopsWhatTheProgramStartedToo) {
  ToolResult result = RunToolProcess("/bin/sh", {"-c", "/bin/sleep 5 & echo $!; wait"}, 200);
  ASSERT_TRUE(result.timed_out);
  // The shell printed its background child's pid before the limit struck.
  pid_t grandchild = static_cast<pid_t>(std::stol(result.output));
  ASSERT_GT(grandchild, 1);
  bool gone = false;
  // Polls up to 100 times at 5 ms, about half a second, for the kill to reach the grandchild.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = IsGone(grandchild);
    if (!gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone);
}

TEST(RunToolTest, ReturnsWhenTheProgramEndsEvenIfWhatItLeftHoldsTheOutputOpen) {
  ToolResult result =
      RunToolProcess("/bin/sh", {"-c", "/bin/sleep 0.3 & echo started"}, kGenerousLimitMs);
  EXPECT_TRUE(result.Succeeded());
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.output, "started\n");
}

TEST(RunToolTest, AProgramThatCannotStartSaysWhy) {
  // A missing program never starts, and spawn_error carries the errno of the failure.
  ToolResult missing = RunToolProcess("/nonexistent/tool", {}, kGenerousLimitMs);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.spawn_error, ENOENT);
  EXPECT_FALSE(missing.Succeeded());
  // No search along PATH: a bare name is not found there.
  ToolResult bare = RunToolProcess("echo-not-here", {}, kGenerousLimitMs);
  EXPECT_FALSE(bare.started);
}

}  // namespace
