// daemon-figures: what the daemon costs, measured side by side in one run,
// each part in a temporary root of its own. Run by hand (never by CI), pinned
// to one core for steady figures:
//
//   taskset -c 3 build/default/bench/daemon-figures [--idle SECONDS]
//       [--log-ons N] [--repeats N] [--test-build PATH] [--program PATH]
//       [--floor PATH] [--no-curves | --curves-only] [--pairs N]
//       [--smaps FOLDER]
//
// Figures, with their targets:
// - idle: the test build started on the real clock (--real-clock), nobody at
//   the computer, its user + system time over SECONDS (default 60) as a share
//   of one core (target under 0.1%), and its wake-ups a second, the context
//   switches of all its threads (target at most 2);
// - memory: the anonymous pages (heap, arenas, stacks: what the daemon itself
//   allocates) beside the floor's anonymous pages read in the same run
//   (target: at most the floor's + 0.3 MiB), and the program's own file
//   pages (its code and tables that it touched: what is resident of its own
//   binary), of the test build idle and after the log-ons; resident,
//   proportional and private are printed too, but they measure the rest of
//   the machine as much as the daemon (a shared library's pages count as
//   private while no other process maps them). Each caught at its exit too: RaveloDaemon
//   itself, which refuses to install the computer's actions in a temporary
//   root and aborts before its own start-up, so that its reading holds its
//   libraries loaded and little else (the share the test build leaves out:
//   libsystemd); the test build in a root where the client is not enabled,
//   after start-up has read the preferences; and the floor (memory-floor):
//   OpenSSL started as the daemon starts it, a key pair of its size and one
//   AES block, in a program with nothing of the daemon's own, which is what
//   the system's libraries cost on this machine before any of the daemon's
//   code, heap or threads (read three times; the median is the floor);
// - a log-on through the plug-in port (AuthenticateUser), N times (default
//   200), p50/p95/max (target p95 under 5 ms), on the manual clock;
// - expiry to the forced log-out, timed inside the daemon: the clock is moved
//   one second at a time across the session's end, and the journal's real
//   stamps give the time from the move that made the session expire to the
//   "RaveloLogout" line (target within 1 s);
// - the stored lists' curves (list_curves.h), each time beside what n log n
//   and n squared would give (target: load 10,000 reservations within
//   30 ms; every curve near n log n);
// - the paired figures (paired_figures.h): the codec, the request and the
//   reservation load, each beside its bare reference in one loop.
//
// RaveloDaemon is only ever started in a temporary root, where "Client
// Enabled" is absent and the guard on the computer's actions stops it before
// it could act; it is traced so that its memory can be read at its exit, and
// killed should this program end first.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/list_curves.h"
#include "bench/paired_figures.h"
#include "client/Shared/RVSharedNames.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port_client.h"
#include "tests/support/loopback_port.h"
#include "tests/support/program.h"
#include "tools/testing/plugin_standin/plugin_standin.h"
#include "tools/testing/test_build/control_protocol.h"
#include "tools/testing/test_build/journal.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  int idle_seconds = 60;
  int log_ons = 200;
  int repeats = 5;
  int pairs = 31;
  std::string test_build = RAVELO_DAEMON_TEST_BUILD;
  std::string program = RAVELO_DAEMON_PROGRAM;
  std::string floor = RAVELO_MEMORY_FLOOR;
  bool curves = true;
  // False: only the curves, no daemon started (for profiling the lists).
  bool daemon = true;
};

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

// CPU time of every thread of |pid|, in nanoseconds (schedstat: finer than
// the clock ticks of stat, which an idle daemon rarely reaches).
long long CpuNanoseconds(pid_t pid) {
  long long total = 0;
  std::error_code ignored;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
    total += atoll(ReadFile(task.path().string() + "/schedstat").c_str());
  return total;
}

// Context switches of every thread of |pid|: each is a wake-up of a thread
// that slept (voluntary) or was preempted.
long long ContextSwitches(pid_t pid) {
  long long total = 0;
  std::error_code ignored;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::istringstream status(ReadFile(task.path().string() + "/status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// Resident, proportional and private memory, in KiB, from smaps_rollup.
// Of the private pages, the anonymous ones are the daemon's own allocations
// (heap, arenas, stacks); the rest are pages of files only it maps (its own
// program, libraries' relocated tables).
struct Memory {
  long long rss = 0, pss = 0, priv = 0, anon = 0;
  // The resident pages of the process's own program file.
  long long program = 0;
};

// The floor's anonymous memory in this run, KiB; 0 until it is read.
long long gFloorAnonymous = 0;

// Where each reading also keeps the process's smaps (every mapping on its own),
// to tell what the private pages are; empty: nowhere.
std::string gSmapsFolder;

Memory ReadMemory(pid_t pid) {
  if (!gSmapsFolder.empty()) {
    static int reading = 0;
    std::ofstream(gSmapsFolder + "/smaps-" + std::to_string(++reading) + "-" + std::to_string(pid) +
                  ".txt")
        << ReadFile("/proc/" + std::to_string(pid) + "/smaps");
  }
  std::map<std::string, long long> kib;
  std::istringstream rollup(ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(rollup, line)) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && line.find(" kB") != std::string::npos)
      kib[line.substr(0, colon)] = atoll(line.c_str() + colon + 1);
  }
  Memory memory = {kib["Rss"], kib["Pss"], kib["Private_Clean"] + kib["Private_Dirty"],
                   kib["Anonymous"]};
  // The program's own file: every mapping whose path is the executable's.
  std::error_code ignored;
  const std::string program =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).string();
  std::istringstream smaps(ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
  bool in_program = false;
  while (!program.empty() && std::getline(smaps, line)) {
    if (line.find(" kB") == std::string::npos) {
      // A mapping's first line: address range, permissions, ..., path.
      in_program = line.size() > program.size() &&
                   line.compare(line.size() - program.size(), program.size(), program) == 0;
    } else if (in_program && line.rfind("Rss:", 0) == 0) {
      memory.program += atoll(line.c_str() + 4);
    }
  }
  return memory;
}

void PrintMemory(const char* what, const Memory& memory) {
  printf("  %-52s anonymous %4.2f MiB", what, memory.anon / 1024.0);
  if (gFloorAnonymous > 0)
    printf(" = floor's %4.2f %+5.2f (target <= +0.30)", gFloorAnonymous / 1024.0,
           (memory.anon - gFloorAnonymous) / 1024.0);
  printf(
      ", own program's file pages %4.2f MiB\n"
      "  %-52s (resident %5.2f MiB, proportional %5.2f MiB, private %5.2f MiB)\n",
      memory.program / 1024.0, "", memory.rss / 1024.0, memory.pss / 1024.0, memory.priv / 1024.0);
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

// The run's temporary root (the process reads RAVELO_ROOT once): made at
// the start, removed at the end.
const std::string& RootPath() {
  static const std::string root = [] {
    char root_template[] = "/tmp/rvb.XXXXXX";
    if (!mkdtemp(root_template)) {
      perror("mkdtemp");
      exit(2);
    }
    setenv("RAVELO_ROOT", root_template, 1);
    return std::string(root_template);
  }();
  return root;
}

// One part of the run in the root, emptied first: the daemon's settings, the
// test server's scenario and the plug-in's strings when |enabled|, nothing
// but the folders otherwise. Empties the root again when it goes.
class FigureRoot {
 public:
  explicit FigureRoot(bool enabled) : root_(RootPath()) {
    Empty();
    std::filesystem::create_directories(platform::ResolvePath("/Library/Logs"));
    std::filesystem::create_directories(platform::ResolvePath("/Library/Caches"));
    if (!enabled)
      return;
    std::string text, error;
    if (!test_server::ReadScenarioText(RAVELO_SAMPLE_SCENARIO, &text, &error))
      Fail(error);
    // The daemon's clock moves on alone here: the server does not set it back.
    Replace(&text, "verb raveloservertimesynch\n  reply\n    datetime now",
            "verb raveloservertimesynch\n  error \"no clock\"");
    // No extension from the server: the session ends.
    Replace(&text, "verb canextend\n  status 0\n    int32 1",
            "verb canextend\n  status 0\n    int32 0");
    test_server::Scenario scenario;
    if (!test_server::ParseScenario(text, "sample", &scenario, &error))
      Fail(error);
    server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
    if (!server_->Start(0, &error))
      Fail(error);
    client_port_ =
        std::make_unique<ravelo_test::LoopbackPort>(ravelo_test::LoopbackPort::kForListener);
    const std::pair<const char*, std::string> kSettings[] = {
        {"Client Enabled", "1"},
        {"Server Address", "127.0.0.1"},
        {"Server Port", std::to_string(server_->GetPort())},
        {"Client Port", std::to_string(client_port_->port())},
        {"Client Logging Enabled", "1"},
    };
    for (const auto& [key, value] : kSettings)
      platform::Preferences::SetString(kRaveloPreferencesDomain, key, value);
    const std::string strings_dir = platform::ResolvePath(
        "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/English.lproj");
    std::filesystem::create_directories(strings_dir);
    std::filesystem::copy_file(RAVELO_STRINGS_TABLE, strings_dir + "/Localizable.strings");
  }
  ~FigureRoot() {
    if (server_)
      server_->Stop();
    Empty();
  }
  FigureRoot(const FigureRoot&) = delete;
  FigureRoot& operator=(const FigureRoot&) = delete;

  const std::string& path() const { return root_; }

 private:
  void Empty() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(root_, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  }
  static void Replace(std::string* text, const std::string& from, const std::string& to) {
    if (size_t at = text->find(from); at != std::string::npos)
      text->replace(at, from.size(), to);
  }
  [[noreturn]] static void Fail(const std::string& error) {
    fprintf(stderr, "%s\n", error.c_str());
    exit(2);
  }

  const std::string root_;
  std::unique_ptr<ravelo_test::LoopbackPort> client_port_;
  std::unique_ptr<test_server::TestServer> server_;
};

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The daemon's clock, whole seconds.
long long VirtualNow() {
  const std::string status = Control("status");
  const size_t at = status.find("\nclock ");
  return at == std::string::npos ? 0LL : atoll(status.c_str() + at + 7) / 1000000;
}

// Logs patron1 on at the console; returns the daemon's time then.
long long StartSession(plugin_standin::PluginStandIn* standin) {
  standin->Call("CommenceUserAuthentication");
  standin->Call("AuthenticateUser", {"patron1", "1234", ""});
  standin->Call("AuthenticateComplete");
  Control("console-user patron1 1001");
  standin->Call("StartSession");
  return VirtualNow();
}

// Starts the test build and waits until the plug-in's port answers; the
// first call starts the daemon up.
bool StartTestBuild(const Settings& settings,
                    const std::vector<std::string>& args,
                    ravelo_test::ProgramProcess* daemon,
                    plugin_standin::PluginStandIn* standin) {
  if (!daemon->Start(settings.test_build, args)) {
    fprintf(stderr, "the test build did not start\n");
    return false;
  }
  if (!WaitFor([] { return Control("status").rfind("ok", 0) == 0; }, 20000) ||
      !WaitFor(
          [&] {
            return standin->Call("IsReserved").outcome == plugin_standin::CallOutcome::kReply;
          },
          20000)) {
    fprintf(stderr, "the daemon did not answer: %s\n", daemon->Err().c_str());
    return false;
  }
  standin->Call("PluginStartup");
  return true;
}

void Stop(ravelo_test::ProgramProcess* daemon) {
  daemon->Terminate();
  daemon->WaitForExit(10000);
}

void MeasureIdle(const Settings& settings) {
  FigureRoot root(true);
  ravelo_test::ProgramProcess daemon;
  plugin_standin::PluginStandIn standin;
  if (!StartTestBuild(settings, {"--real-clock"}, &daemon, &standin))
    return;
  if (Control("status").find("\nclock-kind real\n") == std::string::npos) {
    printf("idle: this test build has no real clock; its timers never fire idle: not measured\n");
    PrintMemory("test build, idle, manual clock", ReadMemory(daemon.pid()));
    Stop(&daemon);
    return;
  }
  // Start-up's exchanges and first timers out of the way.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long long cpu_before = CpuNanoseconds(daemon.pid());
  const long long switches_before = ContextSwitches(daemon.pid());
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(settings.idle_seconds));
  const long long cpu = CpuNanoseconds(daemon.pid()) - cpu_before;
  const long long switches = ContextSwitches(daemon.pid()) - switches_before;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  printf(
      "idle on the real clock over %.0f s: %.2f ms of CPU = %.4f%% of one core "
      "(target < 0.1%%), %.2f wake-ups/s (target <= 2)\n",
      seconds, cpu / 1e6, 100.0 * cpu / 1e9 / seconds, switches / seconds);
  PrintMemory("test build, idle on the real clock", ReadMemory(daemon.pid()));
  Stop(&daemon);
}

// Log-ons on the manual clock; then a session run out a minute at a time:
// returns how long after its start the daemon forced the log-out, or -1.
long long MeasureSessions(const Settings& settings) {
  FigureRoot root(true);
  ravelo_test::ProgramProcess daemon;
  plugin_standin::PluginStandIn standin;
  if (!StartTestBuild(settings, {}, &daemon, &standin))
    return -1;
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<double> times;
  int logged_on = 0;
  for (int i = 0; i < settings.log_ons; ++i) {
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
  PrintMemory("test build, after the log-ons", ReadMemory(daemon.pid()));

  // From expiry to the forced log-out, inside the daemon: this session is
  // run out a minute at a time to learn how long after its start the daemon
  // forces the log-out; MeasureExpiry times the next one closely.
  const std::string journal_path = platform::ResolvePath(test_build::kJournalPath);
  auto logouts = [&] { return CountOf(ReadFile(journal_path), "RaveloLogout"); };
  const long long first_start = StartSession(&standin);
  long long forced_after = -1;
  for (int minute = 0; minute < 24 * 60 && forced_after < 0; ++minute) {
    Control("advance 60 5");
    if (WaitFor([&] { return logouts() >= 1; }, 50))
      forced_after = VirtualNow() - first_start;
  }
  if (forced_after < 0) {
    printf("expiry to forced log-out: no forced log-out within a day of the daemon's time\n");
    Stop(&daemon);
    return -1;
  }
  Stop(&daemon);
  return forced_after;
}

// A second session, on a daemon of its own as fresh as the first, brought
// close to |forced_after| and then moved one second at a time.
void MeasureExpiry(const Settings& settings, long long forced_after) {
  FigureRoot root(true);
  ravelo_test::ProgramProcess daemon;
  plugin_standin::PluginStandIn standin;
  if (!StartTestBuild(settings, {}, &daemon, &standin))
    return;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string journal_path = platform::ResolvePath(test_build::kJournalPath);
  auto logouts = [&] { return CountOf(ReadFile(journal_path), "RaveloLogout"); };
  const long long second_start = StartSession(&standin);
  if (forced_after > 90)
    Control("advance " + std::to_string(forced_after - 90) + " 5");
  bool out = false;
  for (int second = 0; second < 200 && !out; ++second) {
    Control("advance 1 1");
    out = WaitFor([&] { return logouts() >= 1; }, 100);
  }
  if (!out) {
    printf("expiry to forced log-out: the second session was not forced out\n");
    Stop(&daemon);
    return;
  }
  // The last move of the clock before the second log-out line, and that
  // line.
  std::istringstream journal(ReadFile(journal_path));
  std::string line, last_move, logout;
  while (std::getline(journal, line) && logout.empty()) {
    if (line.find(" clock advancing ") != std::string::npos)
      last_move = line;
    else if (line.find("RaveloLogout") != std::string::npos)
      logout = line;
  }
  auto real = [](const std::string& journal_line) {
    const size_t at = journal_line.find(" @");
    return at == std::string::npos ? -1.0 : atof(journal_line.c_str() + at + 2);
  };
  if (last_move.empty() || real(last_move) < 0 || real(logout) < 0) {
    printf("expiry to forced log-out: the journal has no stamped clock move before it\n");
  } else {
    printf(
        "expiry to forced log-out, inside the daemon: %.2f ms from the clock's move across the "
        "end (virtual %s, %lld s after the session's start) to the log-out (virtual %s) "
        "(target < 1000 ms)\n",
        (real(logout) - real(last_move)) * 1000.0, last_move.substr(11, 8).c_str(),
        VirtualNow() - second_start, logout.substr(11, 8).c_str());
  }
  Stop(&daemon);
}

// Starts |path| in a root where the client is not enabled and reads its
// memory when it exits: traced, stopped at its exit, read, let go. Nothing
// when it could not be read or the program did not end as |expected|: one
// that failed elsewhere did not load what the figure stands for.
enum class ExpectedEnd { kExitZero, kAbort };

std::optional<Memory> MemoryAtExit(const std::string& path, ExpectedEnd expected) {
  FigureRoot root(false);
  const pid_t child = fork();
  if (child < 0)
    return std::nullopt;
  if (child == 0) {
    // The refusal's abort leaves no core file behind.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  std::optional<Memory> memory;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return std::nullopt;
  }
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  while (waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      const bool as_expected = expected == ExpectedEnd::kAbort
                                   ? WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT
                                   : WIFEXITED(status) && WEXITSTATUS(status) == 0;
      return as_expected ? memory : std::nullopt;
    }
    int signal = 0;
    if (WIFSTOPPED(status)) {
      if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
        memory = ReadMemory(child);
      else if (WSTOPSIG(status) != SIGTRAP)
        signal = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, child, nullptr, signal);
  }
  return memory;
}

// The floor's memory, read three times: the median anonymous figure becomes
// the floor every later reading is set beside.
void MeasureFloor(const Settings& settings) {
  std::vector<Memory> readings;
  for (int i = 0; i < 3; ++i) {
    if (std::optional<Memory> memory = MemoryAtExit(settings.floor, ExpectedEnd::kExitZero))
      readings.push_back(*memory);
  }
  if (readings.empty()) {
    printf("floor: failed, or could not be read: anonymous memory is printed alone\n");
    return;
  }
  std::sort(readings.begin(), readings.end(),
            [](const Memory& a, const Memory& b) { return a.anon < b.anon; });
  gFloorAnonymous = readings[readings.size() / 2].anon;
  printf("floor (memory-floor at exit, %zu readings): anonymous %4.2f MiB (%4.2f-%4.2f)\n",
         readings.size(), gFloorAnonymous / 1024.0, readings.front().anon / 1024.0,
         readings.back().anon / 1024.0);
}

void MeasureMemoryAtExit(const Settings& settings) {
  struct Program {
    const char* what;
    std::string path;
    ExpectedEnd end;
  };
  const Program programs[] = {
      {"RaveloDaemon, refused in a test root, at exit", settings.program, ExpectedEnd::kAbort},
      {"test build, client not enabled, at exit", settings.test_build, ExpectedEnd::kExitZero},
      {"floor: OpenSSL, key pair, one AES block, at exit", settings.floor, ExpectedEnd::kExitZero},
  };
  for (const auto& [what, path, end] : programs) {
    std::optional<Memory> memory = MemoryAtExit(path, end);
    if (memory)
      PrintMemory(what, *memory);
    else
      printf("  %-52s failed, or could not be read\n", what);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--idle" && has_value) {
      settings.idle_seconds = atoi(argv[++i]);
    } else if (arg == "--log-ons" && has_value) {
      settings.log_ons = atoi(argv[++i]);
    } else if (arg == "--repeats" && has_value) {
      settings.repeats = std::max(1, atoi(argv[++i]));
    } else if (arg == "--test-build" && has_value) {
      settings.test_build = argv[++i];
    } else if (arg == "--program" && has_value) {
      settings.program = argv[++i];
    } else if (arg == "--floor" && has_value) {
      settings.floor = argv[++i];
    } else if (arg == "--pairs" && has_value) {
      settings.pairs = std::max(1, atoi(argv[++i]));
    } else if (arg == "--no-curves") {
      settings.curves = false;
    } else if (arg == "--smaps" && has_value) {
      gSmapsFolder = argv[++i];
    } else if (arg == "--curves-only") {
      settings.daemon = false;
    } else {
      fprintf(stderr,
              "usage: daemon-figures [--idle SECONDS] [--log-ons N] [--repeats N] "
              "[--test-build PATH] [--program PATH] [--floor PATH] [--no-curves | --curves-only] "
              "[--pairs N] [--smaps FOLDER]\n");
      return 2;
    }
  }
  RootPath();
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("load average at start: %.2f %.2f %.2f, %ld cores\n", load[0], load[1], load[2],
         sysconf(_SC_NPROCESSORS_ONLN));
  printf("test build: %s\nprogram: %s\n", settings.test_build.c_str(), settings.program.c_str());

  if (settings.daemon) {
    MeasureFloor(settings);
    MeasureIdle(settings);
    const long long forced_after = MeasureSessions(settings);
    if (forced_after >= 0)
      MeasureExpiry(settings, forced_after);
    printf("memory at exit:\n");
    MeasureMemoryAtExit(settings);
  }
  if (settings.curves) {
    FigureRoot root(false);
    bench::PrintListCurves(settings.repeats);
  }
  {
    FigureRoot root(false);
    bench::PrintPairedFigures(settings.pairs);
  }
  getloadavg(load, 3);
  printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::filesystem::remove_all(RootPath());
  return 0;
}
