/*
 * Tests of the scripted fake server link used by the comms tests. A test scripts each operation's
 * answers, lasting ones with Respond and single-use ones with RespondOnce, or gives a whole
 * scenario text that picks answers by field and in turn; an operation with neither script nor
 * scenario behaves as if the server were away. Every call is recorded as a Call of its arguments,
 * and every request as the verb and fields that were sent. Silence is waited out on an injected
 * clock, and a closed connection gets the request once more. Connection state follows the last
 * exchange.
 */
#include "tests/support/client/Comms/FakeServerLink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/Comms/CRVServerException.h"
#include "library/hxcom/HXComDataSocket.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComTable.h"
#include "platform/time/clock.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tools/testing/test_server/field.h"

namespace {

using Call = FakeServerLink::Call;
using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;

class FakeServerLinkTest : public ::testing::Test {
 protected:
  // Error messages are looked up by id, so the loader makes each expected text name its id.
  void SetUp() override { comms_test::InstallIdStringLoader(); }
};

TEST_F(FakeServerLinkTest, AnswersFromTheScriptAndRecordsEveryCall) {
  FakeServerLink link;
  link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 0\nint32 1"));
  // The one-off answer is used before the lasting one; the failed status also clears |allowed|,
  // which was true before the call.
  link.RespondOnce(Op::kIsSessionExtensionAllowed, Response::Status(7, "not now"));

  bool allowed = true;
  EXPECT_FALSE(link.IsSessionExtensionAllowed("jane", &allowed));
  EXPECT_FALSE(allowed);
  EXPECT_TRUE(link.IsSessionExtensionAllowed("jane", &allowed));
  EXPECT_TRUE(allowed);
  EXPECT_TRUE(link.IsSessionExtensionAllowed("joe", &allowed));

  CArray<int32_t> ids;
  ids.SetAtGrow(0, 4);
  ids.SetAtGrow(1, 9);
  // The id array is recorded as a single argument joined by commas ("4,9").
  link.Respond(Op::kGetScheduledReservationList,
               Response::Reply("table reservation_id; row int32 4; end"));
  const std::unique_ptr<HXComTable> table = link.GetScheduledReservationList(ids);
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(1u, table->GetNumRows());

  const std::vector<Call> expected = {
      {"IsSessionExtensionAllowed", {"jane"}},
      {"IsSessionExtensionAllowed", {"jane"}},
      {"IsSessionExtensionAllowed", {"joe"}},
      {"GetScheduledReservationList", {"4,9"}},
  };
  EXPECT_EQ(expected, link.Calls());
  EXPECT_EQ(1u, link.CallsOf("GetScheduledReservationList").size());
  link.ClearCalls();
  EXPECT_TRUE(link.Calls().empty());
}

TEST_F(FakeServerLinkTest, AnUnscriptedServerIsAway) {
  FakeServerLink link;
  // With nothing scripted, SetClientState throws, while CancelQueuedReservation only returns
  // false.
  try {
    link.SetClientState(1);
    ADD_FAILURE() << "no exception";
  } catch (const HXComException& e) {
    EXPECT_EQ("text 60020", e.GetMessage().ToUtf8());
  }
  EXPECT_FALSE(link.CancelQueuedReservation("jane"));
  EXPECT_FALSE(link.IsConnected());
}

TEST_F(FakeServerLinkTest, SilenceWaitsTheTimeOutOnTheClockThenTimesOut) {
  platform::ManualClock clock;
  FakeServerLink::Options options;
  options.clock = &clock;
  options.timeout_millis = 30000;
  FakeServerLink link(options);
  link.Respond(Op::kGetServerDateTime, Response::Silent());

  // The link waits on the manual clock, so the test takes no real time: 30000 ms of time-out moves
  // the clock by exactly 30,000,000 microseconds.
  const int64_t before = clock.MonotonicMicros();
  try {
    link.GetServerDateTime();
    ADD_FAILURE() << "no exception";
  } catch (const HXComException& e) {
    EXPECT_EQ(HXComDataSocket::kServerTimeoutText, e.GetMessage().ToUtf8());
  }
  EXPECT_EQ(30000000, clock.MonotonicMicros() - before);
}

TEST_F(FakeServerLinkTest, ConnectedOnceARequestGotThroughUntilItTimesOut) {
  FakeServerLink link;
  link.Respond(Op::kSetClientState, Response::Status(0, ""));
  // A link starts unconnected; a successful request connects it, a time-out disconnects it, and
  // SetConnected overrides either.
  EXPECT_FALSE(link.IsConnected());
  link.SetClientState(1);
  EXPECT_TRUE(link.IsConnected());
  link.Respond(Op::kSetClientState, Response::Timeout());
  EXPECT_THROW(link.SetClientState(1), HXComException);
  EXPECT_FALSE(link.IsConnected());
  link.SetConnected(true);
  EXPECT_TRUE(link.IsConnected());
}

TEST_F(FakeServerLinkTest, AScenarioAnswersByFieldAndInTurn) {
  FakeServerLink link;
  // Jane's call matches the when branch. Other callers get the otherwise responses in order, so
  // joe's first call sees status 3 and fails, and his second sees status 0 with int32 0.
  link.UseScenario(
      "verb canextend\n"
      "  when 2 jane\n"
      "    status 0; int32 1\n"
      "  otherwise\n"
      "    status 3\n"
      "    status 0; int32 0\n");
  bool allowed = false;
  EXPECT_TRUE(link.IsSessionExtensionAllowed("jane", &allowed));
  EXPECT_TRUE(allowed);
  EXPECT_FALSE(link.IsSessionExtensionAllowed("joe", &allowed));
  EXPECT_TRUE(link.IsSessionExtensionAllowed("joe", &allowed));
  EXPECT_FALSE(allowed);
  // The last response repeats; a verb the scenario lacks gets the test
  // server's error reply.
  EXPECT_TRUE(link.IsSessionExtensionAllowed("joe", &allowed));
  try {
    link.SetClientState(1);
    ADD_FAILURE() << "no exception";
  } catch (const HXComServerException& e) {
    EXPECT_EQ("The test scenario has no response for setpcstate", e.GetMessage().ToUtf8());
  }
  // A script of the operation comes before the scenario.
  link.RespondOnce(Op::kIsSessionExtensionAllowed, Response::Timeout());
  EXPECT_FALSE(link.IsSessionExtensionAllowed("jane", &allowed));
  EXPECT_TRUE(link.IsSessionExtensionAllowed("jane", &allowed));
  // Without the scenario the server is away again.
  link.ClearScenario();
  EXPECT_THROW(link.IsSessionExtensionAllowed("jane", &allowed), HXComException);
}

TEST_F(FakeServerLinkTest, AClosedConnectionGetsTheRequestOnceMoreOnANewOne) {
  FakeServerLink link;
  // On the first close the request is sent again on a new connection, so the verb is sent twice
  // but recorded as a single Call.
  link.RespondOnce(Op::kSetClientState, Response::Close());
  link.Respond(Op::kSetClientState, Response::Status(0, ""));
  link.SetClientState(1);
  EXPECT_EQ((std::vector<std::string>{"setpcstate", "setpcstate"}), link.SentVerbs());
  EXPECT_EQ(1u, link.Calls().size());

  // Closed again on the new connection: the link gives up.
  link.RespondOnce(Op::kSetClientState, Response::Close());
  link.RespondOnce(Op::kSetClientState, Response::Close());
  EXPECT_THROW(link.SetClientState(1), HXComDisconnectException);
}

TEST_F(FakeServerLinkTest, RecordsTheRequestAsSentAndRunsTheHookDuringTheExchange) {
  FakeServerLink link;
  link.Respond(Op::kSessionEnd, Response::Status(0, ""));
  std::vector<Op> hooked;
  // The hook runs between send and reply, so it already sees the request among SentRequests.
  link.SetExchangeHook([&](Op op) {
    hooked.push_back(op);
    // The request is out before the reply comes.
    EXPECT_EQ(1u, link.SentRequests().size());
  });

  EXPECT_TRUE(link.SessionEnd("jane", "secret", true, COleDateTime(2026, 1, 5, 10, 0, 0), 30, 1, 7,
                              false, true, 2));

  EXPECT_EQ(std::vector<Op>{Op::kSessionEnd}, hooked);
  const std::vector<FakeServerLink::SentRequest> sent = link.SentRequests();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("sessionend", sent[0].verb);
  std::vector<std::string> fields;
  for (const test_server::Field& field : sent[0].fields) {
    fields.push_back(field.ValueText());
  }
  // After the computer's name, in the order the request carries them.
  ASSERT_EQ(11u, fields.size());
  // Sent fields differ from the Call's arguments: booleans go out as "1" and "0", and the last
  // argument (2) travels before 7, so the wire order is not the order of the arguments.
  EXPECT_EQ((std::vector<std::string>{"jane", "secret", "1", "2026-01-05 10:00:00", "30", "1", "2",
                                      "1", "7", "0"}),
            std::vector<std::string>(fields.begin() + 1, fields.end()));
  const std::vector<Call> expected = {
      {"SessionEnd",
       {"jane", "secret", "true", "2026-01-05 10:00:00", "30", "1", "7", "false", "true", "2"}}};
  EXPECT_EQ(expected, link.Calls());
}

}  // namespace
