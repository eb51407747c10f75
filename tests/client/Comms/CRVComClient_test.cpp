/*
 * Tests the client's request layer against a scripted test server in the same process. Each
 * fixture test parses a scenario text into the server's replies, points a map-backed settings
 * store at the server's port, and builds a client whose ping and root check are lambdas the
 * fixture controls. Requests run on the test thread or on helper threads. The server records each
 * request's fields, the captured log counts handshakes and messages, and re-authenticate
 * broadcasts reach the fixture only when its run loop is drained. The tests cover turn-taking on
 * one connection, dropped connections on host change, reset, failed ping or shut-down, per-verb
 * status and exception rules, time-outs, and the client's lock being free after the failures
 * exercised.
 */
#include "client/Comms/CRVComClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/Comms/CRVServerException.h"
#include "client/Utilities/BroadcastNames.h"
#include "library/RaveloCom/CClientConfig.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"
#include "platform/host/host_info.h"
#include "platform/notices/broadcast_center.h"
#include "platform/plist/preferences.h"
#include "platform/testing/fake_host_info.h"
#include "platform/time/run_loop.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/support/stuck_name_server.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using comms_test::CaptureLog;
using comms_test::MapStore;

// One recorded call of the ping collaborator: the host it was handed and the tries and timeout
// values, which the failed-ping test expects to be 3 and 2.
struct PingCall {
  std::string host;
  int32_t tries;
  int32_t timeout;
};

// Turns a recorded request's fields into their text forms, one per field, in order. In the
// requests checked here, index 0 is the computer's name, so for setpcstate the state sits at index
// 1, e.g. "int32 1".
std::vector<std::string> FieldLines(const test_server::RecordedRequest& request) {
  std::vector<std::string> lines;
  for (const test_server::Field& field : request.fields) {
    lines.push_back(field.ToText());
  }
  return lines;
}

// Owns the server, the settings store, the server info and the client. Start may run more than
// once in a test, and each run replaces all three of the server, the info and the client.
class CRVComClientTest : public ::testing::Test {
 protected:
  // The observer is tied to this thread's run loop, so broadcasts are queued there and counted
  // only when Broadcasts() drains the loop.
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    platform::SetHostInfoForTesting(&host_);
    loop_ = platform::RunLoop::Current();
    observer_ = platform::BroadcastCenter::Instance().AddObserver(
        kInitReauthenticateBroadcast, loop_, [this](const std::string&) { ++broadcasts_; });
  }

  // The observer goes first because its lambda captures this fixture. The client is destroyed
  // before the server stops, so its connection closes while the server still runs. The fake host
  // info is unset so later tests do not see it.
  void TearDown() override {
    platform::BroadcastCenter::Instance().RemoveObserver(observer_);
    client_.reset();
    if (server_) {
      server_->Stop();
    }
    platform::SetHostInfoForTesting(nullptr);
  }

  // A test server answering from |scenario_text|, settings pointing at it,
  // and a client over them.
  void Start(const std::string& scenario_text,
             std::function<void(const test_server::RecordedRequest&)> observer = nullptr) {
    // Reassigning the unique_ptr destroys any earlier server, which is how a test can Start twice.
    server_ = std::make_unique<test_server::TestServer>(Parse(scenario_text));
    if (observer) {
      // Called for each recorded request; the turn-taking test uses it to stamp arrival times.
      server_->SetRecordObserver(std::move(observer));
    }
    std::string error;
    // Started on port 0; the settings then take whatever port GetPort reports.
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    store_.Set("Server Address", "127.0.0.1");
    store_.Set("Server Port", std::to_string(server_->GetPort()));
    info_ = std::make_unique<CRVServerInfo>(&store_);
    // Five seconds unless a test lowers it. The silent and stuck-look-up tests set 100 or 300 ms
    // so that the time-out, not the test's own bound, ends the request.
    info_->SetTimeoutMillis(5000);
    CRVComClient::Collaborators collaborators;
    collaborators.server_info = info_.get();
    collaborators.preferences = &store_;
    // Records the call and takes the one-shot hook under the mutex, clearing it so the hook fires
    // for this ping only. The hook then runs outside the mutex, so it may change the server info
    // while Pings() stays callable from other threads. The answer comes from ping_answers_, read
    // atomically because requests can run off the test thread.
    collaborators.ping = [this](const char* host, int32_t tries, int32_t timeout) {
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> lock(ping_mutex_);
        pings_.push_back({host, tries, timeout});
        hook = std::move(on_ping_);
        on_ping_ = nullptr;
      }
      if (hook) {
        hook();
      }
      return ping_answers_.load();
    };
    // Whether the client counts as root decides whether it pings at all; the not-root test sees no
    // pings.
    collaborators.is_root = [this] { return is_root_.load(); };
    client_ = std::make_unique<CRVComClient>(collaborators);
  }

  // Uses EXPECT, not ASSERT, because gtest's ASSERT macros need a void function. A scenario that
  // fails to parse records a failure and yields a default scenario.
  static test_server::Scenario Parse(const std::string& text) {
    test_server::Scenario scenario;
    std::string error;
    EXPECT_TRUE(test_server::ParseScenario(text, "scenario", &scenario, &error)) << error;
    return scenario;
  }

  // Handshakes the server completed: one per connection.
  size_t Connections() const { return log_.Count("Client Connected OK"); }

  // Broadcasts delivered to this thread so far.
  int Broadcasts() {
    // Broadcasts are posted to this loop rather than delivered inline, so pending tasks must run
    // before the count is read.
    loop_->RunUntilIdle();
    return broadcasts_;
  }

  // Another thread must get the client's lock at once.
  void ExpectLockFree() {
    // IsConnected needs the client's lock, so a reply within five seconds shows that the previous
    // request released it.
    auto other = std::async(std::launch::async, [this] { return client_->IsConnected(); });
    if (other.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // The waiting thread cannot be abandoned safely: end the test here.
      fprintf(stderr, "The client's lock is still held after the request.\n");
      // The std::async future's destructor would block on the stuck thread, so returning normally
      // would hang the whole run instead of failing.
      std::_Exit(1);
    }
    other.get();
  }

  // Returns a copy taken under the mutex, since pings are recorded on whichever thread runs the
  // request.
  std::vector<PingCall> Pings() {
    std::lock_guard<std::mutex> lock(ping_mutex_);
    return pings_;
  }

  CaptureLog log_;
  platform::FakeHostInfo host_;
  MapStore store_;
  std::unique_ptr<test_server::TestServer> server_;
  std::unique_ptr<CRVServerInfo> info_;
  std::unique_ptr<CRVComClient> client_;
  // Atomic because the test thread writes these while request threads read them through the
  // lambdas.
  std::atomic<bool> is_root_{false};
  std::mutex ping_mutex_;
  std::vector<PingCall> pings_;
  std::atomic<bool> ping_answers_{true};
  // Runs once, inside the next ping (after the host was read for it).
  std::function<void()> on_ping_;
  platform::RunLoop* loop_ = nullptr;
  // Handle from AddObserver, needed to remove the observer in TearDown.
  int observer_ = 0;
  int broadcasts_ = 0;
};

// The second thread starts only after the server holds the first request, so its request is made
// during the 150 ms delay. Arrivals at least 140 ms apart mean it waited for the first answer
// rather than sending alongside it.
TEST_F(CRVComClientTest, TwoThreadsTakeTurnsOnOneConnection) {
  // The server answers the first request 150 ms after it came in; the
  // second thread asks meanwhile and must wait for that answer.
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  Start("verb setpcstate; status 0; delay 150", [&](const test_server::RecordedRequest&) {
    std::lock_guard<std::mutex> lock(mutex);
    arrivals.push_back(std::chrono::steady_clock::now());
  });

  std::thread first([&] { client_->SetClientState(1); });
  ASSERT_TRUE(server_->WaitForRequests(1, 5000));
  std::thread second([&] { client_->SetClientState(2); });
  first.join();
  second.join();

  const std::vector<test_server::RecordedRequest> requests = server_->GetRequests();
  ASSERT_EQ(2u, requests.size());
  // Field 1 is the state: the first thread's value 1 arrives before the second's 2.
  EXPECT_EQ("int32 1", FieldLines(requests[0])[1]);
  EXPECT_EQ("int32 2", FieldLines(requests[1])[1]);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(2u, arrivals.size());
    EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(140));
  }
  // Both requests share one handshake. Each successful SetClientState posts one broadcast, so the
  // count is 2.
  EXPECT_EQ(1u, Connections());
  EXPECT_EQ(2, Broadcasts());
}

TEST_F(CRVComClientTest, HostChangeDropsTheConnectionAndConnectsToTheNewHost) {
  Start("verb setpcstate; status 0");
  // Root makes the client ping, and the recorded pings show which host each request aimed at.
  is_root_ = true;
  client_->SetClientState(1);
  EXPECT_EQ(1u, Connections());

  // Nothing listens on 127.0.0.2: only a new connection can fail there.
  info_->SetHostAddress("127.0.0.2");
  EXPECT_THROW(client_->SetClientState(1), HXComException);
  EXPECT_TRUE(log_.Contains("CRVComClient::DestroyIfServerChanged - Server info changed."));
  EXPECT_FALSE(info_->HasHostChanged());
  EXPECT_EQ("127.0.0.2", Pings().back().host);

  info_->SetHostAddress("127.0.0.1");
  client_->SetClientState(1);
  // Returning to the first host needs a second handshake. A request count of 2 shows the failed
  // attempt never reached the server.
  EXPECT_EQ(2u, Connections());
  EXPECT_EQ(2u, server_->GetRequestCount());
  EXPECT_EQ("127.0.0.1", Pings().back().host);
}

TEST_F(CRVComClientTest, HostChangeAfterTheFlagWasReadStillDropsTheConnection) {
  Start("verb setpcstate; status 0");
  is_root_ = true;
  client_->SetClientState(1);
  // The change lands after the changed-flag was looked at, while the ping
  // runs: the old connection must still not be used for the new host.
  on_ping_ = [this] { info_->SetHostAddress("127.0.0.2"); };
  EXPECT_THROW(client_->SetClientState(1), HXComException);
  EXPECT_EQ(1u, server_->GetRequestCount());
}

TEST_F(CRVComClientTest, RequestResetGivesANewHandshake) {
  Start("verb setpcstate; status 0");
  client_->SetClientState(1);
  // Repeated requests reuse the one connection until a reset is requested.
  client_->SetClientState(1);
  EXPECT_EQ(1u, Connections());
  client_->RequestReset();
  client_->SetClientState(1);
  EXPECT_EQ(2u, Connections());
  EXPECT_EQ(1u, log_.Count("CRVComClient::DestroyIfResetPending - Reset requested."));
  // Consumed by the request that acted on it.
  client_->SetClientState(1);
  EXPECT_EQ(2u, Connections());
}

TEST_F(CRVComClientTest, FailedPingAsRootGivesText60020WithoutConnecting) {
  Start("verb setpcstate; status 0");
  is_root_ = true;
  ping_answers_ = false;
  try {
    client_->SetClientState(1);
    ADD_FAILURE() << "no exception";
  } catch (const HXComException& e) {
    EXPECT_STREQ("text 60020", e.GetMessageText());
  }
  ASSERT_EQ(1u, Pings().size());
  EXPECT_EQ("127.0.0.1", Pings()[0].host);
  // The client, not the fixture, chooses these ping arguments: 3 tries and a timeout of 2.
  EXPECT_EQ(3, Pings()[0].tries);
  EXPECT_EQ(2, Pings()[0].timeout);
  // A failed ping stops the request before any connect. Nothing reaches the server, no broadcast
  // is posted, and the lock is released.
  EXPECT_EQ(0u, Connections());
  EXPECT_EQ(0u, server_->GetRequestCount());
  EXPECT_TRUE(log_.Contains("CRVComClient::DestroyAndThrowIfPingFails - Server ping failed."));
  EXPECT_TRUE(log_.Contains("CRVComClient::SetClientState - HX exception: text 60020"));
  EXPECT_EQ(0, Broadcasts());
  ExpectLockFree();
}

TEST_F(CRVComClientTest, FailedPingDropsAnExistingConnection) {
  Start("verb setpcstate; status 0");
  is_root_ = true;
  client_->SetClientState(1);
  EXPECT_TRUE(client_->IsConnected());
  ping_answers_ = false;
  EXPECT_THROW(client_->SetClientState(1), HXComException);
  // A failed ping also drops a connection that was already open.
  EXPECT_FALSE(client_->IsConnected());
}

TEST_F(CRVComClientTest, NotRootSkipsThePing) {
  Start("verb setpcstate; status 0");
  client_->SetClientState(1);
  client_->SetClientState(1);
  EXPECT_TRUE(Pings().empty());
  // The message is logged once per request, hence 2 for the two requests.
  EXPECT_EQ(2u, log_.Count("CRVComClient::DestroyAndThrowIfPingFails - Not root, skipping ping."));
}

TEST_F(CRVComClientTest, SetClientStateSendsBothForms) {
  Start("verb setpcstate; status 0");
  // With only a state, the request has four fields: name, state, version and the host's system
  // text from the fake host info.
  client_->SetClientState(0);
  store_.Set("Client Version", "9.1.0");
  // The long form has ten fields. The version now reflects the preference set just before, showing
  // it is read per request. The logon id sits at index 7 and the last argument, 77, at index 9.
  client_->SetClientState(5, 8, COleDateTime(2026, 1, 5, 9, 30, 0), "admin1", "Admin One", 1, 77);
  const std::vector<test_server::RecordedRequest> requests = server_->GetRequests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ((std::vector<std::string>{"string \"circ-desk-01\"", "int32 0", "string \"8.3.1\"",
                                      "string \"Debian GNU/Linux 12 (6.1.0-test-amd64)\""}),
            FieldLines(requests[0]));
  const std::vector<std::string> long_form = FieldLines(requests[1]);
  ASSERT_EQ(10u, long_form.size());
  EXPECT_EQ("int32 5", long_form[1]);
  EXPECT_EQ("string \"9.1.0\"", long_form[2]);
  EXPECT_EQ("string \"admin1\"", long_form[7]);
  EXPECT_EQ("int32 77", long_form[9]);
  EXPECT_EQ(2, Broadcasts());
}

TEST_F(CRVComClientTest, ErrorStatusOfSetClientStateRaisesServerException) {
  // A non-zero status becomes a CRVServerException carrying the code and a message built as "text
  // <code> (<server text>)". No broadcast is posted for the failed verb.
  Start("verb setpcstate; status 514 \"Unknown pc\"");
  try {
    client_->SetClientState(1);
    ADD_FAILURE() << "no exception";
  } catch (const CRVServerException& e) {
    EXPECT_EQ(514, e.GetErrorCode());
    EXPECT_STREQ("text 514 (Unknown pc)", e.GetMessageText());
  }
  EXPECT_TRUE(log_.Contains("text 514 (Unknown pc)"));
  EXPECT_TRUE(log_.Contains("CRVComClient::SetClientState - General exception"));
  EXPECT_EQ(0, Broadcasts());
  ExpectLockFree();
}

TEST_F(CRVComClientTest, ServerTextIsNeverAFormat) {
  // In this C++ literal the scenario contains a backslash and an n, not a newline. The log must
  // show the server's text verbatim: format specifiers stay unexpanded and the backslash pair
  // stays two characters, not a line break.
  Start("verb assethold; status 520 \"%s%n%s\\nforged line\"");
  EXPECT_THROW(client_->AssetHold(30, COleDateTime(2026, 1, 5, 9, 0, 0), "patron1", ""),
               CRVServerException);
  EXPECT_TRUE(log_.Contains("text 520 (%s%n%s\\nforged line)")) << log_.Text();
  EXPECT_FALSE(log_.Contains("\nforged line"));
  ExpectLockFree();
}

TEST_F(CRVComClientTest, SessionEndGivesTheStatusAndBroadcastsAfterEveryCompletedExchange) {
  // Each case is scenario, expected result and expected log line. Any completed exchange posts a
  // broadcast, even when its status is non-zero; a null reply string logs an empty reason, "Server
  // error: .".
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"verb sessionend; status 0", true, nullptr},
      {"verb sessionend; status 5 \"Session unknown\"", false, "Server error: Session unknown."},
      {"verb sessionend; status 5; null string", false, "Server error: ."},
  };
  int expected_broadcasts = 0;
  for (const auto& [scenario, expected, line] : cases) {
    SCOPED_TRACE(scenario);
    // The first case starts the server and client; later cases only swap the scenario, so the
    // connection and broadcast count carry over.
    if (!server_) {
      Start(scenario);
    } else {
      server_->SetScenario(Parse(scenario));
    }
    EXPECT_EQ(expected,
              client_->SessionEnd("patron1", "1234", true, COleDateTime(2026, 1, 5, 9, 0, 0), 60, 1,
                                  42, false, false, 2));
    if (line != nullptr) {
      EXPECT_TRUE(log_.Contains(line)) << log_.Text();
    }
    EXPECT_EQ(++expected_broadcasts, Broadcasts());
  }
  // A failed exchange posts nothing.
  server_->SetScenario(Parse("verb sessionend; error \"No such verb\""));
  EXPECT_THROW(client_->SessionEnd("patron1", "1234", true, COleDateTime(2026, 1, 5, 9, 0, 0), 60,
                                   1, 42, false, false, 2),
               HXComException);
  EXPECT_EQ(expected_broadcasts, Broadcasts());
  ExpectLockFree();
}

TEST_F(CRVComClientTest, SessionEndSendsTheArgumentsInTheProtocolsOrder) {
  Start("verb sessionend; status 0");
  // Argument order differs from the wire order. The call's 60, 4, 42, true, false, 2 are duration,
  // type, reservation id, express, resent and end type. On the wire, end type 2 moves to index 7,
  // resent false to 8 as int32 0, reservation 42 to 9, and express true to 10 as int32 1.
  client_->SessionEnd("patron1", "1234", true, COleDateTime(2026, 1, 5, 9, 0, 0), 60, 4, 42, true,
                      false, 2);
  const std::vector<std::string> fields = FieldLines(server_->GetRequests().at(0));
  // pc, logon id, password, authenticated, start, duration, type, end type,
  // resent, reservation id, express.
  ASSERT_EQ(11u, fields.size());
  EXPECT_EQ("string \"circ-desk-01\"", fields[0]);
  EXPECT_EQ("int32 60", fields[5]);
  EXPECT_EQ("int32 4", fields[6]);
  EXPECT_EQ("int32 2", fields[7]);
  EXPECT_EQ("int32 0", fields[8]);
  EXPECT_EQ("int32 42", fields[9]);
  EXPECT_EQ("int32 1", fields[10]);
}

// One case of the authentication test: scenario, return value, logon id afterwards, name-changed
// flag and reply text.
struct AuthCase {
  const char* scenario;
  bool expected;
  const char* logon_after;
  bool name_changed;
  const char* reply_text;
};

TEST_F(CRVComClientTest, AuthenticateUserPolicy) {
  // A reply name that differs only in letter case keeps the caller's id. A different name replaces
  // it and sets the flag. A null string keeps the id. A failing status returns false with the
  // server's text.
  const AuthCase cases[] = {
      // Same name but for letter case: kept.
      {"verb userpasswordverify; status 0 \"PATRON1\"", true, "patron1", false, ""},
      {"verb userpasswordverify; status 0 \"patron-one\"", true, "patron-one", true, ""},
      {"verb userpasswordverify; status 0; null string", true, "patron1", false, ""},
      {"verb userpasswordverify; status 530 \"Wrong password\"", false, "patron1", false,
       "Wrong password"},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.scenario);
    if (!server_) {
      Start(c.scenario);
    } else {
      server_->SetScenario(Parse(c.scenario));
    }
    CString logon_id("patron1");
    // The out values are preset to true and "left over" so each case proves the call writes them
    // on every outcome.
    bool name_changed = true;
    CString reply_text("left over");
    EXPECT_EQ(c.expected,
              client_->AuthenticateUser(logon_id, "1234", "User", &name_changed, &reply_text));
    EXPECT_STREQ(c.logon_after, logon_id.c_str());
    EXPECT_EQ(c.name_changed, name_changed);
    EXPECT_STREQ(c.reply_text, reply_text.c_str());
  }
}

TEST_F(CRVComClientTest, AuthenticateUserRaisesWhenTheServerHasNoDatabase) {
  // Status 513 throws instead of returning false, and the message is only the server's text. The
  // name-changed flag is still cleared before the throw.
  Start("verb userpasswordverify; status 513 \"Database down\"");
  CString logon_id("patron1");
  bool name_changed = true;
  CString reply_text;
  try {
    client_->AuthenticateUser(logon_id, "1234", "User", &name_changed, &reply_text);
    ADD_FAILURE() << "no exception";
  } catch (const HXComException& e) {
    EXPECT_STREQ("Database down", e.GetMessageText());
  }
  EXPECT_FALSE(name_changed);
  EXPECT_TRUE(log_.Contains("CRVComClient::AuthenticateUser - HXCom exception: Database down"));
  ExpectLockFree();
}

TEST_F(CRVComClientTest, CanExtendPolicy) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {"verb canextend; status 0; int32 1", true, true},
      {"verb canextend; status 0; int32 0", true, false},
      {"verb canextend; status 4 \"Quota reached\"", false, false},
  };
  for (const auto& [scenario, expected, expected_allowed] : cases) {
    SCOPED_TRACE(scenario);
    if (!server_) {
      Start(scenario);
    } else {
      server_->SetScenario(Parse(scenario));
    }
    // Preset to the opposite of the expected value so each case shows the call wrote it. A
    // non-zero status returns false and leaves allowed false.
    bool allowed = !expected_allowed;
    EXPECT_EQ(expected, client_->IsSessionExtensionAllowed("patron1", &allowed));
    EXPECT_EQ(expected_allowed, allowed);
  }
  EXPECT_FALSE(log_.Contains("Packet error"));
}

TEST_F(CRVComClientTest, CanExtendOnASilentServerIsFalseWithoutException) {
  Start("verb canextend; silent");
  info_->SetTimeoutMillis(100);
  bool allowed = true;
  // A time-out inside the exchange is caught and logged as a packet error. The call returns false
  // with allowed false instead of throwing.
  EXPECT_FALSE(client_->IsSessionExtensionAllowed("patron1", &allowed));
  EXPECT_FALSE(allowed);
  EXPECT_TRUE(log_.Contains("CRVComClient::IsSessionExtensionAllowed - Packet error"));
  ExpectLockFree();
}

TEST_F(CRVComClientTest, CanExtendPassesOnFailuresBeforeTheExchange) {
  Start("verb canextend; status 0; int32 1");
  is_root_ = true;
  ping_answers_ = false;
  bool allowed = true;
  // A failure before the exchange, here the root ping, still throws, though allowed has already
  // been set to false.
  EXPECT_THROW(client_->IsSessionExtensionAllowed("patron1", &allowed), HXComException);
  EXPECT_FALSE(allowed);
  ExpectLockFree();
}

TEST_F(CRVComClientTest, ScheduledReservationActivePolicy) {
  const std::tuple<const char*, bool> cases[] = {
      {"verb scheduledreservationactive; status 0", true},
      {"verb scheduledreservationactive; status 3", false},
  };
  for (const auto& [scenario, expected] : cases) {
    SCOPED_TRACE(scenario);
    if (!server_) {
      Start(scenario);
    } else {
      server_->SetScenario(Parse(scenario));
    }
    // Status 0 means active and any other status means not. The request carries name, reservation
    // id and the second argument, as checked below.
    EXPECT_EQ(expected, client_->ScheduledReservationActive(42, 1));
  }
  EXPECT_EQ((std::vector<std::string>{"string \"circ-desk-01\"", "int32 42", "int32 1"}),
            FieldLines(server_->GetRequests().at(0)));
  // A broken connection: the reservation counts as active.
  server_->SetScenario(Parse("verb scheduledreservationactive; close"));
  // When the connection breaks, the call answers true, not false, and logs a packet error.
  EXPECT_TRUE(client_->ScheduledReservationActive(42, 1));
  EXPECT_TRUE(log_.Contains("CRVComClient::ScheduledReservationActive - Packet error"));
  ExpectLockFree();
}

TEST_F(CRVComClientTest, CancelQueuedReservationNeverRaises) {
  Start("verb cancelqueuedreservation; status 0");
  EXPECT_TRUE(client_->CancelQueuedReservation("patron1"));
  is_root_ = true;
  ping_answers_ = false;
  // Failures before the exchange and error replies both return false. No exception escapes this
  // call, and the lock is freed each time.
  EXPECT_FALSE(client_->CancelQueuedReservation("patron1"));
  EXPECT_TRUE(log_.Contains("CRVComClient::CancelQueuedReservation - Error"));
  ExpectLockFree();
  ping_answers_ = true;
  server_->SetScenario(Parse("verb cancelqueuedreservation; error \"Not queued\""));
  EXPECT_FALSE(client_->CancelQueuedReservation("patron1"));
  ExpectLockFree();
}

TEST_F(CRVComClientTest, GetServerDateTime) {
  Start("verb raveloservertimesynch; reply; datetime 2026-01-05 09:30:15");
  const COleDateTime time = client_->GetServerDateTime();
  EXPECT_EQ(COleDateTime(2026, 1, 5, 9, 30, 15), time);
  server_->SetScenario(Parse("verb raveloservertimesynch; reply; null datetime"));
  // A reply with a null datetime throws rather than returning some default time.
  EXPECT_THROW(client_->GetServerDateTime(), HXComException);
  ExpectLockFree();
}

TEST_F(CRVComClientTest, RepliesAndTablesAreHandedToTheCaller) {
  Start(
      "verb getstartupnotice; status 0; string \"Welcome\"\n"
      "verb getclientprompts; reply; table prompt_id prompt; row int32 5 string Hello; end\n"
      "verb getscheduledreservations; reply; table reservation_id; row int32 9; end\n");
  CRVComClient::ReplyPacket notice = client_->GetStartupNotice();
  ASSERT_NE(nullptr, notice);
  int32_t status = -1;
  // The packet comes back unread, so its first value is still the status. A false return from
  // DecodeInteger32 goes with the status 0 read into the variable.
  EXPECT_FALSE(notice->DecodeInteger32(&status));
  EXPECT_EQ(0, status);

  std::unique_ptr<HXComTable> prompts = client_->GetClientPrompts();
  ASSERT_NE(nullptr, prompts);
  EXPECT_EQ(1u, prompts->GetNumRows());

  CArray<int32_t> ids;
  ids.SetAtGrow(0, 7);
  ids.SetAtGrow(1, 8);
  // Two ids are sent as a one-column table in the request's second field, one row per id, as 7 and
  // 8 below.
  std::unique_ptr<HXComTable> reservations = client_->GetScheduledReservationList(ids);
  ASSERT_NE(nullptr, reservations);
  EXPECT_EQ(1u, reservations->GetNumRows());
  EXPECT_EQ("table reservation_id; row int32 7; row int32 8; end",
            FieldLines(server_->GetRequests().at(2)).at(1));
}

TEST_F(CRVComClientTest, RequestsCarryTheComputersNameAndClientType) {
  Start(
      "verb getclientconfig; status 515 \"Other server\"\n"
      "verb getuserinfo; status 1 \"No such user\"\n");
  HXComRVClient::CClientConfig config;
  client_->GetClientConfig(&config);
  // A non-zero status here is stored in mResult rather than thrown. The request carries only the
  // computer's name and client type 8.
  EXPECT_EQ(515, config.mResult);
  EXPECT_EQ((std::vector<std::string>{"string \"circ-desk-01\"", "int32 8"}),
            FieldLines(server_->GetRequests().at(0)));
}

TEST_F(CRVComClientTest, ErrorReplyPassesOnAfterTheDebugLine) {
  Start("verb getaccesstime; error \"Not allowed\"");
  try {
    client_->GetClientAccessPeriods();
    ADD_FAILURE() << "no exception";
  } catch (const HXComServerException& e) {
    EXPECT_STREQ("Not allowed", e.GetMessageText());
  }
  EXPECT_TRUE(log_.Contains("CRVComClient::GetClientAccessPeriods - HXCom exception: Not allowed"));
  ExpectLockFree();
  // The connection stays for the next request.
  server_->SetScenario(Parse("verb getaccesstime; status 0"));
  EXPECT_NE(nullptr, client_->GetClientAccessPeriods());
  EXPECT_EQ(1u, Connections());
}

TEST_F(CRVComClientTest, SilentServerGivesATimeOutNotAHang) {
  Start("verb setpcstate; silent; status 0");
  info_->SetTimeoutMillis(100);
  const auto started = std::chrono::steady_clock::now();
  try {
    client_->SetClientState(1);
    ADD_FAILURE() << "no exception";
  } catch (const HXComException& e) {
    // With the 100 ms time-out, the wait ends well inside three seconds with this message, and the
    // lock is freed.
    EXPECT_STREQ("Timed out waiting for the server.", e.GetMessageText());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ExpectLockFree();
  // Not sent again; the next request connects afresh and gets its answer.
  EXPECT_EQ(1u, server_->GetRequestCount());
  client_->SetClientState(1);
  EXPECT_EQ(2u, server_->GetRequestCount());
}

// With a name server that does not answer, a request fails after "Server
// Timeout" (here in milliseconds), not after the system resolver's own
// tens of seconds, and frees the lock; once names resolve, the next request
// connects.
TEST_F(CRVComClientTest, ALookUpThatNeverAnswersFailsTheRequestWithinTheTimeOut) {
  Start("verb setpcstate; status 0");
  // Address look-ups go to a name server that never answers until Release, so the look-up alone
  // must hit the 300 ms bound. Between 300 and 2300 ms the request fails, the name was asked once,
  // and nothing reached the server.
  ravelo_test::StuckNameServer names;
  info_->SetHostAddress("server.library.example");
  info_->SetTimeoutMillis(300);
  const auto started = std::chrono::steady_clock::now();
  try {
    client_->SetClientState(1);
    ADD_FAILURE() << "no exception";
  } catch (const HXComException& e) {
    EXPECT_STREQ("Timed out waiting for the server.", e.GetMessageText());
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(300 + 2000));
  EXPECT_TRUE(log_.Contains("Looking up the host name server.library.example took too long."));
  EXPECT_EQ(names.Asked(), std::vector<std::string>{"server.library.example"});
  ExpectLockFree();
  EXPECT_EQ(0u, server_->GetRequestCount());

  names.Release();
  client_->SetClientState(1);
  EXPECT_EQ(1u, server_->GetRequestCount());
}

// The daemon's stop shuts the link from another thread while a request
// waits on a frozen server holding the lock: the request fails at once (not
// after the time-out), the lock is free, and no later request reaches the
// server or connects again.
TEST_F(CRVComClientTest, ShutDownEndsTheRequestInFlightAndEveryLaterOne) {
  Start("verb setpcstate; silent; status 0");
  // A thirty-second time-out means only ShutDown can end the request within the five seconds
  // allowed.
  info_->SetTimeoutMillis(30000);
  auto request = std::async(std::launch::async, [this]() -> std::string {
    try {
      client_->SetClientState(1);
      return "answered";
    } catch (const HXComException& e) {
      return e.GetMessageText();
    }
  });
  ASSERT_TRUE(server_->WaitForRequests(1, 5000));
  const auto started = std::chrono::steady_clock::now();
  client_->ShutDown();
  ASSERT_EQ(request.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // Whatever text the interrupted request gets, it must not be an answer.
  EXPECT_NE(request.get(), "answered");
  ExpectLockFree();
  EXPECT_FALSE(client_->IsConnected());

  // Each later request fails with the shut-down message. The counts of one request and one
  // connection show none reconnected.
  for (int i = 0; i < 2; ++i) {
    try {
      client_->SetClientState(1);
      ADD_FAILURE() << "no exception";
    } catch (const HXComException& e) {
      EXPECT_STREQ("The connection has been shut down.", e.GetMessageText());
    }
  }
  EXPECT_EQ(1u, server_->GetRequestCount());
  EXPECT_EQ(1u, Connections());
}

// Shut before it ever connected, or between requests: nothing connects.
TEST_F(CRVComClientTest, ShutDownBeforeARequestKeepsItFromConnecting) {
  Start("verb setpcstate; status 0");
  client_->SetClientState(1);
  EXPECT_EQ(1u, Connections());
  client_->ShutDown();
  EXPECT_THROW(client_->SetClientState(1), HXComException);
  EXPECT_EQ(1u, server_->GetRequestCount());
  ExpectLockFree();

  // Replaces the server and client, so this client is shut down before it ever connects, and its
  // request never reaches the server.
  Start("verb setpcstate; status 0");
  client_->ShutDown();
  EXPECT_THROW(client_->SetClientState(1), HXComException);
  EXPECT_EQ(0u, server_->GetRequestCount());
}

TEST_F(CRVComClientTest, UnreachableServerFailsAndFreesTheLock) {
  Start("verb setpcstate; status 0");
  // An unparsable port, with a new info and client built over it. is_root answers false, so no
  // ping runs and the failure comes from the connect step, logged with the verb's prefix.
  store_.Set("Server Port", "0x");
  info_ = std::make_unique<CRVServerInfo>(&store_);
  CRVComClient::Collaborators collaborators;
  collaborators.server_info = info_.get();
  collaborators.preferences = &store_;
  collaborators.is_root = [] { return false; };
  client_ = std::make_unique<CRVComClient>(collaborators);
  EXPECT_THROW(client_->SetClientState(1), HXComException);
  EXPECT_TRUE(log_.Contains("CRVComClient::SetClientState - HX exception: "));
  ExpectLockFree();
}

TEST_F(CRVComClientTest, InitiateReAuthenticateWritesItsNameAndBroadcasts) {
  Start("verb setpcstate; status 0");
  testing::internal::CaptureStderr();
  client_->InitiateReAuthenticate();
  // The call writes exactly its own name and a newline to stderr, and posts one broadcast.
  EXPECT_EQ("CRVComClient::InitiateReAuthenticate\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(1, Broadcasts());
}

TEST_F(CRVComClientTest, ClientVersionComesFromThePreference) {
  Start("verb setpcstate; status 0");
  EXPECT_STREQ("8.3.1", client_->GetClientVersion().c_str());
  // The version is read from the store on each call, so a change shows at once.
  store_.Set("Client Version", "8.4.0");
  EXPECT_STREQ("8.4.0", client_->GetClientVersion().c_str());
}

TEST(CRVComClientInstanceTest, InstanceUsesTheDaemonsSettings) {
  ASSERT_TRUE(platform::Preferences::SetString("com.halvex.ravelo", "Client Version", "8.9.9"));
  // Instance returns the same object each time. It reads the process-wide preferences, so the
  // version set just before is seen, and no request has been made, so it is not connected.
  CRVComClient& client = CRVComClient::Instance();
  EXPECT_EQ(&client, &CRVComClient::Instance());
  EXPECT_STREQ("8.9.9", client.GetClientVersion().c_str());
  EXPECT_FALSE(client.IsConnected());
}

}  // namespace
