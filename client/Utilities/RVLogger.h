// RVLogger: sets up the daemon's log file at start-up. When the preference
// "Client Logging Enabled" holds a non-zero number, a log larger than 16 MiB
// is moved aside to "<path>.backup", a file sink is made on the path (which
// moves the log aside the same way whenever it grows past 16 MiB while the
// daemon runs, and gives the new file the log's group and mode), every
// report of every category and type up to level 5 passes the filter, the
// lines carry time, thread, category and type, and a first line marks the
// start. Otherwise nothing is set up and every report is dropped.
//
// The log file is never opened through a symbolic link (the sink refuses
// one); its group (the preference "Client Logging Group", default "adm") and
// its mode 0640 are set on the open file, so a link put in its place cannot
// redirect the change.
//
// Static functions only. The daemon calls them once, on the main thread,
// before any other thread starts; the sink StartLogs returns is kept by the
// caller for as long as the log is wanted (the daemon: the process's life).

#ifndef RAVELO_CLIENT_UTILITIES_RVLOGGER_H_
#define RAVELO_CLIENT_UTILITIES_RVLOGGER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "client/Shared/RVSharedNames.h"
#include "library/hx/Log.h"

class RVLogger {
 public:
  static constexpr const char* kDomain = kRaveloPreferencesDomain;
  static constexpr char kLoggingEnabledKey[] = "Client Logging Enabled";
  static constexpr char kLogFilePathKey[] = "Client Logging Filepath";
  static constexpr char kDefaultLogFilePath[] = "/Library/Logs/com.halvex.ravelo.daemon.log";
  static constexpr char kLoggingGroupKey[] = "Client Logging Group";
  static constexpr char kDefaultLoggingGroup[] = "adm";
  static constexpr char kBackupSuffix[] = ".backup";
  // A log larger than this many bytes is moved aside, at start and as it
  // grows, replacing the one backup: the log and its backup never hold more
  // than twice this. A patron's half-hour session writes some 40 KiB at the
  // log's level, so 16 MiB keeps a few hundred sessions in each file (weeks
  // of a busy computer, enough to look into last week's complaint), where
  // 1 MiB kept less than a day's.
  static constexpr int64_t kBackupThresholdBytes = 16 * 1024 * 1024;
  static constexpr uint32_t kLogFileMode = 0640;
  // The first line of every run's log.
  static constexpr char kStartLine[] =
      "--------------------- Starting New Log ---------------------";

  RVLogger() = delete;

  // When logging is enabled: BackupLogIfFull, a file sink on |logFilePath|
  // (a real path, appended to), the filter and format above, and the first
  // line, which creates the file. Returns the sink, or null when logging is
  // off (then nothing changed).
  static std::unique_ptr<HXLog> StartLogs(const char* logFilePath);

  // True when "Client Logging Enabled" exists as a text; |enabled| := its
  // leading integer is not 0 (false when the preference does not exist).
  static bool IsLoggingEnabled(bool* enabled);

  // Moves the file at |logFilePath| to the same path with ".backup" added,
  // replacing an earlier backup, when it is larger than
  // kBackupThresholdBytes. A rename: no
  // shell, and a symbolic link is moved, never followed.
  static void BackupLogIfFull(const char* logFilePath);

  // Gives the file at |logFilePath| the group |group| (owner unchanged) and
  // mode 0640, through a descriptor opened without following a symbolic
  // link. False, changing nothing, when the group is unknown or the path is
  // not a regular file that can be opened.
  static bool SetLogFileGroupAndMode(const char* logFilePath, const char* group);

  // "Client Logging Filepath" (or its default), resolved under the root.
  static std::string GetLogFilePath();
  // "Client Logging Group", or "adm" when it is absent or empty.
  static std::string GetLoggingGroup();
};

#endif  // RAVELO_CLIENT_UTILITIES_RVLOGGER_H_
