#include "tests/support/private_bus.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/path_root.h"
#include "tests/support/run_program.h"

extern char** environ;

namespace ravelo_test {
namespace {

constexpr int kAddressFd = 3;

// Like the system bus's own policy: anyone connects and sends signals;
// method calls go only to the bus itself and to |services|, the only names
// that can be owned.
std::string BusConfig(const std::string& socket_path, const std::vector<std::string>& services) {
  std::string service_rules;
  for (const std::string& service : services) {
    service_rules += "    <allow own=\"" + service + "\"/>\n";
    service_rules += "    <allow send_destination=\"" + service + "\"/>\n";
  }
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
         socket_path + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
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
)" + service_rules +
         R"(  </policy>
</busconfig>
)";
}

}  // namespace

PrivateSystemBus::PrivateSystemBus(const std::vector<std::string>& services) {
  std::string folder = platform::ResolvePath("/run/dbus");
  std::filesystem::create_directories(folder);
  std::string socket_path = folder + "/system_bus_socket";
  std::filesystem::remove(socket_path);
  std::string config_path = folder + "/test-system-bus.conf";
  std::ofstream(config_path) << BusConfig(socket_path, services);

  int address_pipe[2];
  if (pipe2(address_pipe, O_CLOEXEC) != 0)
    return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, address_pipe[1], kAddressFd);
  std::vector<std::string> args = {"dbus-daemon", "--config-file=" + config_path,
                                   "--nofork",    "--nopidfile",
                                   "--nosyslog",  "--print-address=" + std::to_string(kAddressFd)};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(address_pipe[1]);
  if (rc != 0) {
    pid_ = -1;
    close(address_pipe[0]);
    return;
  }

  // The daemon prints its address once it listens, then a line feed.
  std::string line;
  const int64_t deadline = MonotonicMs() + 10000;
  for (int64_t now = MonotonicMs(); now < deadline && line.find('\n') == std::string::npos;
       now = MonotonicMs()) {
    pollfd fd = {address_pipe[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(deadline - now)) <= 0)
      continue;
    char buffer[512];
    ssize_t got = read(address_pipe[0], buffer, sizeof(buffer));
    if (got <= 0 && errno != EINTR)
      break;
    if (got > 0)
      line.append(buffer, static_cast<size_t>(got));
  }
  close(address_pipe[0]);
  if (line.find('\n') != std::string::npos)
    address_ = line.substr(0, line.find('\n'));
}

PrivateSystemBus::~PrivateSystemBus() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

BusSignalObserver::BusSignalObserver(const std::string& address,
                                     const char* path,
                                     const char* interface,
                                     const char* member) {
  sd_bus* bus = nullptr;
  if (address.empty() || sd_bus_new(&bus) < 0)
    return;
  std::string rule = std::string("type='signal',path='") + path + "',interface='" + interface +
                     "',member='" + member + "'";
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
  Pump(MonotonicMs() + grace_ms, [] { return false; });
  return count_;
}

}  // namespace ravelo_test
