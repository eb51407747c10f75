/*
 * Tests ParseOsRelease, which turns os-release text into a map of variables using shell-like
 * quoting. Also tests LinuxHostInfo, which reads such a file at a given path for the OS name and
 * version and takes the build from the kernel release reported by uname.
 */
#include "platform/host/linux_host_info.h"

#include <sys/utsname.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_root.h"

namespace {

using Variables = std::map<std::string, std::string>;

TEST(LinuxHostInfoTest, ParsesShellStyleAssignments) {
  // Double quotes honour backslash only before a quote, dollar or backslash, so \n stays two
  // characters, while single quotes keep backslashes. Adjacent quoted pieces join, and an unquoted
  // space ends the value. Names that are empty, contain '-' or start with a digit are skipped, and
  // a later assignment replaces an earlier one.
  struct Case {
    const char* text;
    Variables expected;
  } cases[] = {
      {"NAME=Fedora\nVERSION_ID=39\n", {{"NAME", "Fedora"}, {"VERSION_ID", "39"}}},
      {"NAME=\"Debian GNU/Linux\"\n", {{"NAME", "Debian GNU/Linux"}}},
      {"NAME='Arch Linux'", {{"NAME", "Arch Linux"}}},
      {"NAME=\"say \\\"hi\\\" \\$HOME \\\\ \\n\"", {{"NAME", "say \"hi\" $HOME \\ \\n"}}},
      {"NAME='a\\b'", {{"NAME", "a\\b"}}},
      {"NAME=pre\"fix \"'and more'", {{"NAME", "prefix and more"}}},
      {"NAME=two words", {{"NAME", "two"}}},
      {"NAME=esc\\ aped", {{"NAME", "esc aped"}}},
      {"NAME=\"unterminated", {{"NAME", "unterminated"}}},
      {"NAME=", {{"NAME", ""}}},
      {"  # a comment\n\n#NAME=no\n  NAME=yes\r\n", {{"NAME", "yes"}}},
      {"=x\nBAD-NAME=x\n9NAME=x\nnot an assignment\nOK_1=y", {{"OK_1", "y"}}},
      {"NAME=first\nNAME=second", {{"NAME", "second"}}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::ParseOsRelease(c.text), c.expected) << c.text;
}

TEST(LinuxHostInfoTest, TakesNameAndVersionFromTheFileAndTheBuildFromTheKernel) {
  const std::string dir = ravelo_test::MakeScratchDir();
  // Strips the test root prefix, because WriteFileUnderRoot takes a path relative to the root; it
  // returns the full path.
  const std::string system_dir = dir.substr(ravelo_test::TestRoot().size());
  const std::string path = ravelo_test::WriteFileUnderRoot(
      system_dir + "/os-release",
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n");
  utsname uts;
  ASSERT_EQ(uname(&uts), 0);

  platform::LinuxHostInfo host(path);
  platform::OsVersion version = host.GetOsVersion();
  EXPECT_EQ(version.name, "Debian GNU/Linux");
  EXPECT_EQ(version.version, "12");
  EXPECT_EQ(version.build, uts.release);
}

TEST(LinuxHostInfoTest, AMissingFileOrNameFallsBackToLinux) {
  const std::string dir = ravelo_test::MakeScratchDir();
  const std::string system_dir = dir.substr(ravelo_test::TestRoot().size());
  const std::string no_name =
      ravelo_test::WriteFileUnderRoot(system_dir + "/no-name", "ID=custom\nNAME=\n");
  for (const std::string& path : {dir + "/missing", no_name}) {
    platform::LinuxHostInfo host(path);
    EXPECT_EQ(host.GetOsVersion().name, "Linux") << path;
    EXPECT_EQ(host.GetOsVersion().version, "") << path;
    EXPECT_FALSE(host.GetOsVersion().build.empty()) << path;
  }
}

}  // namespace
