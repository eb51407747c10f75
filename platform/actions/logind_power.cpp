/*
 * Asks logind's Manager to power off or reboot and sorts failures into two kinds: unreachable (no
 * connection, or a bus error meaning nobody answered) and refused (any other error). Each call
 * opens its own connection to the request's address or the system bus, sets the method-call
 * timeout from the request, and closes the connection through the handle on every return.
 */
#include "platform/actions/logind_power.h"

#include <errno.h>
#include <string.h>
#include <systemd/sd-bus.h>

#include "platform/bus/bus_signal.h"
#include "platform/bus/sd_bus_handles.h"

namespace platform {
namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";

// Errors that mean nobody answered for logind, as opposed to logind saying
// no. The bus says the first two when no process owns logind's name.
constexpr const char* kNotThereErrors[] = {
    "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.NoReply",        "org.freedesktop.DBus.Error.Timeout",
    "org.freedesktop.DBus.Error.Disconnected",
};

// A named bus error counts as unanswered only when it is one of the listed names; without a name,
// the call's negative errno decides.
bool NobodyAnswered(const sd_bus_error& error, int result) {
  if (sd_bus_error_is_set(&error)) {
    for (const char* name : kNotThereErrors) {
      if (sd_bus_error_has_name(&error, name))
        return true;
    }
    return false;
  }
  return result == -ETIMEDOUT || result == -ECONNRESET || result == -ENOTCONN || result == -EPIPE;
}

LogindPowerResult Unreachable(const std::string& address, const std::string& why) {
  return {LogindPowerError::kUnreachable, "logind cannot be reached on " + address + ": " + why};
}

}  // namespace

const char* LogindMethodName(LogindPowerAction action) {
  return action == LogindPowerAction::kReboot ? "Reboot" : "PowerOff";
}

LogindPowerResult AskLogindPower(const LogindPowerRequest& request) {
  const std::string address =
      request.bus_address.empty() ? SystemBusAddress() : request.bus_address;
  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  if (r < 0)
    return Unreachable(address, strerror(-r));
  BusHandle bus(raw);
  // A limit of 0 or less becomes 1 µs, so the call times out almost at once; 30000 ms becomes
  // 30000000 µs.
  const uint64_t limit_us =
      request.time_limit_ms > 0 ? static_cast<uint64_t>(request.time_limit_ms) * 1000 : 1;
  // The chain stops at the first failing step, leaving that step's negative errno in |r|.
  if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 ||
      (r = sd_bus_set_method_call_timeout(bus.get(), limit_us)) < 0 ||
      (r = sd_bus_start(bus.get())) < 0) {
    return Unreachable(address, strerror(-r));
  }

  BusError error;
  const int interactive = request.interactive ? 1 : 0;
  // The one "b" argument is logind's interactive flag; the reply is not kept, as success is all
  // that is read.
  r = sd_bus_call_method(bus.get(), kLogindService, kLogindPath, kLogindManager,
                         LogindMethodName(request.action), error.get(), nullptr, "b", interactive);
  if (r >= 0)
    return {};
  const std::string why = error.DescribeWithName(r);
  if (NobodyAnswered(*error.get(), r))
    return Unreachable(address, why);
  return {LogindPowerError::kRefused,
          std::string("logind refused ") + LogindMethodName(request.action) + ": " + why};
}

}  // namespace platform
