#include "client/Utilities/RVLogger.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/path_root.h"
#include "platform/preferences.h"

namespace {

// What the daemon's log lets through: every category and type, levels 0 to
// 5.
constexpr ReportFilter kDaemonReportFilter = {0, 0, 0, 5};
// Time, thread, category and type.
constexpr uint32_t kDaemonReportFormat =
    kFormatTime | kFormatThread | kFormatCategory | kFormatType;

std::optional<gid_t> LookUpGroup(const char* name) {
  group entry;
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

}  // namespace

std::unique_ptr<HXLog> RVLogger::StartLogs(const char* logFilePath) {
  bool enabled = false;
  if (!IsLoggingEnabled(&enabled) || !enabled) {
    return nullptr;
  }
  BackupLogIfFull(logFilePath);
  auto log = std::make_unique<HXFileLog>(logFilePath, false);
  SetReportFilter(kDaemonReportFilter);
  SetReportFormat(GetReportFormat() | kDaemonReportFormat);
  ReportInfo("%s", kStartLine);
  return log;
}

bool RVLogger::IsLoggingEnabled(bool* enabled) {
  const std::optional<std::string> value =
      platform::Preferences::GetString(kDomain, kLoggingEnabledKey);
  *enabled = value.has_value() && std::strtoll(value->c_str(), nullptr, 10) != 0;
  return value.has_value();
}

void RVLogger::BackupLogIfFull(const char* logFilePath) {
  struct stat info;
  if (lstat(logFilePath, &info) != 0 || info.st_size <= kBackupThresholdBytes) {
    return;
  }
  const std::string backup = std::string(logFilePath) + kBackupSuffix;
  // No log exists yet to say that the move failed; the new lines are
  // appended to the old file instead.
  rename(logFilePath, backup.c_str());
}

bool RVLogger::SetLogFileGroupAndMode(const char* logFilePath, const char* group) {
  const std::optional<gid_t> gid = LookUpGroup(group);
  if (!gid) {
    return false;
  }
  // Non-blocking, so that a FIFO put in the log's place cannot stall start-up;
  // it is then refused as not a regular file.
  const int fd = open(logFilePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat info;
  bool done = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              fchown(fd, static_cast<uid_t>(-1), *gid) == 0 && fchmod(fd, kLogFileMode) == 0;
  close(fd);
  return done;
}

std::string RVLogger::GetLogFilePath() {
  const std::optional<std::string> path =
      platform::Preferences::GetString(kDomain, kLogFilePathKey);
  return platform::ResolvePath(path && !path->empty() ? *path : kDefaultLogFilePath);
}

std::string RVLogger::GetLoggingGroup() {
  const std::optional<std::string> group =
      platform::Preferences::GetString(kDomain, kLoggingGroupKey);
  return group && !group->empty() ? *group : kDefaultLoggingGroup;
}
