// The computer's own log, where the command-line tool and the setup assistant
// leave their messages: each message goes to the standard error output and to
// the system log, one line each.
//
// The system log is the syslog datagram socket "/dev/log", resolved under the
// path root like every other absolute path: under a test's root nothing
// listens there and the line is dropped, unless the test binds the socket
// itself to read what was sent. Sending never blocks; a full or missing
// socket only loses the line.
//
// Code writes through GetSystemLog(); the installed object is a
// SyslogSystemLog named after the program unless a test installs a
// RecordingSystemLog (platform/testing/recording_system_log.h). Installed
// objects are not owned.
//
// Thread-safe: any thread may write. A test installs its recorder before it
// starts threads.

#ifndef RAVELO_PLATFORM_BASE_SYSTEM_LOG_H_
#define RAVELO_PLATFORM_BASE_SYSTEM_LOG_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Syslog severities (the journal reads the same numbers).
enum class LogPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void Write(LogPriority priority, std::string_view text) = 0;
};

// The installed SystemLog. Never null.
SystemLog& GetSystemLog();

// Installs |log| (not owned) for the whole process; nullptr puts the default
// back. Tests only.
void SetSystemLogForTesting(SystemLog* log);

// Writes "<text>\n" to the standard error output (when |echo_to_stderr|, as
// WriteStandardErrorLine does, platform/base/journal_stream.h) and
// the syslog line "<PRI>ident[pid]: text" (facility user) to the socket,
// the text escaped by PrintableForLog (platform/base/log_text.h), so that outside
// text in it can neither split nor forge a line. Hand it plain text: what is
// escaped already would be escaped twice.
class SyslogSystemLog : public SystemLog {
 public:
  struct Options {
    // The program's name in the system log.
    std::string ident;
    bool echo_to_stderr = true;
    // Before the path root is applied.
    std::string socket_path = "/dev/log";
  };

  explicit SyslogSystemLog(Options options);
  void Write(LogPriority priority, std::string_view text) override;

 private:
  const Options options_;
  const std::string real_socket_path_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_BASE_SYSTEM_LOG_H_
