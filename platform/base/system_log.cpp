/*
 * Sends each log line to standard error and, as one syslog datagram, to a Unix socket, through
 * whichever SystemLog is installed. GetSystemLog returns the object stored by
 * SetSystemLogForTesting if there is one, and otherwise a SyslogSystemLog built once on first use.
 * SyslogSystemLog resolves its socket path once, at construction, and opens a fresh datagram
 * socket for each line.
 */
#include "platform/base/system_log.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

#include "platform/base/journal_stream.h"
#include "platform/base/log_text.h"
#include "platform/base/path_root.h"
#include "platform/base/plist_file.h"

namespace platform {
namespace {

constexpr int kFacilityUser = 1 << 3;
// Syslog daemons take at least this much of a datagram.
constexpr size_t kMaxDatagram = 2048;

std::atomic<SystemLog*> g_installed{nullptr};

SystemLog& TheDefaultLog() {
  // Never destroyed: threads may log while the process exits.
  static SystemLog* log = new SyslogSystemLog({program_invocation_short_name});
  return *log;
}

}  // namespace

SystemLog& GetSystemLog() {
  SystemLog* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : TheDefaultLog();
}

void SetSystemLogForTesting(SystemLog* log) {
  g_installed.store(log, std::memory_order_release);
}

SyslogSystemLog::SyslogSystemLog(Options options)
    : options_(std::move(options)), real_socket_path_(ResolvePath(options_.socket_path)) {}

void SyslogSystemLog::Write(LogPriority priority, std::string_view text) {
  std::string line = PrintableForLog(text);
  if (options_.echo_to_stderr) {
    // With the journal's priority when standard error is the journal.
    WriteStandardErrorLine(priority, line);
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, which the memcpy below copies; a path
  // that fills the field loses the line.
  if (real_socket_path_.size() >= sizeof(address.sun_path))
    return;
  memcpy(address.sun_path, real_socket_path_.c_str(), real_socket_path_.size() + 1);
  // The priority value is the facility ORed with the severity: a warning (4) gives "<12>".
  std::string datagram = "<" + std::to_string(kFacilityUser | static_cast<int>(priority)) + ">" +
                         options_.ident + "[" + std::to_string(getpid()) + "]: " + line;
  // A longer line is cut to the size every syslog daemon accepts rather than dropped.
  if (datagram.size() > kMaxDatagram)
    datagram.resize(kMaxDatagram);
  ScopedFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid())
    return;
  // The send neither blocks nor raises SIGPIPE, and its result is ignored, so a full or absent
  // socket only drops the line.
  sendto(fd.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
         reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

}  // namespace platform
