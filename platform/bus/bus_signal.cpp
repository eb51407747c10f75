/*
 * Builds the system bus address and posts one signal without arguments over a fresh sd-bus
 * connection. PostSystemBusSignal sets the address, starts the client and queues the signal. It
 * then runs the connection until it is ready and has nothing left to write, bounded by a deadline
 * on the platform clock's monotonic time, and flushes. Each failure becomes a BusSignalResult
 * whose error tells whether the connection ever became ready.
 */
#include "platform/bus/bus_signal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>

#include <cctype>

#include "platform/base/path_root.h"
#include "platform/bus/sd_bus_handles.h"
#include "platform/time/clock.h"

namespace platform {
namespace {

constexpr char kAddressVariable[] = "DBUS_SYSTEM_BUS_ADDRESS";
constexpr char kSystemBusSocket[] = "/run/dbus/system_bus_socket";

// A D-Bus address value: bytes outside a small safe set are %-escaped.
std::string EscapeAddressValue(const std::string& value) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (unsigned char c : value) {
    // For example, a space (0x20) becomes "%20", while letters, digits and the listed punctuation
    // pass through unchanged.
    if (isalnum(c) || strchr("-_/.\\*", c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

BusSignalResult Failure(BusSignalError error, const std::string& what, int negative_errno) {
  // sd-bus returns negative errno values, so the sign is flipped before strerror.
  return BusSignalResult{error, what + ": " + strerror(-negative_errno)};
}

}  // namespace

std::string SystemBusAddress() {
  const char* address = getenv(kAddressVariable);
  if (address && *address)
    return address;
  return "unix:path=" + EscapeAddressValue(ResolvePath(kSystemBusSocket));
}

BusSignalResult PostSystemBusSignal(const BusSignal& signal, int64_t time_limit_ms) {
  const std::string address = SystemBusAddress();
  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  if (r < 0)
    return Failure(BusSignalError::kNoBus, "cannot make a bus connection", r);
  BusHandle bus(raw);
  if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 || (r = sd_bus_start(bus.get())) < 0) {
    return Failure(BusSignalError::kNoBus, "cannot reach the system bus at " + address, r);
  }
  r = sd_bus_emit_signal(bus.get(), signal.path, signal.interface, signal.member, nullptr);
  if (r < 0)
    return Failure(BusSignalError::kSendFailed, std::string("cannot send ") + signal.member, r);

  // The connection finishes its greeting and writes the signal out; wait for
  // both, but not for ever: a bus that does not answer must not hang the
  // caller.
  Clock& clock = GetClock();
  // Milliseconds become microseconds: the default of 5000 puts the deadline 5,000,000 microseconds
  // ahead.
  const int64_t deadline = clock.MonotonicMicros() + time_limit_ms * 1000;
  for (;;) {
    r = sd_bus_process(bus.get(), nullptr);
    bool ready = sd_bus_is_ready(bus.get()) > 0;
    if (r < 0) {
      // A failure after the connection became ready is a failed send; a connection that never
      // became ready means the bus was not reached.
      return Failure(ready ? BusSignalError::kSendFailed : BusSignalError::kNoBus,
                     "the system bus at " + address + " failed", r);
    }
    // Work was done, so process again before waiting, since more may already be pending.
    if (r > 0)
      continue;
    uint64_t queued = 0;
    sd_bus_get_n_queued_write(bus.get(), &queued);
    // Finished only when the greeting is complete and none of the signal's bytes remain queued.
    if (ready && queued == 0)
      break;
    int64_t remaining = deadline - clock.MonotonicMicros();
    if (remaining <= 0) {
      return BusSignalResult{ready ? BusSignalError::kSendFailed : BusSignalError::kNoBus,
                             "the system bus at " + address + " did not answer in time"};
    }
    // Sleeps until the bus has something to do or the remaining microseconds pass; an interrupted
    // wait just goes round the loop again.
    r = sd_bus_wait(bus.get(), static_cast<uint64_t>(remaining));
    if (r < 0 && r != -EINTR)
      return Failure(BusSignalError::kSendFailed, "waiting for the system bus failed", r);
  }
  r = sd_bus_flush(bus.get());
  if (r < 0)
    return Failure(BusSignalError::kSendFailed, std::string("cannot flush ") + signal.member, r);
  return BusSignalResult{};
}

}  // namespace platform
