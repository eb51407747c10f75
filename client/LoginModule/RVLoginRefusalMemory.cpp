#include "client/LoginModule/RVLoginRefusalMemory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace {

// The file: a header line "MS KIND LENGTH" (the boot clock's milliseconds,
// "refused" or "unanswered", the name's length in bytes), the name and a
// line break, then the text. The name is counted, not ended, so that no
// byte in it can be read as a line of the file.
constexpr char kRefusedKind[] = "refused";
constexpr char kUnansweredKind[] = "unanswered";

// |text| as a whole decimal number, or nullopt.
std::optional<long long> Number(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtoll(text.c_str(), nullptr, 10);
}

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

void RVLoginRefusalFile::Remember(const RVLoginRefusal& refusal) {
  // Written beside and renamed over, so that a reader never sees half of it;
  // never through a link planted in the folder.
  const std::string temporary = path_ + ".new";
  unlink(temporary.c_str());
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  const std::string name = refusal.name.size() <= kMaxNameBytes ? refusal.name : std::string();
  const std::string text =
      std::to_string(Now()) + " " + (refusal.unanswered ? kUnansweredKind : kRefusedKind) + " " +
      std::to_string(name.size()) + "\n" + name + "\n" + refusal.text.substr(0, kMaxBytes);
  const bool written = WriteAll(fd, text);
  close(fd);
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0)
    unlink(temporary.c_str());
}

std::optional<RVLoginRefusal> RVLoginRefusalFile::Recent(int64_t within_ms) {
  const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  struct stat status {};
  std::string bytes;
  // Root's own file only: anything else in its place is not ours to show.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
      (status.st_mode & 022) == 0) {
    char buffer[kMaxBytes + kMaxNameBytes + 64];
    ssize_t got;
    while (bytes.size() < sizeof(buffer) && (got = read(fd, buffer, sizeof(buffer))) > 0)
      bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  const size_t header_end = bytes.find('\n');
  if (header_end == std::string::npos)
    return std::nullopt;
  const std::string header = bytes.substr(0, header_end);
  const size_t first_blank = header.find(' ');
  const size_t second_blank =
      first_blank == std::string::npos ? first_blank : header.find(' ', first_blank + 1);
  if (second_blank == std::string::npos)
    return std::nullopt;
  const std::optional<long long> then = Number(header.substr(0, first_blank));
  const std::string kind = header.substr(first_blank + 1, second_blank - first_blank - 1);
  const std::optional<long long> name_bytes = Number(header.substr(second_blank + 1));
  if (!then || !name_bytes || *name_bytes > static_cast<long long>(kMaxNameBytes) ||
      (kind != kRefusedKind && kind != kUnansweredKind))
    return std::nullopt;
  const int64_t age = Now() - *then;
  if (age < 0 || age > within_ms)
    return std::nullopt;
  const size_t name_start = header_end + 1;
  const size_t name_end = name_start + static_cast<size_t>(*name_bytes);
  if (bytes.size() <= name_end || bytes[name_end] != '\n')
    return std::nullopt;
  RVLoginRefusal refusal;
  refusal.name = bytes.substr(name_start, name_end - name_start);
  refusal.text = bytes.substr(name_end + 1, kMaxBytes);
  refusal.unanswered = kind == kUnansweredKind;
  if (refusal.text.empty())
    return std::nullopt;
  return refusal;
}

void RVLoginRefusalFile::Forget() {
  unlink(path_.c_str());
}
