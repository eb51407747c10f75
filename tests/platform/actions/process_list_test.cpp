/*
 * Tests parsing of /proc status text and listing one user's processes, both from a fake proc tree
 * under the test root and from the real /proc. ParseProcStatus takes a pid and the file's text and
 * returns uid, pid, parent pid and name, or nothing when a needed field is missing or malformed.
 * ListProcesses walks numbered folders, parses each one's status file, and keeps those whose uid
 * matches.
 */
#include "platform/actions/process_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "tests/support/test_root.h"

namespace {

using platform::ProcessInfo;

// Builds status text in the kernel's tab-separated layout; pid fields are fixed at 7, and |uids|
// fills the Uid line, whose first field is the real uid.
std::string Status(const std::string& name, const std::string& ppid, const std::string& uids) {
  return "Name:\t" + name + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t7\nPid:\t7\nPPid:\t" +
         ppid + "\nTracerPid:\t0\nUid:\t" + uids + "\nGid:\t20\t20\t20\t20\n";
}

TEST(ProcessListTest, ParsesStatusFiles) {
  struct Case {
    std::string text;
    std::optional<ProcessInfo> expected;
  } cases[] = {
      {Status("bash", "1", "1000\t1000\t1000\t1000"), ProcessInfo{1000, 7, 1, "bash"}},
      {Status("Web Content", "6", "1000\t0\t0\t0"), ProcessInfo{1000, 7, 6, "Web Content"}},
      {Status("", "0", "0\t0\t0\t0"), ProcessInfo{0, 7, 0, ""}},
      {Status("x", "", "1000\t1000\t1000\t1000"), std::nullopt},
      {Status("x", "1", "abc"), std::nullopt},
      {Status("x", "1", "-5\t0\t0\t0"), std::nullopt},
      {Status("x", "12x", "1000"), std::nullopt},
      {"PPid:\t1\nUid:\t0\t0\t0\t0\n", std::nullopt},
      {"", std::nullopt},
  };
  // The pid comes from the caller, not from the text, which is why every expected result has pid
  // 7.
  for (const Case& c : cases)
    EXPECT_EQ(platform::ParseProcStatus(7, c.text), c.expected) << c.text;
}

TEST(ProcessListTest, ListsOneUsersProcessesFromAProcTree) {
  const std::string proc = ravelo_test::MakeScratchDir();
  const std::string prefix = proc.substr(platform::Root().size());
  auto add = [&](const std::string& entry, const std::string& status) {
    ravelo_test::WriteFileUnderRoot(prefix + "/" + entry + "/status", status);
  };
  add("1", Status("systemd", "0", "0\t0\t0\t0"));
  add("205", Status("Web Content", "200", "1000\t1000\t1000\t1000"));
  add("200", Status("bash", "1", "1000\t1000\t1000\t1000"));
  add("201", Status("sudo", "200", "1000\t0\t0\t0"));
  add("202", Status("other", "1", "1001\t1001\t1001\t1001"));
  // Skipped entries: a status file that cannot be parsed, folder names that are not positive
  // numbers, a folder whose status file is missing, and the "self" link to 200, which would
  // otherwise list bash twice.
  add("203", "garbage");
  add("abc", Status("not a pid", "1", "1000\t1000\t1000\t1000"));
  add("0", Status("not a pid", "1", "1000\t1000\t1000\t1000"));
  std::filesystem::create_directory(proc + "/204");  // ended before its status was read
  std::filesystem::create_directory_symlink(proc + "/200", proc + "/self");

  // Results come back ordered by pid even though 205 was written before 200, and sudo is included
  // because of its real uid.
  EXPECT_EQ(
      platform::ListProcesses(proc, 1000),
      (std::vector<ProcessInfo>{
          {1000, 200, 1, "bash"}, {1000, 201, 200, "sudo"}, {1000, 205, 200, "Web Content"}}));
  EXPECT_EQ(platform::ListProcesses(proc, 0), (std::vector<ProcessInfo>{{0, 1, 0, "systemd"}}));
  EXPECT_TRUE(platform::ListProcesses(proc, 4242).empty());
  // A proc folder that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(platform::ListProcesses(proc + "/missing", 1000).empty());
}

TEST(ProcessListTest, FindsThisProcessInTheRealProc) {
  bool found = false;
  // Every listed process must match the uid asked for, and the test process itself must be among
  // them with its real parent.
  for (const ProcessInfo& process : platform::ListProcesses("/proc", getuid())) {
    EXPECT_EQ(process.uid, getuid());
    if (process.pid == getpid()) {
      found = true;
      EXPECT_EQ(process.parent_pid, getppid());
      EXPECT_FALSE(process.name.empty());
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
