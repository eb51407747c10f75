// daemon-figures: what the daemon costs, measured on its test build as a
// process against the test server on loopback, in a temporary root, side by
// side in one run. Run by hand (never by CI):
//
//   build/default/bench/daemon-figures [IDLE_SECONDS] [LOG_ONS]
//
// Figures, with their targets:
// - idle CPU: the daemon's user + system time over IDLE_SECONDS (default 60)
//   of real time with nobody at the computer, as a share of one core
//   (target under 0.1%);
// - resident memory (VmRSS, VmHWM) after start-up and after the log-ons
//   (target under 8 MiB);
// - a log-on through the plug-in port (AuthenticateUser, which asks the
//   server for the password check and the patron's record), LOG_ONS times
//   (default 200), p50/p95/max (target p95 under 5 ms);
// - from the expiry of a session to the forced log-out in the journal:
//   the real time between the control socket's advance across the end and
//   the journal's "RaveloLogout" line (target within 1 s).

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_port_client.h"
#include "platform/path_root.h"
#include "platform/preferences.h"
#include "tests/support/loopback_port.h"
#include "tests/support/program_process.h"
#include "tools/plugin_standin/plugin_standin.h"
#include "tools/test_build/control_protocol.h"
#include "tools/test_build/journal.h"
#include "tools/test_server/scenario.h"
#include "tools/test_server/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::string Control(const std::string& command) {
  platform::LocalPortClient control(test_build::kControlPortName);
  return control.Send(test_build::kControlMessageId, command, 5000, 60000).data;
}

// utime + stime of |pid|, in clock ticks.
long long CpuTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14)
      utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

std::string MemoryLine(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line, out;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0 ||
        line.rfind("RssAnon:", 0) == 0 || line.rfind("RssFile:", 0) == 0)
      out += " " + line;
  }
  return out;
}

bool WaitFor(const std::function<bool()>& done, int limit_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? atoi(argv[1]) : 60;
  const int log_ons = argc > 2 ? atoi(argv[2]) : 200;
  char root_template[] = "/tmp/rvb.XXXXXX";
  if (!mkdtemp(root_template)) {
    perror("mkdtemp");
    return 2;
  }
  const std::string root = root_template;
  setenv("RAVELO_ROOT", root.c_str(), 1);

  std::string text, error;
  if (!test_server::ReadScenarioText(RAVELO_SAMPLE_SCENARIO, &text, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // The daemon's clock moves on alone here: the server does not set it back.
  const std::string sync = "verb raveloservertimesynch\n  reply\n    datetime now";
  if (size_t at = text.find(sync); at != std::string::npos)
    text.replace(at, sync.size(), "verb raveloservertimesynch\n  error \"no clock\"");
  // No extension from the server: the session ends.
  const std::string extend = "verb canextend\n  status 0\n    int32 1";
  if (size_t at = text.find(extend); at != std::string::npos)
    text.replace(at, extend.size(), "verb canextend\n  status 0\n    int32 0");
  test_server::Scenario scenario;
  if (!test_server::ParseScenario(text, "sample", &scenario, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  test_server::TestServer server(std::move(scenario));
  if (!server.Start(0, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  ravelo_test::LoopbackPort client_port(ravelo_test::LoopbackPort::kForListener);
  const std::pair<const char*, std::string> kSettings[] = {
      {"Client Enabled", "1"},
      {"Server Address", "127.0.0.1"},
      {"Server Port", std::to_string(server.GetPort())},
      {"Client Port", std::to_string(client_port.port())},
      {"Client Logging Enabled", "1"},
  };
  for (const auto& [key, value] : kSettings)
    platform::Preferences::SetString("com.halvex.ravelo", key, value);
  std::filesystem::create_directories(platform::ResolvePath("/Library/Logs"));
  const std::string strings_dir = platform::ResolvePath(
      "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/English.lproj");
  std::filesystem::create_directories(strings_dir);
  std::filesystem::copy_file(RAVELO_STRINGS_TABLE, strings_dir + "/Localizable.strings");

  ravelo_test::ProgramProcess daemon;
  if (!daemon.Start(RAVELO_DAEMON_TEST_BUILD, {RAVELO_DAEMON_TEST_BUILD})) {
    fprintf(stderr, "the test build did not start\n");
    return 2;
  }
  plugin_standin::PluginStandIn standin;
  if (!WaitFor([] { return Control("status").rfind("ok", 0) == 0; }, 20000) ||
      !WaitFor(
          [&] { return standin.Call("IsReserved").outcome == plugin_standin::CallOutcome::kReply; },
          20000)) {
    fprintf(stderr, "the daemon did not answer: %s\n", daemon.Err().c_str());
    return 2;
  }
  standin.Call("PluginStartup");
  std::this_thread::sleep_for(std::chrono::seconds(2));

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("load average at start: %.2f %.2f %.2f, %ld cores\n", load[0], load[1], load[2],
         sysconf(_SC_NPROCESSORS_ONLN));
  printf("memory after start-up:%s\n", MemoryLine(daemon.pid()).c_str());

  // Idle CPU.
  const long long ticks_before = CpuTicks(daemon.pid());
  const Clock::time_point idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const long long ticks = CpuTicks(daemon.pid()) - ticks_before;
  const double seconds = std::chrono::duration<double>(Clock::now() - idle_start).count();
  const double cpu = 100.0 * ticks / sysconf(_SC_CLK_TCK) / seconds;
  printf("idle CPU over %.0f s: %lld ticks = %.3f%% of one core (target < 0.1%%)\n", seconds, ticks,
         cpu);

  // Log-ons through the plug-in port.
  std::vector<double> times;
  int logged_on = 0;
  for (int i = 0; i < log_ons; ++i) {
    standin.Call("CommenceUserAuthentication");
    const Clock::time_point start = Clock::now();
    plugin_standin::PluginCallResult result =
        standin.Call("AuthenticateUser", {"patron1", "1234", ""});
    times.push_back(Ms(Clock::now() - start));
    logged_on += !result.fields.empty() && result.fields[0] == "1";
    standin.Call("CancelUserAuthentication");
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    printf(
        "log-on (AuthenticateUser) x%zu, %d accepted: p50 %.3f ms, p95 %.3f ms, max %.3f ms "
        "(target p95 < 5 ms)\n",
        times.size(), logged_on, times[times.size() / 2], times[times.size() * 95 / 100],
        times.back());
  }
  printf("memory after the log-ons:%s\n", MemoryLine(daemon.pid()).c_str());

  // From expiry to the forced log-out.
  standin.Call("CommenceUserAuthentication");
  standin.Call("AuthenticateUser", {"patron1", "1234", ""});
  standin.Call("AuthenticateComplete");
  Control("console-user patron1 1001");
  standin.Call("StartSession");
  const std::string journal_path = root + test_build::kJournalPath;
  auto forced = [&] { return ReadFile(journal_path).find("RaveloLogout") != std::string::npos; };
  double latency = -1;
  for (int step = 0; step < 400 && latency < 0; ++step) {
    // Close to the end in one move, then a minute at a time.
    plugin_standin::PluginCallResult left = standin.Call("GetRemainingSeconds");
    const long long remaining = left.fields.empty() ? 0 : atoll(left.fields[0].c_str());
    if (remaining > 120) {
      Control("advance " + std::to_string(remaining - 90) + " 5");
      continue;
    }
    const Clock::time_point start = Clock::now();
    Control("advance 60 5");
    if (WaitFor(forced, 1500))
      latency = Ms(Clock::now() - start);
  }
  if (latency >= 0)
    printf(
        "expiry to forced log-out: %.1f ms after the minute that crossed the end "
        "(target < 1000 ms)\n",
        latency);
  else
    printf("expiry to forced log-out: no forced log-out within 4 hours of the daemon's time\n");

  daemon.Terminate();
  daemon.WaitForExit(10000);
  server.Stop();
  std::filesystem::remove_all(root);
  return 0;
}
