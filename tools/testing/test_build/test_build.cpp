/*
 * Builds the single set of test doubles the daemon uses in place of the computer, and serves the
 * control socket that steers them. Install creates it once and installs the manual clock (unless
 * real_clock), the journaling actions and notices, and the save pause as the process-wide
 * implementations. StartControl opens the control port on its own thread. Each request goes
 * through Execute, which parses it with ParseControlCommand and then runs it under mutex_, so
 * commands run one at a time. Status reads the state back from the doubles and from reachable_.
 */
#include "tools/testing/test_build/test_build.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "client/Shared/RVSharedNames.h"
#include "platform/actions/system_actions.h"
#include "platform/base/path_root.h"
#include "platform/notices/user_notices.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port.h"

namespace test_build {
namespace {

constexpr const char* kServerDomain = kRaveloPreferencesDomain;
constexpr char kRealClockText[] = "the daemon runs on the real clock: it cannot be moved";
constexpr char kServerHostKey[] = "Server Address";

// Between two steps of an advance, real time for the daemon's threads to run
// the timers the step made due.
constexpr auto kStepPause = std::chrono::milliseconds(5);

// Connections of the control socket are closed after this much idle time of
// the manual clock: longer than any advance, so that an advance never closes
// the connection that asked for it.
constexpr int64_t kControlIdleTimeoutMs = (kMaxAdvanceSeconds + 3600) * 1000;

std::optional<std::string> ServerHost() {
  return platform::Preferences::GetString(kServerDomain, kServerHostKey);
}

}  // namespace

// The manual clock starts at the real wall time of construction. The journal's path goes through
// ResolvePath so that it lies under the root.
TestBuild::TestBuild(const Options& options)
    : real_clock_(options.real_clock),
      clock_(platform::SystemClock().WallMicros()),
      journal_(platform::ResolvePath(kJournalPath)),
      actions_(&journal_),
      notices_(&journal_),
      save_pause_(&journal_),
      network_(std::make_shared<platform::FakeReachabilityNetwork>()) {}

namespace {

// Never destroyed: the daemon's threads act through it until _exit.
TestBuild* g_installed = nullptr;
std::mutex g_install_mutex;

}  // namespace

TestBuild& TestBuild::Install() {
  return Install(Options());
}

// Only the first call builds and installs; later calls return the same object and ignore their
// |options|. Everything is installed under g_install_mutex before g_installed is set.
TestBuild& TestBuild::Install(const Options& options) {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (g_installed == nullptr) {
    TestBuild* made = new TestBuild(options);
    if (!made->real_clock_)
      platform::SetClockForTesting(&made->clock_);
    platform::SetSystemActionsForTesting(&made->actions_);
    platform::SetUserNoticesForTesting(&made->notices_);
    RVFileSystem::SetForTesting(&made->save_pause_);
    // A configured, non-empty server host starts out reachable and appears in status. With no such
    // host, reachable_ starts empty.
    if (std::optional<std::string> host = ServerHost(); host && !host->empty()) {
      made->network_->SetHostReachable(*host, true);
      made->reachable_[*host] = true;
    }
    made->journal_.Write("test-build", "started, pid " + std::to_string(getpid()) +
                                           (made->real_clock_ ? ", real clock" : ""));
    g_installed = made;
  }
  return *g_installed;
}

// Lets the next Install build a fresh TestBuild. The previous one is kept alive, not deleted.
void TestBuild::ForgetForTesting() {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  // Kept, never destroyed: threads of the test before may still hold it.
  static auto* forgotten = new std::vector<TestBuild*>;
  if (g_installed != nullptr)
    forgotten->push_back(g_installed);
  g_installed = nullptr;
}

bool TestBuild::StartControl(std::string* error_text) {
  std::promise<std::pair<bool, std::string>> opened;
  std::future<std::pair<bool, std::string>> result = opened.get_future();
  // The port is opened on the control thread so that the thread's run loop serves it. |opened| is
  // captured by reference, which holds because this thread waits on |result| before returning, and
  // the lambda does not touch it after set_value.
  control_thread_ = std::thread([this, &opened] {
    platform::LocalPortOptions options;
    const uid_t self = geteuid();
    // Only peers with this process's effective uid may send requests; the message id is checked in
    // the handler, not here.
    options.allow = [self](const platform::PeerCredentials& peer, int32_t) {
      return peer.uid == self;
    };
    options.idle_timeout_ms = kControlIdleTimeoutMs;
    std::string error;
    std::unique_ptr<platform::LocalPortOwner> port = platform::LocalPortOwner::Open(
        kControlPortName, std::move(options),
        [this](const platform::LocalPortRequest& request) -> std::optional<std::string> {
          if (request.message_id != kControlMessageId)
            return ErrorReply("unknown message id " + std::to_string(request.message_id));
          return Execute(request.data);
        },
        nullptr, &error);
    const bool ok = port != nullptr;
    opened.set_value({ok, error});
    if (ok)
      platform::RunLoop::Current()->Run();
  });
  // Blocks until the port has opened or failed, so the caller knows the outcome before the daemon
  // starts.
  std::pair<bool, std::string> outcome = result.get();
  if (!outcome.first) {
    // On failure the thread ends right after set_value, so join returns promptly.
    control_thread_.join();
    if (error_text)
      *error_text = outcome.second;
    return false;
  }
  // Serves until the process ends.
  control_thread_.detach();
  return true;
}

std::string TestBuild::Execute(std::string_view request) {
  std::string error;
  // Parsed outside mutex_: a malformed request is answered without taking the lock and changes
  // nothing.
  std::optional<ControlCommand> command = ParseControlCommand(request, &error);
  if (!command)
    return ErrorReply(error);
  std::lock_guard<std::mutex> lock(mutex_);
  return Run(*command);
}

// Clock commands answer with Status so the caller sees the new time; the other setters answer a
// bare "ok".
std::string TestBuild::Run(const ControlCommand& command) {
  switch (command.kind) {
    case ControlCommandKind::kStatus:
      return OkReply(Status());
    case ControlCommandKind::kAdvance:
      if (real_clock_)
        return ErrorReply(kRealClockText);
      // Written just before the move, so that it stands before every line
      // the daemon writes in answer: its real stamp is when the daemon's
      // timers start to become due.
      journal_.Write("clock", "advancing " + std::to_string(command.seconds) + " s by " +
                                  std::to_string(command.step) + " s");
      Advance(command.seconds, command.step);
      return OkReply(Status());
    case ControlCommandKind::kSetClock:
      if (real_clock_)
        return ErrorReply(kRealClockText);
      journal_.Write("clock", "setting to " + std::to_string(command.seconds));
      // UNIX_SECONDS is at most 253402300799, so multiplying by 10^6 gives about 2.5 * 10^17, well
      // inside int64_t.
      clock_.SetWallMicros(command.seconds * 1000000);
      return OkReply(Status());
    case ControlCommandKind::kConsoleUser:
      actions_.SetConsoleUser(platform::UserSession{command.name, command.uid});
      return OkReply();
    case ControlCommandKind::kNoConsoleUser:
      actions_.SetConsoleUser(std::nullopt);
      return OkReply();
    case ControlCommandKind::kIdleSeconds:
      actions_.SetIdleSeconds(command.seconds);
      return OkReply();
    case ControlCommandKind::kReachable:
      return SetReachable(command);
    case ControlCommandKind::kPauseSaves:
      save_pause_.SetPaused(command.on);
      return OkReply();
  }
  // Reached only for a kind the switch does not list.
  return ErrorReply("unhandled command");
}

// An empty name means the "Server Address" setting, read anew on every such command.
std::string TestBuild::SetReachable(const ControlCommand& command) {
  std::string host = command.name;
  if (host.empty()) {
    std::optional<std::string> configured = ServerHost();
    if (!configured || configured->empty())
      return ErrorReply("no HOST given and no \"Server Address\" setting");
    host = *configured;
  }
  network_->SetHostReachable(host, command.on);
  // Recorded under the resolved host, so naming the configured host or leaving it out updates the
  // same status line.
  reachable_[host] = command.on;
  // As the kernel would announce it: the watcher looks again at once.
  network_->AnnounceChange();
  return OkReply();
}

// Moving 60 s by 10 s advances the clock six times by 10 s, with five 5 ms pauses between steps
// and none after the last. Moving 25 s by 10 s advances by 10, 10 and 5. SECONDS 0 moves nothing.
void TestBuild::Advance(int64_t seconds, int64_t step) {
  int64_t left = seconds;
  while (left > 0) {
    const int64_t now = std::min(step, left);
    clock_.Advance(now * 1000000);
    left -= now;
    if (left > 0)
      std::this_thread::sleep_for(kStepPause);
  }
}

// Reads the installed clock, which is the real one when real_clock is set. A reply holds "clock
// 1767603600000000", "clock-kind manual", a "local-time" line, "console-user none", "idle-seconds
// 0", one "reachable" line per recorded host, "pause-saves off", and one "held-save" line per held
// file in arrival order.
std::string TestBuild::Status() {
  const int64_t wall = platform::GetClock().WallMicros();
  std::string lines;
  lines += "clock " + std::to_string(wall) + "\n";
  lines += std::string("clock-kind ") + (real_clock_ ? "real\n" : "manual\n");
  lines += "local-time " + LocalTimeText(wall) + "\n";
  std::optional<platform::UserSession> user = actions_.console_user();
  lines += user ? "console-user " + user->name + " " + std::to_string(user->uid) + "\n"
                : std::string("console-user none\n");
  lines += "idle-seconds " + std::to_string(actions_.idle_seconds()) + "\n";
  for (const auto& [host, reachable] : reachable_)
    lines += "reachable " + host + (reachable ? " yes\n" : " no\n");
  lines += std::string("pause-saves ") + (save_pause_.paused() ? "on\n" : "off\n");
  for (const std::string& held : save_pause_.held())
    lines += "held-save " + held + "\n";
  return lines;
}

}  // namespace test_build
