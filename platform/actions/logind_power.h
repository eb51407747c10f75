// Asking logind to power the computer off or restart it: the manager's
// PowerOff or Reboot on the system bus, so that services stop and file
// systems are unmounted in order, as any orderly halt of the system does.
//
// The system actions (platform/actions/linux_system_actions.cpp) use it for Halt,
// Restart and RequestRestart; it lives apart so that tests can put the
// request to a fake logind on a private bus without linking the code that
// acts on the computer. It only asks: whether the computer then stops is up
// to logind.
//
// What the caller does when logind cannot be asked is its own decision, so
// the answer tells "nobody answered" (no bus, no logind on it, or no reply in
// time) from "logind said no" (policy, an inhibitor, a shutdown already under
// way).
//
// Plain function; any thread may call it. It blocks for at most
// |time_limit_ms| of real time (the bus call's own time-out).

#ifndef RAVELO_PLATFORM_ACTIONS_LOGIND_POWER_H_
#define RAVELO_PLATFORM_ACTIONS_LOGIND_POWER_H_

#include <cstdint>
#include <string>

namespace platform {

enum class LogindPowerAction { kPowerOff, kReboot };

struct LogindPowerRequest {
  LogindPowerAction action = LogindPowerAction::kPowerOff;
  // logind's "interactive" argument: whether polkit may ask the user to
  // authenticate. A daemon running as root never needs to.
  bool interactive = false;
  // How long to wait for logind's answer, including any authentication.
  int64_t time_limit_ms = 25000;
  // The bus to ask on; empty: SystemBusAddress() (platform/bus/bus_signal.h).
  std::string bus_address;
};

enum class LogindPowerError {
  kNone,         // logind accepted: the halt or restart is under way
  kUnreachable,  // no bus, no logind on it, or no answer within the limit
  kRefused,      // logind answered with an error
};

struct LogindPowerResult {
  LogindPowerError error = LogindPowerError::kNone;
  // Why, for a log line; empty on success.
  std::string message;
};

// logind's method name for |action|: "PowerOff" or "Reboot".
const char* LogindMethodName(LogindPowerAction action);

LogindPowerResult AskLogindPower(const LogindPowerRequest& request);

}  // namespace platform

#endif  // RAVELO_PLATFORM_ACTIONS_LOGIND_POWER_H_
