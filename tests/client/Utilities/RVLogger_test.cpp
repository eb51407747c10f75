/*
 * Exercises RVLogger, the daemon's log setup, which reads its settings from the kDomain preference
 * domain. IsLoggingEnabled reads the leading number of a preference value. StartLogs does nothing
 * when logging is off. Otherwise it first moves a log larger than kBackupThresholdBytes to a
 * ".backup" file, then writes a start line and sets the process's report format. While running, a
 * log that grows past the threshold is backed up again, and the new file gets the configured group
 * and mode 0640. SetLogFileGroupAndMode refuses symbolic links, missing files and other
 * non-regular files. The fixture resets the report format and filter around each test, because
 * StartLogs changes them and the tests read them back.
 */
#include "client/Utilities/RVLogger.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "tests/support/test_root.h"

namespace {

// Preference domain whose keys the tests write before calling the logger.
constexpr char kDomain[] = "com.halvex.ravelo";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, size_t size, char fill) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(size, fill);
}

// Uses lstat so that a symbolic link is measured itself rather than its target. Returns -1 when
// the path does not exist.
off_t SizeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

class RVLoggerTest : public testing::Test {
 protected:
  // Resets the report format and filter in both SetUp and TearDown, so a test that starts the log
  // does not leave its format for the next test.
  void SetUp() override {
    dir_ = ravelo_test::MakeScratchDir();
    path_ = dir_ + "/daemon.log";
    SetReportFormat(0);
    SetReportFilter(kDefaultReportFilter);
  }
  void TearDown() override {
    SetReportFormat(0);
    SetReportFilter(kDefaultReportFilter);
  }

  static void SetPreference(const char* key, const std::string& value) {
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, key, value));
  }

  std::string dir_;
  std::string path_;
};

// Only a nonzero leading number enables logging. "  7 days" skips leading spaces and reads 7.
// "yes", "" and "00" read as zero. "-1" and a number too large for any integer still count as
// nonzero. An empty value still counts as existing.
TEST_F(RVLoggerTest, TheLoggingPreferenceReadsItsLeadingNumber) {
  struct Case {
    const char* value;  // null: absent
    bool exists;
    bool enabled;
  } cases[] = {
      {nullptr, false, false},  {"0", true, false},   {"1", true, true},
      {"  7 days", true, true}, {"yes", true, false}, {"-1", true, true},
      {"", true, false},        {"00", true, false},  {"99999999999999999999", true, true},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ASSERT_TRUE(platform::Preferences::Remove(kDomain, RVLogger::kLoggingEnabledKey));
    } else {
      SetPreference(RVLogger::kLoggingEnabledKey, c.value);
    }
    // Seeds the out-parameter with the opposite value, which proves that every case writes it,
    // including the absent one, where it must become false.
    bool enabled = !c.enabled;
    EXPECT_EQ(RVLogger::IsLoggingEnabled(&enabled), c.exists) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(enabled, c.enabled) << (c.value ? c.value : "(absent)");
  }
}

// With logging off, StartLogs returns null before any backup happens, even when the log is over
// the threshold.
TEST_F(RVLoggerTest, NoLogIsMadeWhenLoggingIsOff) {
  SetPreference(RVLogger::kLoggingEnabledKey, "0");
  WriteFile(path_, RVLogger::kBackupThresholdBytes + 1, 'x');

  EXPECT_EQ(RVLogger::StartLogs(path_.c_str()), nullptr);
  ReportInfo("dropped");

  // Not even the backup happens: the log is left as it is.
  EXPECT_EQ(SizeOf(path_), RVLogger::kBackupThresholdBytes + 1);
  EXPECT_EQ(SizeOf(path_ + ".backup"), -1);
  EXPECT_EQ(GetReportFormat(), 0u);
}

TEST_F(RVLoggerTest, StartingTheLogWritesTheFirstLineWithTheDaemonsPrefix) {
  SetPreference(RVLogger::kLoggingEnabledKey, "1");
  std::unique_ptr<HXLog> log = RVLogger::StartLogs(path_.c_str());
  ASSERT_NE(log, nullptr);
  // Level 5 passes the default filter and level 6 does not. The category error 0x20000 is written.
  ReportDebug(5, "level five %d", 5);
  ReportDebug(6, "level six");
  ReportCategoryError(0x20000, "the protocol's category");

  const std::string text = ReadFile(path_);
  EXPECT_NE(text.find("--------------------- Starting New Log ---------------------\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("level five 5"), std::string::npos);
  EXPECT_EQ(text.find("level six"), std::string::npos);
  EXPECT_NE(text.find("the protocol's category"), std::string::npos);
  // Time, thread, category and type; not the process.
  EXPECT_EQ(GetReportFormat(), 1u | 4u | 8u | 16u);
}

// The rule is strictly "greater than": a log of exactly the threshold stays in place, one byte
// more is renamed over the existing three-byte backup, and an empty log is left alone.
TEST_F(RVLoggerTest, ALogOverOneMebibyteIsMovedAsideAndOneOfExactlyOneIsKept) {
  struct Case {
    int64_t size;
    bool moved;
  } cases[] = {{RVLogger::kBackupThresholdBytes, false},
               {RVLogger::kBackupThresholdBytes + 1, true},
               {0, false}};
  for (const Case& c : cases) {
    WriteFile(path_, static_cast<size_t>(c.size), 'a');
    WriteFile(path_ + ".backup", 3, 'b');  // an earlier backup is replaced

    RVLogger::BackupLogIfFull(path_.c_str());

    if (c.moved) {
      EXPECT_EQ(SizeOf(path_), -1) << c.size;
      EXPECT_EQ(SizeOf(path_ + ".backup"), c.size);
    } else {
      EXPECT_EQ(SizeOf(path_), c.size);
      EXPECT_EQ(SizeOf(path_ + ".backup"), 3);
    }
  }
  // No log at all: nothing to do.
  unlink(path_.c_str());
  // With no log present, nothing is created, not even an empty file.
  RVLogger::BackupLogIfFull(path_.c_str());
  EXPECT_EQ(SizeOf(path_), -1);
}

// The backup happens before the start line is written. The ".backup" file keeps all of the old
// 0x01 bytes, and the new log holds none of them.
TEST_F(RVLoggerTest, AFullLogIsBackedUpBeforeTheNewLogStarts) {
  SetPreference(RVLogger::kLoggingEnabledKey, "1");
  WriteFile(path_, RVLogger::kBackupThresholdBytes + 1, '\x01');

  std::unique_ptr<HXLog> log = RVLogger::StartLogs(path_.c_str());

  EXPECT_EQ(SizeOf(path_ + ".backup"), RVLogger::kBackupThresholdBytes + 1);
  EXPECT_EQ(ReadFile(path_).find('\x01'), std::string::npos);
  EXPECT_NE(ReadFile(path_).find("Starting New Log"), std::string::npos);
}

TEST_F(RVLoggerTest, ALogGrowingPastItsSizeWhileRunningIsBackedUpAndANewOneGetsItsGroupAndMode) {
  // A group the test may give: its own, or (as root) another that exists.
  const group* wanted = getgrgid(getegid());
  // Only root may give a file a group it is not a member of, so "adm" is used only as root.
  // Otherwise the test uses its own effective group.
  if (geteuid() == 0 && getgrnam("adm") != nullptr) {
    wanted = getgrnam("adm");
  }
  ASSERT_NE(wanted, nullptr);
  const gid_t wantedGid = wanted->gr_gid;
  SetPreference(RVLogger::kLoggingEnabledKey, "1");
  SetPreference(RVLogger::kLoggingGroupKey, wanted->gr_name);
  // Without the log's own mode a new file would get 0600 here.
  const mode_t oldMask = umask(077);

  std::unique_ptr<HXLog> log = RVLogger::StartLogs(path_.c_str());
  // Lines fit the log's line limit whole; with their prefixes, this many
  // pass the threshold by a few hundred lines.
  const std::string line(200, 'a');
  // With the one-mebibyte threshold of 1048576 bytes, this is 1048576 / 200 + 300 = 5542 lines.
  // The message text alone is already past the threshold before any prefix is counted.
  const int kLines = static_cast<int>(RVLogger::kBackupThresholdBytes / line.size()) + 300;
  for (int i = 0; i < kLines; ++i) {
    ReportInfo("%s", line.c_str());
  }
  ReportInfo("after the backup");
  umask(oldMask);

  const std::string backup = ReadFile(path_ + ".backup");
  const std::string current = ReadFile(path_);
  // The backup is just over the threshold, by less than two lines, so the rollover happens as soon
  // as the log crosses the threshold, not at some later point.
  EXPECT_GT(backup.size(), static_cast<size_t>(RVLogger::kBackupThresholdBytes));
  EXPECT_LT(backup.size(), static_cast<size_t>(RVLogger::kBackupThresholdBytes) + 2 * line.size());
  EXPECT_NE(backup.find("Starting New Log"), std::string::npos);
  EXPECT_LT(current.size(), static_cast<size_t>(RVLogger::kBackupThresholdBytes));
  EXPECT_NE(current.find("after the backup"), std::string::npos);
  // No line lost between the two files.
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(backup) + count(current), static_cast<size_t>(kLines));
  struct stat info;
  ASSERT_EQ(lstat(path_.c_str(), &info), 0);
  // The new log gets 0640 and the configured group even though the umask of 077 would otherwise
  // give it 0600.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_gid, wantedGid);
}

// A symbolic link at the log path must leave its target's contents and mode unchanged, both when
// the log starts and when the group and mode are set.
TEST_F(RVLoggerTest, TheLogIsNeverWrittenThroughASymbolicLink) {
  SetPreference(RVLogger::kLoggingEnabledKey, "1");
  const std::string target = dir_ + "/elsewhere";
  WriteFile(target, 4, 't');
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);

  std::unique_ptr<HXLog> log = RVLogger::StartLogs(path_.c_str());
  ReportError("must not reach the target");

  EXPECT_EQ(ReadFile(target), "tttt");
  EXPECT_FALSE(RVLogger::SetLogFileGroupAndMode(path_.c_str(), "adm"));
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_NE(info.st_mode & 07777, 0640u);
}

// Setting the group to "adm" needs root. The file starts as group 0 with mode 0666, so both
// changes can be seen, and the owner stays root.
TEST_F(RVLoggerTest, TheLogGetsItsGroupAndMode) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root may give a file any group";
  }
  group* adm = getgrnam("adm");
  if (adm == nullptr) {
    GTEST_SKIP() << "no group adm on this machine";
  }
  const gid_t admGid = adm->gr_gid;
  WriteFile(path_, 1, 'x');
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(chown(path_.c_str(), static_cast<uid_t>(-1), 0), 0);

  EXPECT_TRUE(RVLogger::SetLogFileGroupAndMode(path_.c_str(), "adm"));

  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, admGid);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// An unknown group fails without touching the mode. A missing path and a FIFO, which is not a
// regular file, also fail.
TEST_F(RVLoggerTest, AnUnknownGroupOrAMissingOrOddFileChangesNothing) {
  WriteFile(path_, 1, 'x');
  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  EXPECT_FALSE(RVLogger::SetLogFileGroupAndMode(path_.c_str(), "no-such-group-here"));
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  EXPECT_FALSE(RVLogger::SetLogFileGroupAndMode((dir_ + "/missing.log").c_str(), "adm"));

  const std::string fifo = dir_ + "/fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(RVLogger::SetLogFileGroupAndMode(fifo.c_str(), "adm"));
}

// Both paths pass through ResolvePath, the default and a configured one alike. An empty group
// preference falls back to "adm".
TEST_F(RVLoggerTest, ThePathAndGroupSettingsHaveDefaults) {
  EXPECT_EQ(RVLogger::GetLogFilePath(),
            platform::ResolvePath("/Library/Logs/com.halvex.ravelo.daemon.log"));
  EXPECT_EQ(RVLogger::GetLoggingGroup(), "adm");

  SetPreference(RVLogger::kLogFilePathKey, "/var/log/ravelo.log");
  SetPreference(RVLogger::kLoggingGroupKey, "staff");
  EXPECT_EQ(RVLogger::GetLogFilePath(), platform::ResolvePath("/var/log/ravelo.log"));
  EXPECT_EQ(RVLogger::GetLoggingGroup(), "staff");

  SetPreference(RVLogger::kLoggingGroupKey, "");
  EXPECT_EQ(RVLogger::GetLoggingGroup(), "adm");
}

}  // namespace
