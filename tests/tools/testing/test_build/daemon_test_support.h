// What the tests that run the daemon's test build as a process share: where
// the daemon keeps its log and finds its strings, the settings that point it
// at a test server, and the questions a test asks it from outside.

#ifndef RAVELO_TESTS_TOOLS_TESTING_TEST_BUILD_DAEMON_TEST_SUPPORT_H_
#define RAVELO_TESTS_TOOLS_TESTING_TEST_BUILD_DAEMON_TEST_SUPPORT_H_

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/Application/Context.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port_client.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"
#include "tools/testing/test_build/control_protocol.h"
#include "tools/testing/test_build/journal.h"
#include "tools/testing/test_server/test_server.h"

namespace daemon_test {

constexpr char kDomain[] = "com.halvex.ravelo";
constexpr char kLogPath[] = "/Library/Logs/com.halvex.ravelo.daemon.log";
constexpr char kStringsPath[] =
    "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/English.lproj/"
    "Localizable.strings";
constexpr char kWelcome[] = "Welcome to the Main Library. Log on with your library card.";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces every |from| in |text| by |to|; false when there was none, so
// that a scenario edit which no longer finds its line fails its test.
inline bool ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  bool found = false;
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
    text->replace(at, from.size(), to);
    at += to.size();
    found = true;
  }
  return found;
}

// Asks |done| every 10 ms until it holds (true) or |limit_ms| have passed
// (false): for what another process does in its own time.
inline bool PollUntil(const std::function<bool()>& done, int64_t limit_ms) {
  const int64_t deadline = ravelo_test::MonotonicMs() + limit_ms;
  while (!done()) {
    if (ravelo_test::MonotonicMs() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Points the daemon at the test server on |server_port|, with its push
// listener on |client_port| and its log on; lays the plug-in bundle's
// strings table where the daemon reads it. No log or cache folder is made
// here: the daemon makes its own.
inline void WriteDaemonSettings(uint16_t server_port, uint16_t client_port) {
  const std::pair<const char*, std::string> kSettings[] = {
      {"Client Enabled", "1"},
      {"Server Address", "127.0.0.1"},
      {"Server Port", std::to_string(server_port)},
      {"Client Port", std::to_string(client_port)},
      {"Client Logging Enabled", "1"},
  };
  for (const auto& [key, value] : kSettings)
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, key, value)) << key;
  ravelo_test::WriteFileUnderRoot(kStringsPath, ReadFile(RAVELO_STRINGS_TABLE));
}

// The daemon's reply to a control command; empty when it did not answer.
inline std::string Control(const std::string& command) {
  platform::LocalPortClient control(test_build::kControlPortName);
  return control.Send(test_build::kControlMessageId, command, 5000, 60000).data;
}

inline std::string Log() {
  return ravelo_test::ReadFileUnderRoot(kLogPath);
}
inline std::string Journal() {
  return ravelo_test::ReadFileUnderRoot(test_build::kJournalPath);
}

// Whether the daemon's plug-in port takes a connection. (A killed daemon
// leaves its socket file behind, so the file alone says nothing.)
inline bool PluginPortTakesConnections() {
  const std::string path = platform::ResolvePath("/var/run/com.halvex.ravelo.daemon");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path))
    return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool taken =
      fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (fd >= 0)
    close(fd);
  return taken;
}

// Starts the daemon's test build as |daemon| and waits, |limit_ms| at most
// for each, until its control socket answers and its plug-in port takes
// connections; false when it did not start or has exited meanwhile.
inline bool StartTestBuild(ravelo_test::ProgramProcess* daemon,
                           int64_t limit_ms,
                           std::vector<std::string> extra_args = {},
                           const std::map<std::string, std::string>& environment = {}) {
  if (!daemon->Start(RAVELO_DAEMON_TEST_BUILD, std::move(extra_args), environment))
    return false;
  return PollUntil(
             [&] { return Control("status").rfind("ok", 0) == 0 || daemon->WaitForExit(0) != -1; },
             limit_ms) &&
         daemon->running() && PollUntil(PluginPortTakesConnections, limit_ms);
}

// How many requests for |verb| |server| has recorded.
inline size_t ServerCount(const test_server::TestServer& server, const std::string& verb) {
  size_t count = 0;
  for (const test_server::RecordedRequest& request : server.GetRequests())
    count += request.verb == verb ? 1 : 0;
  return count;
}

// The scenario |scenario_text| with every verb answered by silence: the
// connection stays open and nothing comes back.
inline std::string SilentScenario(const std::string& scenario_text) {
  std::istringstream lines(scenario_text);
  std::string line;
  std::string silent;
  while (std::getline(lines, line)) {
    if (line.rfind("verb ", 0) == 0)
      silent += line + "\n  silent\n";
  }
  return silent;
}

// The first message begins the daemon's start-up and is answered at once,
// while the start-up goes on off the port's thread: waits until its log says
// every part has started (the push listener among them).
inline bool WaitForStartUp(int64_t limit_ms) {
  return PollUntil([] { return Log().find(CContext::kStartedLogLine) != std::string::npos; },
                   limit_ms);
}

}  // namespace daemon_test

#endif  // RAVELO_TESTS_TOOLS_TESTING_TEST_BUILD_DAEMON_TEST_SUPPORT_H_
