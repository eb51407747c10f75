/*
 * Decides where a test case's body runs: here when the binary runs only that case or the
 * environment names it as this process's own case, otherwise in a child of this same binary
 * filtered to it, whose failure becomes this case's.
 */
#include "tests/support/own_process.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/program.h"

namespace ravelo_test {
namespace {

constexpr char kOwnCase[] = "RAVELO_TEST_OWN_CASE";

}  // namespace

bool InOwnProcess() {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (unit.test_to_run_count() == 1)
    return true;
  const ::testing::TestInfo& info = *unit.current_test_info();
  const std::string name = std::string(info.test_suite_name()) + "." + info.name();
  const char* own = getenv(kOwnCase);
  if (own != nullptr && name == own)
    return true;
  // The child makes its own root, as any test binary does.
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error);
  const ProgramResult result =
      RunProgram({self, "--gtest_filter=" + name}, {{kOwnCase, name}}, 120000);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_status, 0) << name << " in a process of its own:\n"
                                   << result.out << result.err;
  return false;
}

}  // namespace ravelo_test
