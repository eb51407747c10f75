/*
 * Tests a loopback server that answers each pushed request from a parsed scenario and records what
 * it received. Each test parses a scenario and starts a TestServer on port 0, so the system picks
 * a free port. It then sends requests through Push and checks both the PushResult the client got
 * and the RecordedRequest list the server kept. TearDown stops any server still running, while
 * some tests stop or destroy it early to check port handling and shutdown.
 */
#include "tools/testing/test_server/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/hxcom/HXComValue.h"
#include "platform/time/clock.h"
#include "tests/support/refusing_port.h"
#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/scenario.h"

namespace test_server {
namespace {

// Default wait for pushes and WaitForRequests. Tests that expect no reply pass 500 ms instead, so
// they end quickly.
constexpr int64_t kTimeoutMs = 5000;

// Turns fields into their FieldLine text, so whole vectors compare with EXPECT_EQ and a mismatch
// prints readable lines.
std::vector<std::string> Lines(const std::vector<Field>& fields) {
  std::vector<std::string> lines;
  for (const Field& field : fields) {
    lines.push_back(FieldLine(field));
  }
  return lines;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. On a parse failure the test is marked failed and goes on with whatever |fields| holds.
std::vector<Field> ParseFieldsOrDie(const std::string& text) {
  std::vector<Field> fields;
  std::string error;
  EXPECT_TRUE(ParseFields(text, "fields", &fields, &error)) << error;
  return fields;
}

class TestServerTest : public ::testing::Test {
 protected:
  // Runs even when a test failed midway, so the server never outlives the fixture. Tests that
  // reset server_ leave nothing to stop.
  void TearDown() override {
    if (server_) {
      server_->Stop();
    }
  }

  // An ASSERT here only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE. Port 0
  // lets the server choose, and the nonzero check shows GetPort reports the port actually bound.
  void StartServer(const std::string& text) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(text, "scenario", &scenario, &error)) << error;
    server_ = std::make_unique<TestServer>(std::move(scenario));
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    ASSERT_NE(0, server_->GetPort());
  }

  // Fields are given as text in the scenario's field syntax. Needs server_ to be started.
  PushResult PushTo(const std::string& verb,
                    const std::string& fields = "",
                    int64_t timeout_ms = kTimeoutMs) {
    return Push(TestServer::kListenAddress, server_->GetPort(), verb, ParseFieldsOrDie(fields),
                timeout_ms);
  }

  // Null until StartServer runs or a test builds the server itself.
  std::unique_ptr<TestServer> server_;
};

// Every type a packet can carry, scrambled or not, null, and a table: the
// record keeps each field's code, scrambled bit and value; the reply carries
// the scenario's fields the same way.
TEST_F(TestServerTest, RecordsAndRepliesEveryKindOfField) {
  // One text serves as both the scenario's reply fields and the request's fields, so the same list
  // is checked in both directions.
  const std::string kFields =
      "int8 -7; uint8 scrambled 250; int32 -123456; uint32 4000000000; "
      "datetime 2026-01-05 09:30:15; datetime scrambled 1999-12-31 23:59:59; "
      "string \"caf\xc3\xa9\"; string scrambled \"secret\"; string scrambled \"\"; "
      "binary 0x00ff10; binary scrambled 0xabcd; null int16; null string; null code0; "
      "table id name; row int32 1 string \"one\"; row null int32 string \"\"; end; int32 9";
  ASSERT_NO_FATAL_FAILURE(StartServer("verb echo\nstatus 0\n" + std::string(kFields)));

  const PushResult result = PushTo("echo", kFields);

  ASSERT_TRUE(result.replied) << result.text;
  EXPECT_FALSE(result.error_reply);
  EXPECT_EQ("", result.decode_error);
  std::vector<std::string> expected = Lines(ParseFieldsOrDie(kFields));
  // Copied before the status line is added, for comparing with what the server recorded.
  const std::vector<std::string> sent = expected;
  // A reply starts with the scenario's status as an int32 field, here 0, ahead of the scenario's
  // own fields. Later tests read the status through fields.at(0).
  expected.insert(expected.begin(), "field 5 0 int32 0");
  EXPECT_EQ(expected, Lines(result.fields));

  ASSERT_EQ(1u, server_->GetRequestCount());
  const RecordedRequest request = server_->GetRequests()[0];
  EXPECT_EQ("echo", request.verb);
  EXPECT_EQ(TestServer::kPushApplicationName, request.peer_application);
  // Sequence numbers count from 1.
  EXPECT_EQ(1u, request.sequence);
  EXPECT_EQ(sent, Lines(request.fields));
  // Index 7 is the eighth field in kFields, the scrambled "secret" string. Its scrambled bit of 1
  // survives recording.
  EXPECT_EQ("field 10 1 string scrambled \"secret\"", FieldLine(request.fields[7]));
  // Index 14 is the table: its rows and end are folded into a single field line.
  EXPECT_EQ("field 13 0 table id name; row int32 1 string \"one\"; row null int32 string \"\"; end",
            FieldLine(request.fields[14]));
}

TEST_F(TestServerTest, RecordTextNamesEveryField) {
  ASSERT_NO_FATAL_FAILURE(StartServer("verb sendmessage\nstatus 0"));
  ASSERT_TRUE(PushTo("sendmessage", "string \"Closing\"; int32 5").replied);
  const RecordedRequest request = server_->GetRequests()[0];
  // The message id changes from run to run, so it is taken from the record rather than fixed.
  const std::string expected = "request 1 \"sendmessage\" " + std::to_string(request.message_id) +
                               "\npeer \"" + request.peer_machine +
                               "\" \"RaveloServer\"\n"
                               "field 10 0 string \"Closing\"\n"
                               "field 5 0 int32 5\n"
                               "end\n";
  EXPECT_EQ(expected, request.ToText());
}

TEST_F(TestServerTest, ResponsesComeInTurnAndTheLastRepeats) {
  // setpcstate has two responses, so four pushes get 1, 2, 2, 2. The verb "other" keeps a separate
  // turn and still answers 9.
  ASSERT_NO_FATAL_FAILURE(StartServer("verb setpcstate\nstatus 1\nstatus 2\nverb other\nstatus 9"));
  std::vector<int64_t> statuses;
  for (int i = 0; i < 4; ++i) {
    const PushResult result = PushTo("setpcstate");
    ASSERT_TRUE(result.replied) << result.text;
    statuses.push_back(result.fields.at(0).integer);
  }
  EXPECT_EQ((std::vector<int64_t>{1, 2, 2, 2}), statuses);
  EXPECT_EQ(9, PushTo("other").fields.at(0).integer);

  // A new scenario starts every verb at its first response again.
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario("verb setpcstate\nstatus 5\nstatus 6", "s", &scenario, &error));
  // Replaces the scenario on the running server without restarting it.
  server_->SetScenario(std::move(scenario));
  EXPECT_EQ(5, PushTo("setpcstate").fields.at(0).integer);
}

TEST_F(TestServerTest, EachGroupKeepsItsOwnTurn) {
  ASSERT_NO_FATAL_FAILURE(
      StartServer("verb getuserinfo\n"
                  "when 1 patron1; status 1; status 2\n"
                  "otherwise; status 8; status 9\n"));
  EXPECT_EQ(8, PushTo("getuserinfo", "string other").fields.at(0).integer);
  EXPECT_EQ(1, PushTo("getuserinfo", "string scrambled patron1").fields.at(0).integer);
  EXPECT_EQ(9, PushTo("getuserinfo", "string other").fields.at(0).integer);
  EXPECT_EQ(2, PushTo("getuserinfo", "string patron1").fields.at(0).integer);
}

TEST_F(TestServerTest, ErrorReplyAndVerbWithoutResponse) {
  ASSERT_NO_FATAL_FAILURE(StartServer("verb getaccesstime\nerror \"Database offline\""));
  PushResult result = PushTo("getaccesstime");
  EXPECT_TRUE(result.replied);
  EXPECT_TRUE(result.error_reply);
  EXPECT_EQ("Database offline", result.text);
  EXPECT_EQ("reply error \"Database offline\"\n", result.ToText());

  // A verb missing from the scenario still gets an error reply that names it, not silence.
  result = PushTo("getstartupnotice", "string PC-01");
  EXPECT_TRUE(result.error_reply);
  EXPECT_EQ("The test scenario has no response for getstartupnotice", result.text);
  // Recorded all the same.
  ASSERT_EQ(2u, server_->GetRequestCount());
  EXPECT_EQ("getstartupnotice", server_->GetRequests()[1].verb);
}

// The client end sends a request once more when its connection is closed.
TEST_F(TestServerTest, CloseFaultDropsTheConnectionAfterTheRequest) {
  ASSERT_NO_FATAL_FAILURE(StartServer("verb setpcstate\nclose\nverb sessionend\nclose\nstatus 0"));
  PushResult result = PushTo("setpcstate", "int32 1");
  EXPECT_FALSE(result.replied);
  EXPECT_EQ("Server closed connection.", result.text);
  // Two records appear because the client resends after the close, and close is setpcstate's last
  // response, so it repeats for the resend.
  EXPECT_EQ(2u, server_->GetRequestCount());

  server_->ClearRequests();
  // sessionend closes on the first try; the resend gets the next response, status 0.
  result = PushTo("sessionend");
  EXPECT_TRUE(result.replied) << result.text;
  EXPECT_EQ(0, result.fields.at(0).integer);
  const std::vector<RecordedRequest> requests = server_->GetRequests();
  ASSERT_EQ(2u, requests.size());
  // Equal message ids show the resend is the same message, not a new one.
  EXPECT_EQ(requests[0].message_id, requests[1].message_id);
}

TEST_F(TestServerTest, SilentFaultLeavesTheClientWaiting) {
  ASSERT_NO_FATAL_FAILURE(StartServer("verb canextend\nsilent"));
  // A short wait keeps the silent case from holding up the suite.
  const PushResult result = PushTo("canextend", "", 500);
  EXPECT_FALSE(result.replied);
  EXPECT_EQ("Timed out waiting for the server.", result.text);
  EXPECT_EQ("no reply: Timed out waiting for the server.\n", result.ToText());
  EXPECT_EQ(1u, server_->GetRequestCount());
}

// A delayed answer waits on the system's clock: nothing comes until the test
// moves its clock past the delay.
TEST_F(TestServerTest, LateAnswerWaitsForTheClock) {
  // From here on the server's delay is measured on this manual clock, which only moves when the
  // test moves it.
  platform::ScopedManualClock clock;
  ASSERT_NO_FATAL_FAILURE(StartServer("verb getstartupnotice\nstatus 0\ndelay 5000"));
  // Atomic because the main thread reads it while the pusher may be writing it.
  std::atomic<bool> done{false};
  PushResult result;
  // Push blocks until a reply arrives, so it runs on its own thread. Its 60000 ms wait is long
  // enough that the client never gives up first.
  std::thread pusher([&] {
    result = PushTo("getstartupnotice", "", 60000);
    done = true;
  });
  // Confirms the request arrived before checking that no answer went out.
  ASSERT_TRUE(server_->WaitForRequests(1, kTimeoutMs));
  // Gives a server that ignored the clock time to answer, so the check below would catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  // Five seconds reaches the 5000 ms delay. |result| is read only after join.
  clock->AdvanceSeconds(5);
  pusher.join();
  EXPECT_TRUE(result.replied) << result.text;
}

TEST_F(TestServerTest, AnswerLaterThanTheClientWaitsIsATimeOut) {
  // The 60000 ms delay exceeds the client's 500 ms wait.
  ASSERT_NO_FATAL_FAILURE(StartServer("verb getclientprompts\nreply\ndelay 60000\nint32 1"));
  const auto started = std::chrono::steady_clock::now();
  const PushResult result = PushTo("getclientprompts", "", 500);
  EXPECT_FALSE(result.replied);
  EXPECT_EQ("Timed out waiting for the server.", result.text);
  // Stop does not wait for the delay to run out.
  server_->Stop();
  // Ten seconds is far below the 60 s delay, so a Stop that waited out the delay would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(TestServerTest, PushToAPortNobodyListensOnFails) {
  // Gives a port on which connections are refused.
  ravelo_test::RefusingPort refusing;
  ASSERT_TRUE(refusing.ok()) << refusing.error();
  const PushResult result = Push(TestServer::kListenAddress, refusing.port(), "x", {}, 1000);
  EXPECT_FALSE(result.replied);
  EXPECT_EQ("Connection refused.", result.text);
}

// A test stops its server to see the server away. The port stays held
// until the server is destroyed, so the peer is refused rather than served
// by a server another test process started on the port given back, and
// the server can start on it again.
TEST_F(TestServerTest, AStoppedServerKeepsItsPortUntilDestroyed) {
  ASSERT_NO_FATAL_FAILURE(StartServer("verb x\nstatus 0"));
  const uint16_t port = server_->GetPort();
  server_->Stop();
  // After Stop, pushes are refused even though the port is still held.
  EXPECT_EQ("Connection refused.", Push(TestServer::kListenAddress, port, "x", {}, 1000).text);

  // A socket that does not share ports cannot have it.
  auto bind_to = [](uint16_t wanted) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(wanted);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bound;
  };
  EXPECT_FALSE(bind_to(port));

  std::string error;
  // Start with port 0 reuses the port the stopped server still holds.
  ASSERT_TRUE(server_->Start(0, &error)) << error;
  EXPECT_EQ(port, server_->GetPort());
  EXPECT_TRUE(PushTo("x").replied);

  // Destroying the server releases the port, so a plain bind succeeds again.
  server_.reset();
  EXPECT_TRUE(bind_to(port));
}

TEST_F(TestServerTest, PortInUseIsReported) {
  ASSERT_NO_FATAL_FAILURE(StartServer("verb x\nstatus 0"));
  // A second server on a port already in use must fail, with an error naming the address.
  TestServer second{Scenario()};
  std::string error;
  EXPECT_FALSE(second.Start(server_->GetPort(), &error));
  EXPECT_NE(std::string::npos, error.find("cannot listen on 127.0.0.1:")) << error;
}

TEST_F(TestServerTest, ObserverSeesEachRequestBeforeItIsAnswered) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario("verb x\nstatus 0", "s", &scenario, &error));
  server_ = std::make_unique<TestServer>(std::move(scenario));
  std::vector<std::string> seen;
  // Set before Start. "y" has no response, yet it is observed and gets an error reply, which
  // counts as replied.
  server_->SetRecordObserver([&](const RecordedRequest& request) { seen.push_back(request.verb); });
  ASSERT_TRUE(server_->Start(0, &error)) << error;
  ASSERT_TRUE(PushTo("x").replied);
  ASSERT_TRUE(PushTo("y").replied);
  server_->Stop();
  // |seen| is read only after Stop.
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), seen);
}

}  // namespace
}  // namespace test_server
