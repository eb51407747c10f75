// Notifications that cross processes: a D-Bus signal without arguments on the
// system bus, which any process may observe.
//
// The system's one such notification is "touched settings": the enabler tool
// posts it after every preference it writes and the setup assistant observes
// it (with QtDBus) to learn that the computer should restart.
//
// The bus is the one DBUS_SYSTEM_BUS_ADDRESS names; without it, the system
// bus's socket "/run/dbus/system_bus_socket" resolved under the path root, so
// that a program running under a test's root never reaches the host's bus.
// Tests start a private dbus-daemon and point the variable at it.
//
// Posting connects, sends, flushes (sd_bus_flush: the signal has left this
// process when the call returns) and disconnects, within a time limit. Not
// reaching a bus is a result the caller reports, not a failure of its job.
//
// Plain functions; any thread may call them.

#ifndef RAVELO_PLATFORM_BUS_BUS_SIGNAL_H_
#define RAVELO_PLATFORM_BUS_BUS_SIGNAL_H_

#include <cstdint>
#include <string>

namespace platform {

struct BusSignal {
  const char* path;
  const char* interface;
  const char* member;
};

// "com.halvex.ravelo.setupassistant.touchedsettings": a preference was
// written for the setup assistant.
inline constexpr BusSignal kTouchedSettingsSignal = {
    "/com/halvex/ravelo/setupassistant", "com.halvex.ravelo.setupassistant", "TouchedSettings"};

enum class BusSignalError {
  kNone,
  kNoBus,       // no bus could be reached at the address
  kSendFailed,  // connected, but the signal could not be sent in time
};

struct BusSignalResult {
  BusSignalError error = BusSignalError::kNone;
  // Why, for a log line; empty on success.
  std::string message;
};

// The address posts go to, as the header describes.
std::string SystemBusAddress();

// Posts |signal| on the system bus, waiting at most |time_limit_ms| of the
// platform clock's monotonic time for the bus.
BusSignalResult PostSystemBusSignal(const BusSignal& signal, int64_t time_limit_ms = 5000);

}  // namespace platform

#endif  // RAVELO_PLATFORM_BUS_BUS_SIGNAL_H_
