// The session manager and the reservation manager on their own threads, with
// the plug-in's calls, the server's session and reservation pushes, the
// broadcasts and the clock (which drives both ticks) all coming from threads
// of their own at once. Bounded in rounds; what it checks is that nothing
// races (ThreadSanitizer), deadlocks (the ctest time-out) or breaks the lock
// order (a debug build stops).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionManager.h"
#include "library/hx/HXBroadcastListener.h"
#include "platform/clock.h"
#include "platform/recording_system_actions.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

using test_server::Field;

constexpr int kRounds = 60;

// A server that hands out a queued patron every other time and takes every
// report.
constexpr char kScenario[] = R"(
verb getqueuedreservation
  status 0
    string "queued1"; string "Q"; string "First"; string "Last"
    int32 30; int32 0; int32 0; int32 0; int32 0
  status 1
verb sessionend
  status 0
verb canextend
  status 0
    int32 1
verb setpcstate
  status 0
)";

TEST(SessionManagerStressTest, PluginCallsTicksAndPushesAtOnce) {
  MakeCacheFolder();
  platform::ScopedManualClock clock;
  platform::RecordingSystemActions actions;
  actions.SetConsoleUser(platform::UserSession{"patron", 1000});
  SetIdleSeconds(actions, 100000);
  platform::SetSystemActionsForTesting(&actions);

  Engine engine;
  engine.Configure(config_test::ConfigReply());
  engine.SetAccessPeriods(AlwaysOpen());
  engine.link.UseScenario(kScenario);

  RVVerbManager verbs;
  CReservationManager::Collaborators rc;
  rc.server_link = &engine.link;
  rc.verb_manager = &verbs;
  rc.is_configuration_loaded = [] { return true; };
  CReservationManager reservations(rc);

  FakeSessionManagerHost host;
  CSessionManager::Collaborators c;
  c.server_link = &engine.link;
  c.configuration = &engine.configuration;
  c.reservation_flow = &reservations;
  c.reservation_lookups = &reservations;
  c.host = &host;
  c.verb_manager = &verbs;
  CSessionManager manager(c);
  reservations.SetSessionControl(&manager);
  ASSERT_TRUE(reservations.Start());
  ASSERT_TRUE(manager.Start());

  std::atomic<int> finished{0};
  const auto rounds = [&finished](std::function<void(int)> body) {
    return std::thread([body, &finished] {
      for (int i = 0; i < kRounds; ++i) {
        body(i);
      }
      ++finished;
    });
  };
  std::vector<std::thread> threads;
  // The plug-in port: log-ons, desktops starting, the plug-in restarting.
  threads.push_back(rounds([&manager](int i) {
    CString message;
    manager.CommenceUserAuthentication();
    manager.AuthenticateUser("patron1", "pw", "", message);
    manager.AuthenticateComplete(message);
    manager.StartSession();
    manager.GetNetworkLogin();
    manager.GetSession().GetRemainingSpan();
    if (i % 3 == 0) {
      manager.CancelUserAuthentication();
    }
    if (i % 5 == 0) {
      manager.PluginStartup();
    }
  }));
  // The server's session pushes and the link's broadcast.
  threads.push_back(rounds([&manager](int i) {
    PushTo(manager, kVerbChangeDuration, "changeduration",
           {Field::Int32(i % 7), Field::String("patron1")});
    PushTo(manager, kVerbCancelSession, "cancelsession", {Field::String("queued1")});
    PushTo(manager, kVerbQuotaChanged, "quotachanged", {Field::String("patron1")});
    PushTo(manager, kVerbServerContact, "servercontact", {});
    HXBroadcastListener::PostBroadcast(CSessionManager::kInitReauthenticateBroadcast);
  }));
  // The server's reservation pushes.
  threads.push_back(rounds([&reservations](int i) {
    PushTo(reservations, kVerbQueueReservation, "queuereservation", {Field::Int32(30)});
    PushTo(reservations, kVerbQueueState, "queuestate", {Field::Int32(i % 2)});
  }));
  // The start-up context.
  threads.push_back(rounds([&manager](int) {
    manager.OnServerStartup();
    manager.OnEnableComputer();
    manager.SendTransactionsToServer();
  }));
  // Time: each step fires the one-second tick, every sixtieth the minute
  // tick, on the manager's thread.
  threads.push_back(rounds([&clock](int) {
    for (int s = 0; s < 5; ++s) {
      clock->AdvanceSeconds(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }));
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(finished.load(), static_cast<int>(threads.size()));

  EXPECT_EQ(host.Starts(), 1);
  // The pushes reached the session: queued patrons were fetched for it.
  EXPECT_FALSE(engine.link.CallsOf("GetQueuedReservation").empty());

  // The reservation manager calls into the session manager: it stops first.
  reservations.Stop();
  reservations.WaitForExit();
  manager.Stop();
  manager.WaitForExit();
  platform::SetSystemActionsForTesting(nullptr);
}

}  // namespace
}  // namespace session_test
