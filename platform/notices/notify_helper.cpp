/*
 * Builds and parses the command line shared by the daemon and the ravelo-notify helper, and works
 * out where the helper is installed. The daemon side uses NotifyHelperShowArgs and
 * NotifyHelperCloseArgs, and reads the helper's answer with ParseNotifyHelperId. The helper side
 * checks its arguments with ParseNotifyHelperArgs, which accepts the two shapes the builders
 * produce. ParseNumber gives both parsers the same strict reading of decimal numbers.
 */
#include "platform/notices/notify_helper.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <limits>
#include <type_traits>

#include "platform/base/path_root.h"

namespace platform {
namespace {

constexpr char kShow[] = "show";
constexpr char kClose[] = "close";

// A whole decimal number in [0, max], nothing before or after it.
template <typename T>
std::optional<T> ParseNumber(const std::string& text, T max) {
  T value = 0;
  const char* end = text.data() + text.size();
  // from_chars rejects a leading '+' or whitespace and reports overflow, so "12x", " 5" and values
  // beyond T's range all fail. The max argument narrows the range further, and the signed check
  // below rejects a value given with '-'.
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value > max)
    return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    if (value < 0)
      return std::nullopt;
  }
  return value;
}

}  // namespace

std::string DefaultNotifyHelperPath() {
  // The install directory is fixed at build time. ResolvePath places it under the path root.
  return ResolvePath(RAVELO_INSTALL_LIBEXECDIR "/ravelo/ravelo-notify");
}

std::string NotifyHelperPathBeside(const std::string& daemon_path) {
  // For a daemon at /usr/sbin/d, the helper is looked for at /usr/sbin, then
  // RAVELO_NOTIFY_HELPER_FROM_SBINDIR, then ravelo/ravelo-notify. lexically_normal folds away any
  // ".." steps.
  std::filesystem::path beside = std::filesystem::path(daemon_path).parent_path() /
                                 RAVELO_NOTIFY_HELPER_FROM_SBINDIR / "ravelo" / "ravelo-notify";
  return beside.lexically_normal().string();
}

std::string NotifyHelperPathBesideThisProgram() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  // readlink neither terminates the text nor reports truncation. A length that fills the buffer
  // may be cut short, so it is refused; an error also gives an empty string.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(path))
    return std::string();
  return NotifyHelperPathBeside(std::string(path, static_cast<size_t>(length)));
}

std::vector<std::string> NotifyHelperShowArgs(const std::string& bus_socket,
                                              const UserNotice& notice) {
  // Untimed notices pass 0. Timed notices pass kTimedNoticeSeconds times 1000, since the helper
  // takes the expiry in milliseconds.
  const int expire_ms = notice.timed ? kTimedNoticeSeconds * 1000 : 0;
  return {kShow,          bus_socket,    notice.header,
          notice.message, notice.button, std::to_string(expire_ms)};
}

std::vector<std::string> NotifyHelperCloseArgs(const std::string& bus_socket, uint32_t id) {
  return {kClose, bus_socket, std::to_string(id)};
}

std::optional<NotifyHelperRequest> ParseNotifyHelperArgs(const std::vector<std::string>& args,
                                                         std::string* error) {
  NotifyHelperRequest request;
  if (args.size() == 6 && args[0] == kShow) {
    // The expiry must fit in int32_t and must not be negative.
    std::optional<int32_t> expire = ParseNumber(args[5], std::numeric_limits<int32_t>::max());
    if (!expire) {
      *error = "the expiry is not a number of milliseconds";
      return std::nullopt;
    }
    request.kind = NotifyHelperRequest::Kind::kShow;
    request.header = args[2];
    request.message = args[3];
    request.button = args[4];
    request.expire_ms = *expire;
  } else if (args.size() == 3 && args[0] == kClose) {
    std::optional<uint32_t> id = ParseNumber(args[2], std::numeric_limits<uint32_t>::max());
    // 0 is refused here, just as ParseNotifyHelperId never yields it.
    if (!id || *id == 0) {
      *error = "the notice id is not a number above 0";
      return std::nullopt;
    }
    request.kind = NotifyHelperRequest::Kind::kClose;
    request.id = *id;
  } else {
    *error =
        "usage: ravelo-notify show BUS_SOCKET HEADER MESSAGE BUTTON EXPIRE_MS | "
        "close BUS_SOCKET ID";
    return std::nullopt;
  }
  // The bus socket is checked for both kinds only after the shape is known, so a usage error is
  // reported before a bad socket path.
  if (args[1].empty() || args[1][0] != '/') {
    *error = "the bus socket is not an absolute path";
    return std::nullopt;
  }
  request.bus_socket = args[1];
  return request;
}

std::optional<uint32_t> ParseNotifyHelperId(const std::string& output) {
  // The helper's answer must be exactly the id followed by one newline. "17\n" gives 17, while
  // "17", "17\n\n" and " 17\n" give nothing.
  if (output.empty() || output.back() != '\n')
    return std::nullopt;
  std::optional<uint32_t> id =
      ParseNumber(output.substr(0, output.size() - 1), std::numeric_limits<uint32_t>::max());
  if (!id || *id == 0)
    return std::nullopt;
  return id;
}

}  // namespace platform
