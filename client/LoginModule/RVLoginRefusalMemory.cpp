#include "client/LoginModule/RVLoginRefusalMemory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace {

// The file: the boot clock's milliseconds, a line break, the text.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0)
      return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

RVLoginRefusalFile::RVLoginRefusalFile(std::string path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

int64_t RVLoginRefusalFile::Now() const {
  if (clock_)
    return clock_();
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void RVLoginRefusalFile::Remember(const std::string& refusal) {
  // Written beside and renamed over, so that a reader never sees half of it;
  // never through a link planted in the folder.
  const std::string temporary = path_ + ".new";
  unlink(temporary.c_str());
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  const std::string text = std::to_string(Now()) + "\n" + refusal.substr(0, kMaxBytes);
  const bool written = WriteAll(fd, text);
  close(fd);
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0)
    unlink(temporary.c_str());
}

std::optional<std::string> RVLoginRefusalFile::Recent(int64_t within_ms) {
  const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  struct stat status {};
  std::string bytes;
  // Root's own file only: anything else in its place is not ours to show.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
      (status.st_mode & 022) == 0) {
    char buffer[kMaxBytes + 32];
    ssize_t got;
    while (bytes.size() < sizeof(buffer) && (got = read(fd, buffer, sizeof(buffer))) > 0)
      bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  const size_t line_end = bytes.find('\n');
  if (line_end == std::string::npos || line_end == 0)
    return std::nullopt;
  const std::string stamp = bytes.substr(0, line_end);
  char* end = nullptr;
  const long long then = strtoll(stamp.c_str(), &end, 10);
  if (*end != '\0')
    return std::nullopt;
  const int64_t age = Now() - then;
  if (age < 0 || age > within_ms)
    return std::nullopt;
  std::string text = bytes.substr(line_end + 1, kMaxBytes);
  if (text.empty())
    return std::nullopt;
  return text;
}

void RVLoginRefusalFile::Forget() {
  unlink(path_.c_str());
}
