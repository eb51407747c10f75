// The temporary root every test binary runs under, as the test main makes it.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/path_root.h"
#include "tests/support/test_root.h"

namespace {

// Each case starts in an empty root of its own, below the process's root,
// which RAVELO_ROOT names for the programs the case starts; what it leaves
// there is gone for the next case.
TEST(TestRootTest, EachCaseStartsInAnEmptyRootOfItsOwn) {
  const std::string& root = ravelo_test::TestRoot();
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  EXPECT_TRUE(std::filesystem::is_empty(root)) << root;
  EXPECT_STREQ(getenv("RAVELO_ROOT"), root.c_str());
  ravelo_test::WriteFileUnderRoot("/Library/Caches/left-behind", "x");
}

TEST(TestRootTest, IsAShortTemporaryFolderThatThePathsResolveUnder) {
  const std::string& root = ravelo_test::TestRoot();
  EXPECT_EQ(0u, root.rfind("/tmp/rv.", 0)) << root;
  EXPECT_EQ(root, platform::Root());
  EXPECT_EQ(root + "/var/cache/ravelo", platform::ResolvePath("/Library/Caches"));
}

// A death test's child runs this binary again and dies before the end of
// main, so a root of its own would stay behind in the temporary folder: it
// must work under its parent's root instead.
TEST(TestRootDeathTest, ChildOfADeathTestSharesItsParentsRoot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this body again: only the parent's value is kept.
  setenv("RAVELO_TEST_PARENT_ROOT", ravelo_test::TestRoot().c_str(), /*overwrite=*/0);
  EXPECT_EXIT(
      {
        const char* parent = getenv("RAVELO_TEST_PARENT_ROOT");
        _exit(parent != nullptr && ravelo_test::TestRoot() == parent ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The next case (or the next repeat) starts without it.
  unsetenv("RAVELO_TEST_PARENT_ROOT");
}

}  // namespace
