// The session manager and the reservation manager on their own threads, with
// the plug-in's calls, the server's session and reservation pushes, the
// broadcasts and the clock (which drives both ticks) all coming from threads
// of their own at once. Bounded in rounds; what it checks is that nothing
// races (ThreadSanitizer), deadlocks (the ctest time-out) or breaks the lock
// order (a debug build stops), and that every completed log-on is a sound
// session: once one has completed, no operation raises, no "sessionstart"
// announces a session of no minutes, and no session runs on a stopwatch
// that never started ("Start time not set." in the log).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Utilities/BroadcastNames.h"
#include "library/hx/HXBroadcastListener.h"
#include "library/hx/HXException.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

using test_server::Field;

constexpr int kRounds = 60;

// The library's server, which also hands out a queued patron every other
// time; the plug-in logs patron1 on.
const std::string kQueue = R"(status 0
    string "queued1"; string "Q"; string "First"; string "Last"
    int32 30; int32 0; int32 0; int32 0; int32 0
  status 523)";

TEST(SessionManagerStressTest, PluginCallsTicksAndPushesAtOnce) {
  MakeCacheFolder();
  platform::ScopedManualClock clock;
  platform::RecordingSystemActions actions;
  actions.SetConsoleUser(platform::UserSession{"patron", 1000});
  SetIdleSeconds(actions, 100000);
  platform::SetSystemActionsForTesting(&actions);

  Engine engine;
  engine.link.UseScenario(LibraryScenario("status 0 \"\"", kQueue));
  engine.configuration.LoadFromServer();
  ASSERT_TRUE(engine.configuration.IsLoaded());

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

  LogCapture log;
  std::atomic<int> finished{0};
  std::atomic<bool> logOnCompleted{false};
  const auto rounds = [&finished, &logOnCompleted](std::function<void(int)> body) {
    return std::thread([body, &finished, &logOnCompleted] {
      for (int i = 0; i < kRounds; ++i) {
        // The plug-in port and the listener would catch a raise, but after
        // a completed log-on one means a broken session (the engine's
        // consistency checks raise); before, the engine may still be
        // starting.
        try {
          body(i);
        } catch (const HXException& e) {
          if (logOnCompleted) {
            ADD_FAILURE() << "raised after a completed log-on: " << e.GetMessage().c_str();
          }
        }
      }
      ++finished;
    });
  };
  std::vector<std::thread> threads;
  // The plug-in port: log-ons, desktops starting, the plug-in restarting.
  threads.push_back(rounds([&manager, &logOnCompleted](int i) {
    CString message;
    manager.CommenceUserAuthentication();
    manager.AuthenticateUser("patron1", "1234", "", message);
    if (manager.AuthenticateComplete(message)) {
      logOnCompleted = true;
    }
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
    HXBroadcastListener::PostBroadcast(kInitReauthenticateBroadcast);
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
  // Log-ons completed: sessions ran while the ticks and pushes came.
  EXPECT_TRUE(logOnCompleted);
  const std::vector<FakeServerLink::Call> starts = engine.link.CallsOf("SessionStart");
  EXPECT_FALSE(starts.empty());
  // Each a session of some minutes, timed from its start.
  for (const FakeServerLink::Call& start : starts) {
    EXPECT_GT(std::stoi(start.arguments.at(3)), 0) << "a 0-minute \"sessionstart\"";
  }
  EXPECT_FALSE(log.Contains("Start time not set.")) << "a session ran on a stopped stopwatch";

  // The reservation manager calls into the session manager: it stops first.
  reservations.Stop();
  reservations.WaitForExit();
  manager.Stop();
  manager.WaitForExit();
  platform::SetSystemActionsForTesting(nullptr);
}

}  // namespace
}  // namespace session_test
