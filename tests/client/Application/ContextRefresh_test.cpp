// The start-up context's refreshes and clock syncs against a server that
// does not answer: they wait on the context's refresh thread, never on the
// main thread that serves the plug-in's ports; asks that arrive while one
// refresh is under way are folded into one more; and the context's end
// waits for the refresh in hand. The server is the scripted link answering
// from the sample library, with a gate that holds chosen exchanges until the
// test lets them go; time is virtual.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/Application/Context.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Shared/RVSharedNames.h"
#include "platform/base/path_root.h"
#include "platform/host/host_info.h"
#include "platform/plist/preferences.h"
#include "platform/testing/fake_host_info.h"
#include "platform/testing/fake_reachability_network.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Application/ApplicationTestSupport.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/platform/time/run_loop_test_util.h"
#include "tests/support/broadcast_counter.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tests/support/client/Comms/MapStore.h"
#include "tests/support/client/Comms/PushedVerb.h"
#include "tests/support/loopback_port.h"

namespace {

using Operation = FakeServerLink::Operation;
using Strings = std::vector<std::string>;

constexpr char kDomain[] = "com.halvex.ravelo";
constexpr char kRefreshInterface[] = "com.halvex.ravelo.refreshinterface";
constexpr char kServerHost[] = "ravelo-server.test";
constexpr char kSuccess[] = "reply success\nfield 5 0 int32 0\n";

// Holds the server exchanges of one operation while closed: each waits in
// the link (holding the link's lock, as a slow server does) until Open. An
// exchange on the thread that made the gate (the test's main thread, whose
// loop stands for the ports' loop) is never held: it is counted as a fault,
// so that a refresh back on the main thread fails the test rather than
// hanging it.
class ExchangeGate {
 public:
  void Close(Operation operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    operation_ = operation;
    closed_ = true;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
    changed_.notify_all();
  }

  // Until |count| exchanges in all have been held since the gate was made.
  bool WaitUntilHeld(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, ravelo_test::kGiveUp, [&] { return held_ >= count; });
  }
  int on_main_thread() const { return on_main_thread_.load(); }
  // From now on exchanges on the main thread are faults (start-up's own
  // run there).
  void WatchMainThread(bool watch) { watch_main_thread_ = watch; }

  void Hook(Operation operation) {
    if (watch_main_thread_ && std::this_thread::get_id() == main_thread_) {
      ++on_main_thread_;
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!closed_ || operation != operation_) {
      return;
    }
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !closed_; });
  }

 private:
  const std::thread::id main_thread_ = std::this_thread::get_id();
  std::atomic<int> on_main_thread_{0};
  std::atomic<bool> watch_main_thread_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  Operation operation_ = Operation::kGetClientConfig;
  int held_ = 0;
};

class ContextRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    std::filesystem::remove_all(platform::ResolvePath(CContext::kDefaultCacheFolder));
    config_test::MakeCacheFolder();
    platform::SetSystemActionsForTesting(&actions_);
    host_.is_root = true;
    platform::SetHostInfoForTesting(&host_);
    ASSERT_TRUE(client_port_.ok()) << client_port_.error();
    listener_settings_.Set("Client Port", std::to_string(client_port_.port()));
    ASSERT_TRUE(platform::Preferences::Remove(kDomain, CContext::kCacheFolderKey));
    network_->SetHostReachable(kServerHost, false);
    link_.UseScenario(application_test::LibraryScenario());
    link_.SetExchangeHook([this](Operation operation) { gate_.Hook(operation); });
  }

  void TearDown() override {
    gate_.Open();
    context_.reset();
    EXPECT_EQ(gate_.on_main_thread(), 0) << "a server exchange ran on the main thread";
    platform::SetSystemActionsForTesting(nullptr);
    platform::SetHostInfoForTesting(nullptr);
  }

  // Public: the cases of a table reach the fixture through a reference.
 public:
  // The whole start-up, as the port's first message runs it.
  void StartDaemon() {
    gate_.WatchMainThread(false);
    comms_test::CaptureLog log;
    context_ = std::make_unique<CContext>(Collaborators());
    ASSERT_EQ(context_->Initialise(), 0);
    ASSERT_NE(context_->GetRefreshLoop(), nullptr);
    // The watcher's first result (unreachable, as the daemon believes) is
    // in, and start-up's own exchanges are over: only what the test starts
    // remains.
    ASSERT_TRUE(ravelo_test::RunLoopUntil(
        loop_, [&] { return log.Contains("Network status changed, flags: 0"); }));
    ASSERT_FALSE(link_.server_info().IsNetworkAvailable());
    ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));
    link_.ClearCalls();
    refresh_interface_ = std::make_unique<ravelo_test::BroadcastCounter>(kRefreshInterface);
    gate_.WatchMainThread(true);
  }

  CContext::Collaborators Collaborators() {
    CContext::Collaborators collaborators;
    collaborators.server_info = &link_.server_info();
    collaborators.server_link = &link_;
    collaborators.verb_manager = &verbs_;
    collaborators.preferences = &listener_settings_;
    collaborators.reachability_network = network_;
    collaborators.process_wide_managers = false;
    collaborators.install_string_loader = false;
    collaborators.listener_bind_address = application_test::kServerHost;
    collaborators.exit_process = [](int status) { ADD_FAILURE() << "exit " << status; };
    collaborators.sleep = [](int32_t) {};
    return collaborators;
  }

  std::string Push(uint32_t code, const char* verb) {
    return ravelo_test::PushTo(*context_, code, verb, {}).ToText();
  }

  // Whether a closure posted to the main loop now runs at once.
  bool MainLoopAnswers() {
    bool ran = false;
    loop_->Post([&ran] { ran = true; });
    loop_->RunUntilIdle();
    return ran;
  }

  size_t CallsOf(const char* operation) const { return link_.CallsOf(operation).size(); }

  // 2026-01-05 08:00:00 UTC.
  platform::ScopedManualClock clock_{int64_t{1767600000} * 1000000};
  platform::RunLoop* loop_ = platform::RunLoop::Current();
  platform::RecordingSystemActions actions_;
  platform::FakeHostInfo host_;
  ravelo_test::LoopbackPort client_port_{ravelo_test::LoopbackPort::kForListener};
  ravelo_test::MapStore listener_settings_;
  std::shared_ptr<platform::FakeReachabilityNetwork> network_ =
      std::make_shared<platform::FakeReachabilityNetwork>();
  FakeServerLink link_;
  ExchangeGate gate_;
  RVVerbManager verbs_;
  std::unique_ptr<CContext> context_;
  // "refreshinterface" since start-up ended.
  std::unique_ptr<ravelo_test::BroadcastCounter> refresh_interface_;
};

// Each way a refresh or a clock sync starts, with its server exchange held:
// the main loop goes on answering throughout, and once the server answers
// the work ends as before (the session's start-up step after the refresh).
TEST_F(ContextRefreshTest, AHeldRefreshOrClockSyncLeavesTheMainLoopFree) {
  struct Case {
    const char* name;
    Operation held;
    std::function<void(ContextRefreshTest&)> start;
    // Checked while the exchange is held.
    std::function<void(ContextRefreshTest&)> meanwhile;
    // Checked once it has ended.
    std::function<void(ContextRefreshTest&)> after;
  } cases[] = {
      {"startup push", Operation::kGetClientConfig,
       [](ContextRefreshTest& t) { EXPECT_EQ(t.Push(kVerbStartup, "startup"), kSuccess); },
       [](ContextRefreshTest& t) { EXPECT_EQ(t.CallsOf("GetQueuedReservation"), 0u); },
       [](ContextRefreshTest& t) {
         // The session's step follows the refresh, then the clock sync.
         const Strings verbs = t.link_.SentVerbs();
         const auto at = [&](const char* verb) {
           return std::find(verbs.begin(), verbs.end(), verb) - verbs.begin();
         };
         ASSERT_LT(at("getqueuedreservation"), static_cast<long>(verbs.size()));
         EXPECT_LT(at("getclientconfig"), at("getqueuedreservation"));
         EXPECT_LT(at("getqueuedreservation"), at("raveloservertimesynch"));
       }},
      {"changecontrol push", Operation::kGetClientConfig,
       [](ContextRefreshTest& t) {
         EXPECT_EQ(t.Push(kVerbChangeControl, "changecontrol"), kSuccess);
       },
       [](ContextRefreshTest&) {},
       [](ContextRefreshTest& t) { EXPECT_EQ(t.CallsOf("GetServerDateTime"), 1u); }},
      {"network change", Operation::kGetClientConfig,
       [](ContextRefreshTest& t) { t.context_->NetworkStatusCallback(2); },
       [](ContextRefreshTest& t) {
         // The flag and the change's broadcast are the main thread's, at
         // once.
         EXPECT_TRUE(t.link_.server_info().IsNetworkAvailable());
         EXPECT_EQ(t.refresh_interface_->Count(), 1);
       },
       [](ContextRefreshTest& t) {
         EXPECT_EQ(t.CallsOf("GetServerDateTime"), 1u);
         EXPECT_EQ(t.refresh_interface_->Count(), 2);
       }},
      {"clock sync", Operation::kGetServerDateTime,
       [](ContextRefreshTest& t) {
         t.actions_.ClearCalls();
         t.clock_->AdvanceSeconds(CContext::kClockSyncIntervalSeconds);
       },
       [](ContextRefreshTest& t) { EXPECT_TRUE(t.actions_.CallStrings().empty()); },
       [](ContextRefreshTest& t) {
         EXPECT_THAT(t.actions_.CallStrings(),
                     ::testing::Contains(::testing::HasSubstr("SetClock(")));
       }},
  };
  int held = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartDaemon();
    gate_.Close(c.held);

    c.start(*this);
    ASSERT_TRUE(gate_.WaitUntilHeld(++held));
    EXPECT_TRUE(MainLoopAnswers());
    c.meanwhile(*this);

    gate_.Open();
    ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));
    c.after(*this);
    context_.reset();
  }
}

// Asks that arrive while a refresh waits on the server are folded into one
// more refresh, which does what each of them asked (the session's start-up
// step once) and nothing twice.
TEST_F(ContextRefreshTest, AsksDuringARefreshRunOnceMoreNotOnceEach) {
  StartDaemon();
  gate_.Close(Operation::kGetClientConfig);
  EXPECT_EQ(Push(kVerbChangeControl, "changecontrol"), kSuccess);
  ASSERT_TRUE(gate_.WaitUntilHeld(1));

  EXPECT_EQ(Push(kVerbStartup, "startup"), kSuccess);
  EXPECT_EQ(Push(kVerbChangeControl, "changecontrol"), kSuccess);
  context_->NetworkStatusCallback(2);
  EXPECT_EQ(Push(kVerbStartup, "startup"), kSuccess);
  gate_.Open();
  ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));

  EXPECT_EQ(CallsOf("GetClientConfig"), 2u);
  EXPECT_EQ(CallsOf("GetServerDateTime"), 2u);
  EXPECT_EQ(CallsOf("GetQueuedReservation"), 1u);
  const Strings verbs = link_.SentVerbs();
  const auto second = std::find(std::find(verbs.begin(), verbs.end(), "getclientconfig") + 1,
                                verbs.end(), "getclientconfig");
  EXPECT_LT(second - verbs.begin(),
            std::find(verbs.begin(), verbs.end(), "getqueuedreservation") - verbs.begin());

  // Once idle, the next ask is a refresh of its own again.
  EXPECT_EQ(Push(kVerbChangeControl, "changecontrol"), kSuccess);
  ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));
  EXPECT_EQ(CallsOf("GetClientConfig"), 3u);
}

// The context's end waits for the refresh in hand to end (it calls into the
// managers the end then destroys) and drops one queued behind it.
TEST_F(ContextRefreshTest, TheEndWaitsForTheRefreshInHandAndDropsTheQueuedOne) {
  StartDaemon();
  gate_.Close(Operation::kGetClientConfig);
  EXPECT_EQ(Push(kVerbChangeControl, "changecontrol"), kSuccess);
  ASSERT_TRUE(gate_.WaitUntilHeld(1));
  EXPECT_EQ(Push(kVerbStartup, "startup"), kSuccess);

  // The server answers a little later, most likely while the end waits.
  std::thread server([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate_.Open();
  });
  context_.reset();
  server.join();

  // The held refresh ran to its end, clock sync and all; the queued one
  // never began.
  EXPECT_EQ(CallsOf("GetClientConfig"), 1u);
  EXPECT_EQ(CallsOf("GetServerDateTime"), 1u);
  EXPECT_EQ(CallsOf("GetQueuedReservation"), 0u);
}

// A refresh the server did not answer is not followed by a clock sync,
// which would only hold the shared link for another time-out; the
// interval's sync still comes.
TEST_F(ContextRefreshTest, NoClockSyncAfterARefreshTheServerDidNotAnswer) {
  StartDaemon();
  link_.RespondOnce(Operation::kGetClientConfig, FakeServerLink::Response::Timeout());
  EXPECT_EQ(Push(kVerbChangeControl, "changecontrol"), kSuccess);
  ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));
  EXPECT_EQ(CallsOf("GetClientConfig"), 1u);
  EXPECT_EQ(CallsOf("GetServerDateTime"), 0u);

  // Answered again: the next refresh syncs the clock after it, and so does
  // the interval.
  EXPECT_EQ(Push(kVerbChangeControl, "changecontrol"), kSuccess);
  ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));
  EXPECT_EQ(CallsOf("GetServerDateTime"), 1u);
  clock_->AdvanceSeconds(CContext::kClockSyncIntervalSeconds);
  ASSERT_TRUE(ravelo_test::Flush(context_->GetRefreshLoop()));
  EXPECT_EQ(CallsOf("GetServerDateTime"), 2u);
}

// Before start-up there is no refresh thread: an ask is logged and dropped.
TEST_F(ContextRefreshTest, AnAskBeforeStartUpIsDropped) {
  comms_test::CaptureLog log;
  context_ = std::make_unique<CContext>(Collaborators());
  EXPECT_EQ(context_->GetRefreshLoop(), nullptr);
  context_->RequestRefresh(CContext::kSendStatusAfterRefresh);
  context_->NetworkStatusCallback(2);
  EXPECT_EQ(log.Count("the refresh is dropped"), 2u) << log.Text();
}

}  // namespace
