/*
 * Formats and appends journal lines. Write stamps each line with the installed clock's local time
 * and the real clock's seconds and microseconds, adds the kind and a printable form of the text,
 * then appends the line with one write to a descriptor opened in append mode.
 */
#include "tools/testing/test_build/journal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/log_text.h"
#include "platform/time/clock.h"

namespace test_build {
std::string LocalTimeText(int64_t wall_micros) {
  time_t seconds = static_cast<time_t>(wall_micros / 1000000);
  struct tm parts;
  // Stays "?" when the seconds cannot be turned into a local time.
  char text[32] = "?";
  if (localtime_r(&seconds, &parts))
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// The value 1767603600250113 gives "@1767603600.250113"; %06lld pads the microseconds to six
// digits.
std::string RealStampText(int64_t wall_micros) {
  char text[40];
  snprintf(text, sizeof(text), "@%lld.%06lld", static_cast<long long>(wall_micros / 1000000),
           static_cast<long long>(wall_micros % 1000000));
  return text;
}

Journal::Journal(const std::string& real_path) {
  std::error_code ignored;
  // Errors are ignored here; a folder that is still missing shows up as the open below failing.
  std::filesystem::create_directories(std::filesystem::path(real_path).parent_path(), ignored);
  fd_ = open(real_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0)
    fprintf(stderr, "cannot open the journal %s: %s\n", real_path.c_str(), strerror(errno));
}

Journal::~Journal() {
  if (fd_ >= 0)
    close(fd_);
}

void Journal::Write(std::string_view kind, std::string_view what) {
  if (fd_ < 0)
    return;
  std::string line = LocalTimeText(platform::GetClock().WallMicros());
  line += ' ';
  line += RealStampText(platform::SystemClock().WallMicros());
  line += ' ';
  line += kind;
  line += ' ';
  line += platform::PrintableForLog(what);
  line += '\n';
  // One write: appends are whole lines, whichever thread writes.
  ssize_t written;
  do {
    // The write is repeated only when a signal interrupts it with EINTR.
    written = write(fd_, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

}  // namespace test_build
