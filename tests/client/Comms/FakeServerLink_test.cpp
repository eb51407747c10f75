#include "tests/support/client/Comms/FakeServerLink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/Comms/CRVServerException.h"
#include "library/hxcom/HXComDataSocket.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComTable.h"
#include "platform/clock.h"
#include "tests/client/Comms/CommsTestUtil.h"

namespace {

using Call = FakeServerLink::Call;
using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;

class FakeServerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { comms_test::InstallIdStringLoader(); }
};

TEST_F(FakeServerLinkTest, AnswersFromTheScriptAndRecordsEveryCall) {
  FakeServerLink link;
  link.Respond(Op::kIsSessionExtensionAllowed, Response::Reply("int32 0\nint32 1"));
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
  EXPECT_FALSE(link.IsConnected());
  link.SetClientState(1);
  EXPECT_TRUE(link.IsConnected());
  link.Respond(Op::kSetClientState, Response::Timeout());
  EXPECT_THROW(link.SetClientState(1), HXComException);
  EXPECT_FALSE(link.IsConnected());
  link.SetConnected(true);
  EXPECT_TRUE(link.IsConnected());
}

}  // namespace
