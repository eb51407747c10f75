/*
 * Tests the path root that relocates the program's files. MapSystemPath rewrites a fixed set of
 * the system's locations to Linux folders, matching whole leading path components. ResolvePath
 * puts the mapped path under the process root, and ResolvePathUnder does the same under a root
 * given with each call. Test processes run under a temporary root below /tmp, so RootIsSystemRoot
 * is false. SetRootForTesting changes the root, and an empty root means the system root. Tests
 * that change the root save it and restore it, so the rest of the binary keeps its temporary root.
 */
#include "platform/base/path_root.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/test_root.h"

namespace {

TEST(PathRootTest, TestsRunUnderATemporaryRoot) {
  EXPECT_FALSE(platform::RootIsSystemRoot());
  // TestRoot is the support code's own record of the root, so the two must agree.
  EXPECT_EQ(platform::Root(), ravelo_test::TestRoot());
  // rfind from position 0 only checks for a prefix: it returns 0 exactly when the root starts with
  // "/tmp/rv.".
  EXPECT_EQ(platform::Root().rfind("/tmp/rv.", 0), 0u);
}

// The folder map: each of the system's locations and its Linux folder, and
// the paths that must not move.
TEST(PathRootTest, MapsTheSystemsLocationsToLinuxFolders) {
  struct Case {
    const char* system_path;
    const char* linux_path;
  } cases[] = {
      {"/Library/Preferences", "/etc/ravelo"},
      {"/Library/Preferences/com.halvex.ravelo.plist", "/etc/ravelo/com.halvex.ravelo.plist"},
      {"/Library/Preferences/com.halvex.ravelo.keys.plist",
       "/etc/ravelo/com.halvex.ravelo.keys.plist"},
      {"/Library/Caches", "/var/cache/ravelo"},
      {"/Library/Caches/", "/var/cache/ravelo/"},
      {"/Library/Caches/com.halvex.ravelo.RVClientPrompts.bin",
       "/var/cache/ravelo/com.halvex.ravelo.RVClientPrompts.bin"},
      {"/var/db/ravelo", "/var/lib/ravelo"},
      {"/var/db/ravelo/com.halvex.ravelo.RVClientSessionData.bin",
       "/var/lib/ravelo/com.halvex.ravelo.RVClientSessionData.bin"},
      {"/Library/Logs/com.halvex.ravelo.daemon.log",
       "/var/log/ravelo/com.halvex.ravelo.daemon.log"},
      {"/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/RaveloLogout",
       "/usr/lib/ravelo/Ravelo.bundle/Contents/Resources/RaveloLogout"},
      {"/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/RaveloInactivity",
       "/usr/lib/ravelo/Ravelo.bundle/Contents/Resources/RaveloInactivity"},
      {"/var/run/com.halvex.ravelo.daemon", "/run/ravelo/com.halvex.ravelo.daemon"},
      {"/var/run/com.halvex.ravelo.daemon.statusitem.lock",
       "/run/ravelo/com.halvex.ravelo.daemon.statusitem.lock"},
      // Leading slashes, and a relative path taken from the top.
      {"//var/run/x", "/run/ravelo/x"},
      {"Library/Caches", "/var/cache/ravelo"},
      // Whole components only; elsewhere, and the Linux folders themselves,
      // stay as they are.
      {"/Library/CachesX/a", "/Library/CachesX/a"},
      {"/Library/Security/SecurityAgentPlugins/Other.bundle",
       "/Library/Security/SecurityAgentPlugins/Other.bundle"},
      {"/Library", "/Library"},
      {"/var/runner", "/var/runner"},
      {"/etc/ravelo/authorization.plist", "/etc/ravelo/authorization.plist"},
      {"/var/cache/ravelo", "/var/cache/ravelo"},
      {"/var/lib/ravelo", "/var/lib/ravelo"},
      {"/var/db/ravelox", "/var/db/ravelox"},
      {"/run/user/1000/bus", "/run/user/1000/bus"},
      {"/", "/"},
      {"", "/"},
  };
  // Repeated leading slashes collapse, and a relative path counts from the top, so
  // "Library/Caches" maps like "/Library/Caches". An empty path becomes "/", and a trailing slash
  // is kept.
  for (const Case& c : cases)
    EXPECT_EQ(platform::MapSystemPath(c.system_path), c.linux_path) << c.system_path;
}

// Each location has one Linux folder of its own, and no Linux folder is
// itself one of the system's locations (the map is applied once).
TEST(PathRootTest, TheMapIsOneToOne) {
  std::set<std::string> linux_paths;
  for (const platform::SystemLocation& location : platform::SystemLocations()) {
    // insert's second member is false for a duplicate, which catches two locations sharing one
    // Linux folder.
    EXPECT_TRUE(linux_paths.insert(location.linux_path).second) << location.linux_path;
    // Each Linux folder must map to itself, so mapping an already mapped path cannot move it
    // again.
    EXPECT_EQ(platform::MapSystemPath(location.linux_path), location.linux_path);
  }
  // The count fixes the table at six locations, so adding a location means changing this number.
  EXPECT_EQ(linux_paths.size(), 6u);
}

TEST(PathRootTest, ResolvesSystemPathsUnderTheRoot) {
  const std::string root = platform::Root();
  struct Case {
    const char* system_path;
    std::string expected;
  } cases[] = {
      {"/Library/Caches", root + "/var/cache/ravelo"},
      {"Library/Caches", root + "/var/cache/ravelo"},
      {"//var/run/x", root + "/run/ravelo/x"},
      {"/etc/ravelo/authorization.plist", root + "/etc/ravelo/authorization.plist"},
      {"/tmp/x", root + "/tmp/x"},
      {"/", root},
      {"", root},
  };
  // Unmapped paths such as /tmp/x still go under the root, and "/" or an empty path resolves to
  // the root itself, with no trailing slash.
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
      {"/srv/r//", "var/run/p", "/srv/r/run/ravelo/p"},
      {"/", "/etc/ravelo/x", "/etc/ravelo/x"},
      {"", "/etc/ravelo/x", "/etc/ravelo/x"},
      {"/srv/r", "", "/srv/r"},
  };
  // Trailing slashes on the given root are dropped: "/srv/r//" with "var/run/p" gives
  // "/srv/r/run/ravelo/p". Both "/" and "" add no prefix.
  for (const Case& c : cases)
    EXPECT_EQ(platform::ResolvePathUnder(c.root, c.system_path), c.expected) << c.root;
  // ResolvePathUnder must leave the process root as it was.
  EXPECT_EQ(platform::Root(), process_root);
}

TEST(PathRootTest, SystemRootMapsButAddsNoFolder) {
  const std::string saved = platform::Root();
  // With an empty root paths still map, but they gain no prefix.
  platform::SetRootForTesting("");
  EXPECT_TRUE(platform::RootIsSystemRoot());
  EXPECT_EQ(platform::ResolvePath("/Library/Caches"), "/var/cache/ravelo");
  EXPECT_EQ(platform::ResolvePath("Library/Logs/x.log"), "/var/log/ravelo/x.log");
  EXPECT_EQ(platform::ResolvePath("/tmp/x"), "/tmp/x");
  // Trailing slashes are trimmed when a root is set, so the saved root comes back unchanged.
  platform::SetRootForTesting(saved + "///");
  EXPECT_EQ(platform::Root(), saved);
}

}  // namespace
