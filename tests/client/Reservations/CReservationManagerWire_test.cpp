// The reservation manager behind the real push listener: verbs pushed by the
// test server's push client over loopback reach it on the listener's thread,
// and its one-shot timers run on its own thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVListener.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Reservations/CReservationManager.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Reservations/ReservationManagerTestSupport.h"
#include "tests/client/Reservations/ReservationsTestSupport.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tests/support/client/Reservations/FakeSessionControl.h"
#include "tests/support/loopback_port.h"
#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using reservations_test::CallNames;
using reservations_test::Local;
using reservations_test::ReplyText;
using reservations_test::ServerRow;
using test_server::Field;
using test_server::PushResult;
using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;
using Names = std::vector<std::string>;

// A start far ahead of the real clock these tests run on.
const Local kLater{2099, 1, 5, 14, 0, 0};

// Runs a real RVListener on the loopback address and a port held for it, and shares one
// RVVerbManager between the listener and the manager, so pushed verbs take the full socket path.
// Only tests that call StartManager get a manager, so a test can push before any handler exists.
class CReservationManagerWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    config_test::RemoveCacheFolders();
    config_test::MakeCacheFolder();
    // A failed hold stops SetUp here, before a listener is built with port 0.
    ASSERT_TRUE(held_port_.ok()) << held_port_.error();
    port_ = held_port_.port();
    // The port goes into the preference store before the collaborators that take the store are
    // built.
    store_.Set("Client Port", std::to_string(port_));
    info_ = std::make_unique<CRVServerInfo>(&store_);
    info_->SetTimeoutMillis(3000);
    RVListener::Collaborators collaborators;
    collaborators.server_info = info_.get();
    collaborators.preferences = &store_;
    collaborators.verb_manager = &verbs_;
    // A no-op, so no listener path that ends the process can end the test binary.
    collaborators.exit_process = [](int) {};
    collaborators.bind_address = "127.0.0.1";
    listener_ = std::make_unique<RVListener>(collaborators);
    // The socket must be accepting before the first Push, or that connection could fail.
    ASSERT_TRUE(listener_->Start());
    ASSERT_TRUE(listener_->WaitUntilListening(5000));
  }

  void TearDown() override {
    // The listener goes first, so no verb arriving on its thread reaches handlers of a manager
    // already destroyed.
    listener_.reset();
    manager_.reset();
  }

  // The manager on its own thread, its list holding |rows|; returns once
  // its verbs are registered.
  void StartManager(const std::vector<ServerRow>& rows = {}, bool configurationLoaded = true) {
    // This queued reply is used up by the list fetch the manager makes while starting, so the list
    // holds |rows|.
    link_.RespondOnce(Op::kGetScheduledReservationList,
                      Response::Reply(reservations_test::ScheduledTable(rows)));
    CReservationManager::Collaborators collaborators;
    collaborators.server_link = &link_;
    collaborators.verb_manager = &verbs_;
    collaborators.session_control = &session_;
    collaborators.is_configuration_loaded = [configurationLoaded] { return configurationLoaded; };
    manager_ = std::make_unique<CReservationManager>(collaborators);
    ASSERT_TRUE(manager_->Start());
    // The last verb it registers.
    ASSERT_TRUE(WaitFor([&] { return verbs_.GetHandler(kVerbQueueState) != nullptr; }));
  }

  // Goes over TCP to the listener and waits up to 3000 ms for the reply, which PushResult reports
  // as replied or not and as error or not.
  PushResult Push(const char* verb, const std::vector<Field>& fields) {
    return test_server::Push("127.0.0.1", port_, verb, fields, 3000);
  }

  // Waits, at most 5 seconds of real time, for work on another thread.
  static bool WaitFor(const std::function<bool()>& done) {
    // 500 polls 10 ms apart give the 5-second bound. The last check after the loop catches a
    // condition that turned true during the final sleep.
    for (int i = 0; i < 500; ++i) {
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  comms_test::CaptureLog log_;
  comms_test::MapStore store_{{"Server Address", "127.0.0.1"}};
  FakeServerLink link_;
  FakeSessionControl session_;
  RVVerbManager verbs_;
  // The listener's port, held for it while the test runs (it binds it with
  // SO_REUSEADDR), so that no other process takes it in between.
  ravelo_test::LoopbackPort held_port_{ravelo_test::LoopbackPort::kForListener};
  uint16_t port_ = 0;
  std::unique_ptr<CRVServerInfo> info_;
  std::unique_ptr<RVListener> listener_;
  std::unique_ptr<CReservationManager> manager_;
};

TEST_F(CReservationManagerWireTest, BeforeTheManagerStartsItsVerbsAreUnhandled) {
  // No handler is registered yet, so the listener answers with the unhandled-verb error 60032.
  EXPECT_EQ("error: text 60032", ReplyText(Push("queuestate", {Field::Int32(0)})));
}

TEST_F(CReservationManagerWireTest, EachVerbGetsItsReply) {
  StartManager({{.id = 5, .block = true, .start = kLater}});
  link_.Respond(Op::kGetQueuedReservation,
                Response::Reply(reservations_test::QueuedReply({.minutes = 45})));
  struct Case {
    const char* verb;
    std::vector<Field> fields;
    const char* reply;
  };
  // Each reply is matched as a prefix, since find must return 0. The last case sends a string
  // where an Int32 belongs and only needs to start with "error: ".
  const Case cases[] = {
      {"deleteblockreservation", {Field::Int32(12)}, "0|text 0"},
      {"newblockreservation", {Field::Int32(5)}, "0|text 0"},
      {"queuereservation", {Field::Int32(45)}, "0"},
      {"scheduledreservation",
       {Field::Int32(2), Field::DateTime(2099, 1, 5, 14, 0, 0)},
       "0|text 0"},
      {"queuestate", {Field::Int32(0)}, "0"},
      {"deleteblockreservation", {Field::String("12")}, "error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    // The streamed message is evaluated only on failure; it pushes again to show the actual reply,
    // and that second push reaches the manager too.
    EXPECT_EQ(0u, ReplyText(Push(c.verb, c.fields)).find(c.reply))
        << ReplyText(Push(c.verb, c.fields));
  }
  // The queue verb's fetch and the scheduled verb's refresh ran on the
  // manager's thread.
  ASSERT_TRUE(WaitFor([&] {
    const Names names = CallNames(session_.Calls());
    return std::count(names.begin(), names.end(), "PopulateReservation") >= 1 &&
           std::count(names.begin(), names.end(), "OnScheduledReservation") >= 2;
  })) << ::testing::PrintToString(CallNames(session_.Calls()));
  bool sawQueued = false;
  for (const FakeSessionControl::Call& call : session_.Calls()) {
    if (call.name == "PopulateReservation") {
      sawQueued = true;
      EXPECT_EQ(CReservation::kQueuedReservation, call.reservation.mType);
      // QueuedReply's 45 minutes arrive as a 2700-second duration.
      EXPECT_EQ(2700, call.reservation.mDuration);
    }
  }
  EXPECT_TRUE(sawQueued);
}

TEST_F(CReservationManagerWireTest, BusyBeforeTheConfigurationIsLoadedOverTheWire) {
  StartManager({}, false);
  // With the configuration not loaded, the queue verb is answered busy (543) over the wire as
  // well.
  EXPECT_EQ("543|text 543", ReplyText(Push("queuereservation", {Field::Int32(45)})));
}

// Verbs pushed over the wire while other threads ask the look-ups and for
// the next reservation; ThreadSanitizer watches. Bounded in count, and each
// exchange in time.
TEST_F(CReservationManagerWireTest, VerbsAndLookUpsAtOnce) {
  // Both starts are in 2099, so no planned reservation falls due while the threads run.
  StartManager(
      {{.id = 5, .block = true, .start = kLater}, {.id = 6, .start = Local{2099, 1, 6, 9, 0, 0}}});
  // Respond, not RespondOnce, so every fetch during the run gets the same answer.
  link_.Respond(Op::kGetQueuedReservation, Response::Status(561, "queue"));
  link_.Respond(Op::kGetScheduledReservationList,
                Response::Reply(reservations_test::ScheduledTable({})));
  FakeSessionControl::Results results;
  results.queue_state_handled = true;
  session_.SetResults(results);

  std::atomic<bool> pushing{true};
  std::atomic<int> lookUps{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 3; ++t) {
    askers.emplace_back([&, t] {
      // Each asker runs at least 40 rounds and keeps going while pushes last, up to 2000. Three
      // askers therefore make at least 120 look-ups, the bound checked below.
      for (int i = 0; i < 40 || (pushing && i < 2000); ++i) {
        CReservation next;
        COleDateTime start;
        // Thread 0 drives GetReservation, which changes the hold; the other two only read the
        // planned list.
        if (t == 0) {
          manager_->GetReservation();
        } else {
          manager_->GetNextReservation(next);
          manager_->GetNextStartTime(start);
          manager_->GetTimeToNextReservation(COleDateTime::GetCurrentTime());
        }
        ++lookUps;
      }
    });
  }
  const char* const verbs[] = {"deleteblockreservation", "newblockreservation", "queuereservation",
                               "scheduledreservation", "queuestate"};
  int errors = 0;
  for (int i = 0; i < 30; ++i) {
    const char* verb = verbs[i % 5];
    // Ids cycle through 0 to 6, so some match the listed 5 and 6 and most do not.
    std::vector<Field> fields = {Field::Int32(i % 7)};
    if (std::string(verb) == "scheduledreservation") {
      fields.push_back(Field::DateTime(2099, 1, 5, 15, 0, 0));
    }
    const PushResult result = Push(verb, fields);
    // An exchange counts as an error when no reply came back or the reply was an error.
    errors += !result.replied || result.error_reply;
  }
  // Once this is cleared, askers that have done their 40 rounds stop.
  pushing = false;
  for (std::thread& asker : askers) {
    asker.join();
  }
  EXPECT_EQ(0, errors);
  EXPECT_GE(lookUps.load(), 120);
  EXPECT_FALSE(session_.Calls().empty());
}

}  // namespace
