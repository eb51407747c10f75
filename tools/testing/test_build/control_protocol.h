// The command language of the test build's control socket: one command per
// request, a line of text, and one reply per command. Integration tests and
// the README's main job use it to move the daemon's clock, to say who sits at
// the console and for how long they have been idle, to make the server's host
// reachable or not, to hold cache saves just before their rename, and to read
// all of that back.
//
// Contract for what arrives (anyone who can reach the socket may send
// anything; the daemon under test must never be harmed by it):
// - A request is message id 0 and at most kMaxControlRequestBytes of text.
//   One trailing line feed is allowed. Any other byte below 0x20, DEL, or a
//   byte that is not printable ASCII makes the request malformed: commands,
//   names and numbers are ASCII.
// - Words are separated by one or more blanks. The first word is the
//   command, matched exactly (lower case); the count of further words must
//   fit the command's usage.
// - Numbers are decimal digits only (no sign, no blanks, no "0x"), at most
//   18 digits, and must lie in the range the command gives.
// - A console user's name is 1 to 32 of [A-Za-z0-9._-], not starting with
//   '-'; a host is 1 to 253 of [A-Za-z0-9.:-].
// - Every request gets exactly one reply: "ok", "ok" and a line feed and
//   lines of "key value", or "error " and a sentence. A malformed request
//   changes nothing. Texts from the request are never echoed back raw (only
//   a command word already checked to be printable ASCII, cut to 32 bytes).
//
// Commands:
//   status                      the control state and the daemon's clock
//                               (advance and set-clock are refused when the
//                               daemon runs on the real clock)
//   advance SECONDS [STEP]      moves the clock forward (wall and monotonic)
//                               by SECONDS, STEP seconds at a time so that
//                               every timer sees the times in between
//                               (0 <= SECONDS <= 31622400, 1 <= STEP)
//   set-clock UNIX_SECONDS      sets the wall clock alone, as setting the
//                               computer's clock would (<= 253402300799)
//   console-user NAME UID       the user at the console from now on
//   console-user none           nobody at the console
//   idle-seconds N              what the bundle's idle-time tool reports
//                               (0 <= N <= 2147483647)
//   reachable yes|no [HOST]     whether HOST (by default the "Server
//                               Address" setting) can be reached
//   pause-saves on|off          on: every cache save waits just before its
//                               rename until "pause-saves off"
//
// Plain functions; no state.

#ifndef RAVELO_TOOLS_TESTING_TEST_BUILD_CONTROL_PROTOCOL_H_
#define RAVELO_TOOLS_TESTING_TEST_BUILD_CONTROL_PROTOCOL_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace test_build {

// The control socket's port name (a local port under <root>/run/ravelo).
inline constexpr char kControlPortName[] = "com.halvex.ravelo.daemon.control";
inline constexpr int32_t kControlMessageId = 0;
inline constexpr size_t kMaxControlRequestBytes = 1024;

inline constexpr int64_t kMaxAdvanceSeconds = 366 * 24 * 3600;
// Steps one advance may take, so that one command cannot keep the control
// thread busy for long.
inline constexpr int64_t kMaxAdvanceSteps = 100000;
inline constexpr int64_t kMaxUnixSeconds = 253402300799;  // 9999-12-31 23:59:59 UTC

enum class ControlCommandKind {
  kStatus,
  kAdvance,
  kSetClock,
  kConsoleUser,
  kNoConsoleUser,
  kIdleSeconds,
  kReachable,
  kPauseSaves,
};

struct ControlCommand {
  ControlCommandKind kind = ControlCommandKind::kStatus;
  int64_t seconds = 0;  // advance, set-clock, idle-seconds
  int64_t step = 0;     // advance (equal to seconds when not given)
  std::string name;     // console-user's name, reachable's host (empty: default)
  uid_t uid = 0;        // console-user
  bool on = false;      // reachable yes, pause-saves on
};

// Reads one request. On failure returns nullopt and puts the sentence of the
// error reply in |error|.
std::optional<ControlCommand> ParseControlCommand(std::string_view request, std::string* error);

// Replies.
std::string OkReply(std::string_view lines = {});
std::string ErrorReply(std::string_view sentence);

}  // namespace test_build

#endif  // RAVELO_TOOLS_TESTING_TEST_BUILD_CONTROL_PROTOCOL_H_
