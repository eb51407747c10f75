// The tests' program runner (tests/support/program.h): both outputs are
// drained while the test does something else, waits are bounded, and a
// program that overstays its limit is killed.

#include "tests/support/program.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using ravelo_test::MonotonicMs;
using ravelo_test::ProgramProcess;
using ravelo_test::ProgramResult;
using ravelo_test::RunProgram;

// Waits up to twenty seconds of real time for |done| (a loaded machine under
// ThreadSanitizer is slow; a passing wait ends as soon as |done|).
template <typename Done>
bool WaitUntil(Done done) {
  const int64_t deadline = MonotonicMs() + 20000;
  while (!done()) {
    if (MonotonicMs() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A program that writes far more than a pipe holds to standard error must
// not block while the test reads nothing (a status call, a socket).
TEST(TestProgramTest, AChattyProgramIsDrainedWhileTheTestDoesSomethingElse) {
  ProgramProcess chatty;
  ASSERT_TRUE(chatty.Start("/bin/sh", {"-c", "head -c 300000 /dev/zero >&2; echo done; sleep 30"}));
  // Nothing is read here: only the drain can let the program go on. Its
  // "done" may be read before the last of standard error, which the pipe
  // still holds: the drain has finished when both are in.
  EXPECT_TRUE(WaitUntil([&] { return chatty.Out() == "done\n" && chatty.Err().size() == 300000u; }))
      << "out " << chatty.Out().size() << " bytes, err " << chatty.Err().size() << " bytes";
  chatty.Terminate();
  EXPECT_EQ(chatty.Finish(), 128 + SIGTERM);
}

TEST(TestProgramTest, LinesAreTakenInOrderAndWaitsAreBounded) {
  ProgramProcess program;
  ASSERT_TRUE(program.Start("/bin/sh", {"-c", "echo one; echo two; echo three; sleep 30"}));
  std::string line;
  ASSERT_TRUE(program.ReadLine(&line));
  EXPECT_EQ(line, "one");
  EXPECT_TRUE(program.WaitForLine("three", 5000));
  EXPECT_EQ(program.Out(), "two\nthree\n") << "WaitForLine keeps the lines it passed";
  const int64_t start = MonotonicMs();
  EXPECT_FALSE(program.WaitForLine("four", 200));
  EXPECT_EQ(program.WaitForExit(100), -1) << "still running";
  EXPECT_LT(MonotonicMs() - start, 5000);
}

TEST(TestProgramTest, RunProgramGivesBothOutputsTheStatusAndTheEnvironment) {
  const ProgramResult result =
      RunProgram({"/bin/sh", "-c", "echo \"$RAVELO_TEST_WORD\"; echo oops >&2; exit 3"},
                 {{"RAVELO_TEST_WORD", "hello"}});
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.term_signal, 0);
  EXPECT_EQ(result.out, "hello\n");
  EXPECT_EQ(result.err, "oops\n");
}

TEST(TestProgramTest, AProgramOverItsLimitIsKilled) {
  const int64_t start = MonotonicMs();
  const ProgramResult result = RunProgram({"/bin/sleep", "30"}, {}, 200);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exit_status, -1);
  EXPECT_EQ(result.term_signal, SIGKILL);
  EXPECT_LT(MonotonicMs() - start, 10000);
}

TEST(TestProgramTest, AProgramThatCannotStartSaysSo) {
  EXPECT_FALSE(RunProgram({"/nonexistent/program"}).started);
  ProgramProcess missing;
  EXPECT_FALSE(missing.Start("/nonexistent/program", {}));
  EXPECT_FALSE(missing.running());
}

}  // namespace
