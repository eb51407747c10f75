/*
 * Checks how system paths map under the process's root. Tests run under a temporary root, and
 * ResolvePath prefixes that root whatever leading slashes a path has. ResolvePathUnder uses a root
 * the caller gives without changing the process's root, and an empty root leaves paths as plain
 * system paths.
 */
#include "platform/path_root.h"

#include <gtest/gtest.h>

#include "tests/support/test_root.h"

namespace {

TEST(PathRootTest, TestsRunUnderATemporaryRoot) {
  EXPECT_FALSE(platform::RootIsSystemRoot());
  EXPECT_EQ(platform::Root(), ravelo_test::TestRoot());
  // rfind from position 0 is a prefix test: it returns 0 only when Root() begins with the
  // temporary prefix.
  EXPECT_EQ(platform::Root().rfind("/tmp/rv.", 0), 0u);
}

TEST(PathRootTest, ResolvesSystemPathsUnderTheRoot) {
  const std::string root = platform::Root();
  struct Case {
    const char* system_path;
    std::string expected;
  } cases[] = {
      {"/Library/Caches", root + "/Library/Caches"},
      {"Library/Caches", root + "/Library/Caches"},
      {"//var/run/x", root + "/var/run/x"},
      {"/", root},
      {"", root},
  };
  // Leading slashes collapse to one, so "Library/Caches" and "/Library/Caches" resolve alike, and
  // an empty or lone-slash path gives the root itself.
  for (const Case& c : cases)
    EXPECT_EQ(platform::ResolvePath(c.system_path), c.expected) << c.system_path;
}

TEST(PathRootTest, AnExplicitRootIsUsedAsGivenAndTheProcesssRootIsLeftAlone) {
  const std::string process_root = platform::Root();
  struct Case {
    const char* root;
    const char* system_path;
    const char* expected;
  } cases[] = {
      {"/srv/r", "/etc/ravelo/x", "/srv/r/etc/ravelo/x"},
      {"/srv/r//", "var/run/p", "/srv/r/var/run/p"},
      {"/", "/etc/ravelo/x", "/etc/ravelo/x"},
      {"", "/etc/ravelo/x", "/etc/ravelo/x"},
      {"/srv/r", "", "/srv/r"},
  };
  // A root of "/" or "" maps a path to itself, and trailing slashes on the root are dropped, so
  // "/srv/r//" with "var/run/p" gives "/srv/r/var/run/p".
  for (const Case& c : cases)
    EXPECT_EQ(platform::ResolvePathUnder(c.root, c.system_path), c.expected) << c.root;
  EXPECT_EQ(platform::Root(), process_root);
}

TEST(PathRootTest, SystemRootLeavesPathsAlone) {
  const std::string saved = platform::Root();
  platform::SetRootForTesting("");
  EXPECT_TRUE(platform::RootIsSystemRoot());
  EXPECT_EQ(platform::ResolvePath("/Library/Caches"), "/Library/Caches");
  EXPECT_EQ(platform::ResolvePath("Library/Caches"), "/Library/Caches");
  // Restores the saved root with extra trailing slashes, which the next check shows are trimmed
  // back to the saved value.
  platform::SetRootForTesting(saved + "///");
  EXPECT_EQ(platform::Root(), saved);
}

}  // namespace
