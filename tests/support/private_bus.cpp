/*
 * Runs a private dbus-daemon from a configuration it generates, and counts matching signals on it
 * through sd-bus. PrivateBus writes BusConfig's XML to a scratch file, starts the daemon with
 * --print-address=1 and takes its first output line as the address. BusSignalObserver opens a
 * client connection there with a match whose callback bumps count_, and CountSignals drives that
 * connection on the calling thread.
 */
#include "tests/support/private_bus.h"

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/path_root.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"

namespace ravelo_test {
namespace {

// Like the system bus's own policy: anyone connects and sends signals;
// method calls go only to the bus itself and to |services|, the only names
// that can be owned.
constexpr char kSystemPolicy[] = R"(    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Peer"/>
)";

// A user's session bus that any user may use.
constexpr char kSessionPolicy[] = R"(    <allow user="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
)";

// For each named service, adds a rule to own it and one to send to it, after the kind's base
// policy.
std::string BusConfig(PrivateBus::Kind kind,
                      const std::string& socket_path,
                      const std::vector<std::string>& services) {
  std::string policy = kind == PrivateBus::Kind::kSystem ? kSystemPolicy : kSessionPolicy;
  for (const std::string& service : services) {
    policy += "    <allow own=\"" + service + "\"/>\n";
    policy += "    <allow send_destination=\"" + service + "\"/>\n";
  }
  return std::string(
             R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)") +
         (kind == PrivateBus::Kind::kSystem ? "system" : "session") + R"(</type>
  <listen>unix:path=)" +
         socket_path + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
)" + policy +
         R"(  </policy>
</busconfig>
)";
}

}  // namespace

PrivateBus::PrivateBus(Kind kind,
                       const std::string& socket_path,
                       const std::vector<std::string>& services) {
  // Any socket file already at the path is removed first, so the daemon can bind there.
  std::filesystem::remove(socket_path);
  const std::string config_path = MakeScratchDir() + "/bus.conf";
  std::ofstream(config_path) << BusConfig(kind, socket_path, services);
  if (!daemon_.Start("/usr/bin/dbus-daemon", {"--config-file=" + config_path, "--nofork",
                                              "--nopidfile", "--nosyslog", "--print-address=1"}))
    return;
  // The daemon prints its address once it listens.
  std::string line;
  if (daemon_.ReadLine(&line))
    address_ = line;
}

PrivateBus::~PrivateBus() {
  Stop();
}

void PrivateBus::Stop() {
  // Returns at once when the daemon has ended or never started, so calling Stop before the
  // destructor signals it only once.
  if (!daemon_.running())
    return;
  daemon_.Terminate();
  daemon_.Finish();
}

PrivateSystemBus::PrivateSystemBus(const std::vector<std::string>& services)
    : PrivateBus(
          Kind::kSystem,
          [] {
            // ResolvePath places the directory under the test's root; it is created so the daemon
            // has somewhere to bind the socket.
            const std::string folder = platform::ResolvePath("/run/dbus");
            std::filesystem::create_directories(folder);
            return folder + "/system_bus_socket";
          }(),
          services) {}

BusSignalObserver::BusSignalObserver(const std::string& address,
                                     const char* path,
                                     const char* interface,
                                     const char* member) {
  sd_bus* bus = nullptr;
  // On any failure bus_ stays null, so connected() is false and CountSignals returns -1.
  if (address.empty() || sd_bus_new(&bus) < 0)
    return;
  std::string rule = std::string("type='signal',path='") + path + "',interface='" + interface +
                     "',member='" + member + "'";
  // Setting bus_client makes start perform the client handshake with the daemon; the match is
  // added before the constructor returns.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0 || sd_bus_add_match(bus, &slot_, rule.c_str(), OnSignal, this) < 0) {
    sd_bus_flush_close_unref(bus);
    return;
  }
  bus_ = bus;
}

BusSignalObserver::~BusSignalObserver() {
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

int BusSignalObserver::OnSignal(sd_bus_message*, void* self, sd_bus_error*) {
  ++static_cast<BusSignalObserver*>(self)->count_;
  return 0;
}

template <typename Stop>
void BusSignalObserver::Pump(int64_t until_ms, Stop stop) {
  while (!stop()) {
    // A positive result means a message was handled and more may be queued, so it processes again
    // without waiting; zero means idle, so it waits for what remains of the time, converted to the
    // microseconds sd_bus_wait takes.
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0)
      return;
    if (r > 0)
      continue;
    int64_t remaining = until_ms - MonotonicMs();
    if (remaining <= 0)
      return;
    sd_bus_wait(bus_, static_cast<uint64_t>(remaining) * 1000);
  }
}

int BusSignalObserver::CountSignals(int expected, int64_t time_limit_ms, int64_t grace_ms) {
  if (!bus_)
    return -1;
  Pump(MonotonicMs() + time_limit_ms, [&] { return count_ >= expected; });
  // The second pass never stops early, so extra signals arriving within grace_ms are counted; e.g.
  // expected 1 with two sent returns 2.
  Pump(MonotonicMs() + grace_ms, [] { return false; });
  return count_;
}

}  // namespace ravelo_test
