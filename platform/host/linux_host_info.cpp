/*
 * Supplies LinuxHostInfo with the host name, the effective user and facts about the operating
 * system. GetOsVersion reads an os-release file once, under call_once: the configured path, or
 * else /etc/os-release and then /usr/lib/os-release. It parses the file into a map with
 * ParseOsRelease and keeps NAME, VERSION_ID and the kernel release in os_version_. Later calls
 * return that cached copy, and ParseValue undoes shell quoting for each value.
 */
#include "platform/host/linux_host_info.h"

#include <limits.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace platform {
namespace {

// os-release files are a few hundred bytes; this only bounds a wrong path.
constexpr std::streamsize kMaxOsReleaseSize = 64 * 1024;

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The value after "KEY=", as a shell would read one word of it.
std::string ParseValue(std::string_view raw) {
  std::string value;
  // Example: for the raw text "Debian GNU/Linux" # x, the opening quote enters double mode, the
  // inner space is kept, and the blank after the closing quote ends the value as Debian GNU/Linux.
  enum { kPlain, kDouble, kSingle } mode = kPlain;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    switch (mode) {
      case kPlain:
        if (IsBlank(c))
          return value;  // the rest would be a command, not part of the value
        if (c == '"')
          mode = kDouble;
        else if (c == '\'')
          mode = kSingle;
        else if (c == '\\' && i + 1 < raw.size())
          value += raw[++i];
        else
          value += c;
        break;
      case kDouble:
        if (c == '"') {
          mode = kPlain;
        } else if (c == '\\' && i + 1 < raw.size() &&
                   std::string_view("$`\"\\").find(raw[i + 1]) != std::string_view::npos) {
          value += raw[++i];
        } else {
          value += c;
        }
        break;
      case kSingle:
        if (c == '\'')
          mode = kPlain;
        else
          value += c;
        break;
    }
  }
  return value;  // an unterminated quote keeps what it had
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::string();
  // Reads at most kMaxOsReleaseSize bytes, so a longer file is cut there; gcount then trims the
  // buffer to what actually arrived.
  std::string text(static_cast<size_t>(kMaxOsReleaseSize), '\0');
  in.read(text.data(), kMaxOsReleaseSize);
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

std::map<std::string, std::string> ParseOsRelease(std::string_view text) {
  std::map<std::string, std::string> variables;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may have no newline, in which case it is taken whole and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    while (!line.empty() && IsBlank(line.front()))
      line.remove_prefix(1);
    if (line.empty() || line.front() == '#')
      continue;
    size_t equals = line.find('=');
    if (equals == 0 || equals == std::string_view::npos)
      continue;
    std::string_view name = line.substr(0, equals);
    // A name must not start with a digit and may hold only letters, digits and underscores; any
    // other line is skipped.
    bool well_formed = !(name.front() >= '0' && name.front() <= '9');
    for (char c : name)
      well_formed = well_formed && IsNameCharacter(c);
    if (!well_formed)
      continue;
    // A name given twice keeps its last value.
    variables[std::string(name)] = ParseValue(line.substr(equals + 1));
  }
  return variables;
}

LinuxHostInfo::LinuxHostInfo(std::string os_release_path)
    : os_release_path_(std::move(os_release_path)) {}

std::string LinuxHostInfo::HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back and the buffer starts zeroed, so the name stays NUL-terminated even if
  // gethostname truncates without terminating it.
  if (gethostname(name, sizeof(name) - 1) != 0)
    return std::string();
  return name;
}

OsVersion LinuxHostInfo::GetOsVersion() {
  std::call_once(read_once_, [this] {
    std::string text;
    if (!os_release_path_.empty()) {
      text = ReadSmallFile(os_release_path_);
    } else {
      text = ReadSmallFile("/etc/os-release");
      if (text.empty())
        text = ReadSmallFile("/usr/lib/os-release");
    }
    std::map<std::string, std::string> variables = ParseOsRelease(text);
    // os-release(5): NAME defaults to "Linux"; VERSION_ID has no default.
    auto name = variables.find("NAME");
    // An empty NAME counts as absent and falls back to "Linux", while an empty VERSION_ID stays
    // empty.
    os_version_.name = name != variables.end() && !name->second.empty() ? name->second : "Linux";
    auto version = variables.find("VERSION_ID");
    os_version_.version = version != variables.end() ? version->second : std::string();
    utsname uts;
    // If uname fails, the build stays empty.
    if (uname(&uts) == 0)
      os_version_.build = uts.release;
  });
  return os_version_;
}

bool LinuxHostInfo::IsRoot() {
  return geteuid() == 0;
}

}  // namespace platform
