#include "client/Utilities/RVLogger.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"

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

// The group and mode of the log, given through |fd| (opened without
// following a symbolic link).
bool ApplyGroupAndMode(int fd, const char* group) {
  const std::optional<gid_t> gid = LookUpGroup(group);
  struct stat info;
  return gid && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
         fchown(fd, static_cast<uid_t>(-1), *gid) == 0 && fchmod(fd, RVLogger::kLogFileMode) == 0;
}

// The daemon's log file: appended to as HXFileLog does, and backed up as at
// start once it grows past the threshold while the daemon runs, so that a
// flood of lines cannot fill the disk. The new file gets the log's group and
// mode. Write runs under the log registry's lock: it must not report.
class BackedUpFileLog : public HXLog {
 public:
  BackedUpFileLog(const char* path, std::string group)
      : HXLog(path, kDeferRegistration), mPath(path), mGroup(std::move(group)) {
    Register();
  }
  ~BackedUpFileLog() override {
    Unregister();
    if (mFileDescriptor >= 0) {
      close(mFileDescriptor);
    }
  }

  void Write(const char* text) override {
    if (mFileDescriptor < 0 && !Open()) {
      return;  // The line is lost; the log is the only place to say so.
    }
    const ssize_t written = write(mFileDescriptor, text, strlen(text));
    if (written > 0) {
      mSize += written;
    }
    if (mSize > RVLogger::kBackupThresholdBytes) {
      close(mFileDescriptor);
      mFileDescriptor = -1;
      RVLogger::BackupLogIfFull(mPath.c_str());
      // A file made here is a new log: it gets the log's group and mode now,
      // as the daemon gives the first one at start.
      if (Open()) {
        ApplyGroupAndMode(mFileDescriptor, mGroup.c_str());
      }
    }
  }

 private:
  bool Open() {
    mFileDescriptor =
        open(mPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    struct stat info;
    if (mFileDescriptor < 0 || fstat(mFileDescriptor, &info) != 0) {
      return false;
    }
    mSize = info.st_size;
    return true;
  }

  const std::string mPath;
  const std::string mGroup;
  int mFileDescriptor = -1;
  int64_t mSize = 0;
};

}  // namespace

std::unique_ptr<HXLog> RVLogger::StartLogs(const char* logFilePath) {
  bool enabled = false;
  if (!IsLoggingEnabled(&enabled) || !enabled) {
    return nullptr;
  }
  BackupLogIfFull(logFilePath);
  auto log = std::make_unique<BackedUpFileLog>(logFilePath, GetLoggingGroup());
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
  if (!LookUpGroup(group)) {
    return false;
  }
  // Non-blocking, so that a FIFO put in the log's place cannot stall start-up;
  // it is then refused as not a regular file.
  const int fd = open(logFilePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool done = ApplyGroupAndMode(fd, group);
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
