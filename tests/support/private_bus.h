// A private bus for one test: a dbus-daemon of our own, listening on a
// socket under the test's root, so nothing ever reaches the host's buses.
// As a system bus (PrivateSystemBus), any user may connect and send signals,
// no one may own names but the services the test names, and method calls go
// only to those; programs the test starts are pointed at it with
// DBUS_SYSTEM_BUS_ADDRESS. As a user's session bus, any user may connect,
// send, receive and own names (the user a helper runs as is not the one the
// bus runs as). Its address comes back on the daemon's standard output.
//
// BusSignalObserver connects to such a bus and counts the signals that match
// one path, interface and member.
//
// The test's own thread drives both.

#ifndef RAVELO_TESTS_SUPPORT_PRIVATE_BUS_H_
#define RAVELO_TESTS_SUPPORT_PRIVATE_BUS_H_

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bus/bus_signal.h"
#include "tests/support/program.h"

namespace ravelo_test {

class PrivateBus {
 public:
  enum class Kind { kSystem, kSession };

  // Starts the daemon listening on |socket_path| and waits (a few seconds at
  // most) for its address. |services| (a system bus) are the names a fake
  // service of the test may own and be called at, as the real system bus
  // allows logind's.
  PrivateBus(Kind kind,
             const std::string& socket_path,
             const std::vector<std::string>& services = {});
  // Stops the daemon this object started (by its process id) and reaps it.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon could not be started.
  const std::string& address() const { return address_; }
  // What the daemon wrote on its standard error (why it did not start).
  std::string error() const { return daemon_.Err(); }
  // Stops the daemon now, as a user's logging out does.
  void Stop();

 private:
  ProgramProcess daemon_;
  std::string address_;
};

// The system bus, at its place under the test's root
// (/run/dbus/system_bus_socket).
class PrivateSystemBus : public PrivateBus {
 public:
  explicit PrivateSystemBus(const std::vector<std::string>& services = {});
};

class BusSignalObserver {
 public:
  // Connects to |address| and subscribes to the signal before returning, so
  // that every signal sent afterwards is seen.
  BusSignalObserver(const std::string& address,
                    const char* path,
                    const char* interface,
                    const char* member);
  BusSignalObserver(const std::string& address, const platform::BusSignal& signal)
      : BusSignalObserver(address, signal.path, signal.interface, signal.member) {}
  ~BusSignalObserver();
  BusSignalObserver(const BusSignalObserver&) = delete;
  BusSignalObserver& operator=(const BusSignalObserver&) = delete;

  bool connected() const { return bus_ != nullptr; }

  // Reads the bus until |expected| signals have arrived in all or
  // |time_limit_ms| have passed, then for |grace_ms| more, so that a signal
  // too many shows up too. Returns how many arrived in all.
  int CountSignals(int expected, int64_t time_limit_ms = 10000, int64_t grace_ms = 300);

 private:
  static int OnSignal(sd_bus_message* message, void* self, sd_bus_error* error);
  // Processes the bus until |until_ms| or until |stop| holds.
  template <typename Stop>
  void Pump(int64_t until_ms, Stop stop);

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  int count_ = 0;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_PRIVATE_BUS_H_
