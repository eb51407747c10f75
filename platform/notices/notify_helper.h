// The command line of ravelo-notify, the small program that puts one notice
// on a user's desktop or takes one down, written once for both ends: the
// daemon's LinuxUserNotices, which runs it as the console user, and the
// program itself.
//
//   ravelo-notify show  BUS_SOCKET HEADER MESSAGE BUTTON EXPIRE_MS
//   ravelo-notify close BUS_SOCKET ID
//
// BUS_SOCKET is the path of the user's session bus socket. Texts travel as
// arguments of their own, never through a shell, and reach the notification
// service as D-Bus arguments. EXPIRE_MS is 0 for a notice that stays up.
// "show" prints the id the service gave the notice, then a newline; "close"
// prints nothing. On failure the program prints one line saying why and ends
// with a NotifyHelperExit status.
//
// Thread-safe: pure functions.

#ifndef RAVELO_PLATFORM_NOTICES_NOTIFY_HELPER_H_
#define RAVELO_PLATFORM_NOTICES_NOTIFY_HELPER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/notices/user_notices.h"

namespace platform {

// Where `cmake --install` puts the program for the prefix the build was
// configured with, under the path root.
std::string DefaultNotifyHelperPath();

// Where the program is installed beside a daemon installed at |daemon_path|
// (PREFIX/sbin/RaveloDaemon gives PREFIX/<libexec>/ravelo/ravelo-notify):
// the two install together, so this holds whatever prefix `cmake --install`
// or a package gave them.
std::string NotifyHelperPathBeside(const std::string& daemon_path);

// NotifyHelperPathBeside the running program (/proc/self/exe); empty when
// its path cannot be read.
std::string NotifyHelperPathBesideThisProgram();

// The program's exit statuses.
enum class NotifyHelperExit : int {
  kDone = 0,
  kUsage = 2,      // the command line is not one of the two above
  kNoBus = 3,      // the session bus cannot be reached
  kNoService = 4,  // no notification service answers on it
  kRefused = 5,    // the service answered with an error
};

struct NotifyHelperRequest {
  enum class Kind { kShow, kClose };

  Kind kind = Kind::kShow;
  std::string bus_socket;
  // kShow only.
  std::string header;
  std::string message;
  std::string button;
  int32_t expire_ms = 0;
  // kClose only.
  uint32_t id = 0;

  bool operator==(const NotifyHelperRequest&) const = default;
};

// The arguments (after the program name) that show |notice| on the bus at
// |bus_socket|.
std::vector<std::string> NotifyHelperShowArgs(const std::string& bus_socket,
                                              const UserNotice& notice);

// The arguments that take the notice |id| down.
std::vector<std::string> NotifyHelperCloseArgs(const std::string& bus_socket, uint32_t id);

// Reads the arguments (after the program name); nullopt, with a sentence in
// |*error|, when they are not a request.
std::optional<NotifyHelperRequest> ParseNotifyHelperArgs(const std::vector<std::string>& args,
                                                         std::string* error);

// The id "show" printed; nullopt when |output| is not one.
std::optional<uint32_t> ParseNotifyHelperId(const std::string& output);

}  // namespace platform

#endif  // RAVELO_PLATFORM_NOTICES_NOTIFY_HELPER_H_
