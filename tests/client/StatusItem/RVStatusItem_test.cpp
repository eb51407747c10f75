// The status item's rules with a recording view and a scripted port: what a
// reply shows, the blink, the quitting and the failures.

#include "client/StatusItem/RVStatusItem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ports/local_port_client.h"
#include "tests/client/StatusItem/status_item_test_util.h"
#include "tools/testing/status_port/scripted_status_port.h"

namespace statusitem {
namespace {

using platform::LocalPortError;
using platform::LocalPortResult;
using platform::LocalPortStatus;
using statusitem_test::RecordingView;

// Keeps each request's callback until the test answers it.
class ScriptedPort : public StatusPort {
 public:
  // Requests are refused once the port is closed or while one is in flight. Requests counts only
  // the accepted ones.
  bool RequestStatus(StatusCallback done) override {
    if (closed || pending)
      return false;
    ++requests;
    pending = std::move(done);
    return true;
  }
  void SendItemCreated() override { ++item_created_messages; }
  void Close() override { closed = true; }

  // Answers the request in flight.
  void Answer(const LocalPortResult& result) {
    ASSERT_TRUE(pending) << "no request in flight";
    // Pending is cleared before the callback runs. A request made from inside the callback is
    // therefore accepted rather than refused as in flight.
    StatusCallback done = std::move(pending);
    pending = nullptr;
    done(result);
  }

  StatusCallback pending;
  int requests = 0;
  int item_created_messages = 0;
  bool closed = false;
};

LocalPortResult Reply(std::string bytes) {
  LocalPortResult result;
  result.status = LocalPortStatus::kReply;
  result.data = std::move(bytes);
  return result;
}

LocalPortResult Failure(LocalPortError error) {
  LocalPortResult result;
  result.status = LocalPortStatus::kFailed;
  result.error = error;
  return result;
}

LocalPortResult Fields(std::vector<std::string> fields) {
  return Reply(status_port::MakeStatusReply(fields));
}

class RVStatusItemTest : public ::testing::Test {
 protected:
  // Item_ is declared last, so the view, port and recorders it points at are built before it. Exit
  // is recorded instead of ending the process.
  RVStatusItemTest()
      : item_({.view = &view_,
               .port = &port_,
               .exit_process = [this](int status) { exit_status_ = status; },
               .report = [this](const StatusItemReport& r) { reports_.push_back(r.text); }}) {}

  // One tick answered with |result|.
  void Tick(const LocalPortResult& result) {
    // A tick is the timer firing and the port answering at once, with no loop needed.
    item_.UpdateStatusItemWithTimer();
    port_.Answer(result);
  }

  RecordingView view_;
  ScriptedPort port_;
  std::optional<int> exit_status_;
  std::vector<std::string> reports_;
  RVStatusItem item_;
};

// The reply cases: what one tick shows.
struct ShowCase {
  // Judging by the cases, fields run in this order: title, remaining per cent, extended, critical,
  // unlimited.
  const char* name;
  std::vector<std::string> fields;
  std::string title;
  int red_sector;
};

// Names the case in test output, rather than dumping its bytes.
void PrintTo(const ShowCase& c, std::ostream* os) {
  *os << c.name;
}

class RVStatusItemShowTest : public RVStatusItemTest,
                             public ::testing::WithParamInterface<ShowCase> {};

TEST_P(RVStatusItemShowTest, ShowsTitleAndPie) {
  const ShowCase& c = GetParam();
  // The first redraw finds the blink on; a second one shows a critical pie.
  Tick(Fields(c.fields));
  Tick(Fields(c.fields));
  ASSERT_EQ(view_.titles.size(), 2u);
  EXPECT_EQ(view_.titles.back(), c.title);
  ASSERT_EQ(view_.images.size(), 2u);
  EXPECT_TRUE(view_.images.back().visible);
  EXPECT_EQ(view_.images.back().red_sector_percent(), c.red_sector);
  // Two replies still put the item up once and send one item-created message.
  EXPECT_EQ(view_.create_calls, 1);
  EXPECT_EQ(port_.item_created_messages, 1);
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(exit_status_);
}

// A decimal percentage is cut to a whole number: 37.9 becomes 37, which leaves 63 red. 99 and 100
// are capped at 95, which leaves 5.
INSTANTIATE_TEST_SUITE_P(
    Replies,
    RVStatusItemShowTest,
    ::testing::Values(
        ShowCase{"FortyFiveMinutesSixtyPerCent", {"00:45:12", "60", "0", "0", "0"}, "00:45:12", 40},
        ShowCase{"HundredIsDrawnAsNinetyFive", {"01:00:00", "100", "0", "0", "0"}, "01:00:00", 5},
        ShowCase{"ExtendedIsAFullCircle", {"Extended", "0", "1", "0", "0"}, "Extended", 100},
        ShowCase{"DecimalPercentage", {"00:05:00", "37.9", "0", "0", "0"}, "00:05:00", 63},
        ShowCase{"CriticalStillShowsEveryOtherTick",
                 {"00:01:00", "2", "0", "1", "0"},
                 "00:01:00",
                 98},
        ShowCase{"DaysAreNotShown", {"23:59:59", "99", "0", "0", "0"}, "23:59:59", 5}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

TEST_F(RVStatusItemTest, CriticalBlinksOnAlternateTicks) {
  for (int i = 0; i < 6; ++i)
    Tick(Fields({"00:01:00", "2", "0", "1", "0"}));
  // Six critical ticks alternate the pie: hidden on even ticks, starting from the first, and shown
  // on odd ones.
  ASSERT_EQ(view_.images.size(), 6u);
  for (size_t i = 0; i < view_.images.size(); ++i)
    EXPECT_EQ(view_.images[i].visible, i % 2 == 1) << "tick " << i;
  // The title stays while the pie blinks.
  for (const std::string& title : view_.titles)
    EXPECT_EQ(title, "00:01:00");
}

TEST_F(RVStatusItemTest, ExtendedNeverBlinks) {
  for (int i = 0; i < 4; ++i)
    Tick(Fields({"Extended", "0", "1", "1", "0"}));
  for (const PieFrame& frame : view_.images) {
    EXPECT_TRUE(frame.visible);
    EXPECT_EQ(frame.red_sector_percent(), 100);
  }
}

TEST_F(RVStatusItemTest, BlinkKeepsItsBeatAcrossCalmTicks) {
  // The blink flips on every redraw, critical or not.
  Tick(Fields({"00:10:00", "20", "0", "0", "0"}));
  // A calm tick still flips the blink. The next two critical ticks therefore show the pie and then
  // hide it, in step with that beat.
  EXPECT_FALSE(item_.blink_state());
  Tick(Fields({"00:01:00", "2", "0", "1", "0"}));
  EXPECT_TRUE(view_.images.back().visible);
  Tick(Fields({"00:00:59", "2", "0", "1", "0"}));
  EXPECT_FALSE(view_.images.back().visible);
}

TEST_F(RVStatusItemTest, UnlimitedSessionTakesTheItemDownAndExitsWithOne) {
  Tick(Fields({"00:45:12", "60", "0", "0", "0"}));
  Tick(Fields({"01:00:00", "100", "0", "0", "1"}));
  // An unlimited flag of exactly 1 takes the view down, closes the port and exits with status 1,
  // without drawing that reply.
  EXPECT_EQ(exit_status_, 1);
  EXPECT_EQ(view_.remove_calls, 1);
  EXPECT_TRUE(port_.closed);
  EXPECT_EQ(view_.titles.size(), 1u) << "nothing is drawn for the unlimited reply";
  // Nothing more happens, whatever the timer does before the process ends.
  item_.UpdateStatusItemWithTimer();
  // The closed port refuses requests, so the count stays at the two answered ticks.
  EXPECT_EQ(port_.requests, 2);
}

TEST_F(RVStatusItemTest, UnlimitedFirstReplyNeverPutsTheItemUp) {
  Tick(Fields({"01:00:00", "100", "0", "0", "1"}));
  EXPECT_EQ(exit_status_, 1);
  // An unlimited first reply quits before anything is put up, so there is nothing to remove and no
  // item-created message.
  EXPECT_EQ(view_.create_calls, 0);
  EXPECT_EQ(view_.remove_calls, 0);
  EXPECT_EQ(port_.item_created_messages, 0);
}

TEST_F(RVStatusItemTest, UnlimitedFlagOtherThanOneDoesNotQuit) {
  // Only exactly 1 quits; 2 is drawn as an unlimited pie (no red).
  Tick(Fields({"01:00:00", "50", "0", "0", "2"}));
  EXPECT_FALSE(exit_status_);
  // A flag of 2 does not quit, but the pie is still drawn as unlimited with 0 red.
  EXPECT_EQ(view_.images.back().red_sector_percent(), 0);
}

struct FailureCase {
  const char* name;
  LocalPortResult result;
  // Report holds the expected report text, or null when the failure must pass silently.
  const char* report;  // null: nothing reported
};

// Names the case in test output, rather than dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class RVStatusItemFailureTest : public RVStatusItemTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RVStatusItemFailureTest, ClearsTheTitleAndTriesAgainNextTick) {
  const FailureCase& c = GetParam();
  Tick(Fields({"00:45:12", "60", "0", "0", "0"}));
  Tick(c.result);
  // A failed tick clears the title but keeps the last image. The next good reply restores the
  // title without creating the item again.
  ASSERT_EQ(view_.titles.size(), 2u);
  EXPECT_EQ(view_.titles.back(), "");
  EXPECT_EQ(view_.images.size(), 1u) << "the last image stays";
  if (c.report) {
    EXPECT_EQ(reports_, std::vector<std::string>{c.report});
  } else {
    EXPECT_TRUE(reports_.empty());
  }
  EXPECT_FALSE(exit_status_);
  Tick(Fields({"00:45:10", "60", "0", "0", "0"}));
  EXPECT_EQ(view_.titles.back(), "00:45:10");
  EXPECT_EQ(port_.requests, 3);
  EXPECT_EQ(view_.create_calls, 1);
}

// A request that times out, closes or gets no reply reports a request failure. A daemon that is
// not found, and the empty idle reply, report nothing. An unreadable reply and a reply with too
// few fields each have their own report.
INSTANTIATE_TEST_SUITE_P(
    Failures,
    RVStatusItemFailureTest,
    ::testing::Values(
        FailureCase{"TimedOut", Failure(LocalPortError::kTimedOut), kReportRequestFailed},
        FailureCase{"DaemonClosed", Failure(LocalPortError::kClosed), kReportRequestFailed},
        FailureCase{"DaemonGone", Failure(LocalPortError::kNotFound), nullptr},
        FailureCase{"NoReplyData",
                    [] {
                      LocalPortResult none;
                      none.status = LocalPortStatus::kNoReply;
                      return none;
                    }(),
                    kReportRequestFailed},
        FailureCase{"NotUtf8", Reply("00:45\xff\f60\f0\f0\f0\f"), kReportNotUtf8},
        FailureCase{"NoSessionIsIdle", Reply(""), nullptr},
        FailureCase{"FourFields", Reply("00:45:12\f60\f0\f0"), kReportTooFewFields}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(RVStatusItemTest, BadReplyBeforeTheFirstGoodOnePutsNothingUp) {
  // A two-field reply and a timeout before any good reply are both reported, and nothing is put
  // up.
  Tick(Reply("00:45:12\f60"));
  Tick(Failure(LocalPortError::kTimedOut));
  EXPECT_EQ(view_.create_calls, 0);
  EXPECT_TRUE(view_.titles.empty());
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(RVStatusItemTest, IdleBetweenSessionsLogsNothing) {
  // The empty reply means idle: 605 of them around one session report nothing and leave the title
  // cleared.
  for (int i = 0; i < 5; ++i)
    Tick(Reply(""));
  Tick(Fields({"00:45:12", "60", "0", "0", "0"}));
  for (int i = 0; i < 600; ++i)
    Tick(Reply(""));
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(view_.titles.back(), "");
  EXPECT_EQ(view_.create_calls, 1);
}

TEST_F(RVStatusItemTest, AnUnreadableReplyIsReportedOnceUntilAReplyReadsAgain) {
  // An unreadable reply is reported once, however its kind varies, until a good or idle reply
  // reads. A failed request is reported on its own and does not reset this. The first four-field
  // reply after the timeout is not reported again.
  const LocalPortResult four_fields = Reply("00:45:12\f60\f0\f0");
  const LocalPortResult not_utf8 = Reply("00:45\xff\f60\f0\f0\f0\f");
  for (int i = 0; i < 30; ++i)
    Tick(i % 3 == 2 ? not_utf8 : four_fields);
  EXPECT_EQ(reports_, std::vector<std::string>{kReportTooFewFields});
  // A failed request is no reply at all: it is reported, and reads nothing.
  Tick(Failure(LocalPortError::kTimedOut));
  Tick(four_fields);
  EXPECT_EQ(reports_, (std::vector<std::string>{kReportTooFewFields, kReportRequestFailed}));
  // A session's reply reads: the next unreadable one is news again.
  Tick(Fields({"00:45:12", "60", "0", "0", "0"}));
  Tick(not_utf8);
  Tick(not_utf8);
  // So does the idle answer.
  Tick(Reply(""));
  Tick(four_fields);
  Tick(four_fields);
  EXPECT_EQ(reports_, (std::vector<std::string>{kReportTooFewFields, kReportRequestFailed,
                                                kReportNotUtf8, kReportTooFewFields}));
}

TEST_F(RVStatusItemTest, ItemThatCannotBePutUpIsTriedAgain) {
  // When Create fails, no title is set and no item-created message goes out. The next tick tries
  // Create again, and its title is the first one recorded.
  view_.create_succeeds = false;
  Tick(Fields({"00:45:12", "60", "0", "0", "0"}));
  EXPECT_TRUE(view_.titles.empty());
  EXPECT_EQ(port_.item_created_messages, 0);
  view_.create_succeeds = true;
  Tick(Fields({"00:45:11", "60", "0", "0", "0"}));
  EXPECT_EQ(view_.create_calls, 2);
  EXPECT_EQ(port_.item_created_messages, 1);
  EXPECT_EQ(view_.titles, std::vector<std::string>{"00:45:11"});
}

TEST_F(RVStatusItemTest, TickWhileARequestIsInFlightSendsNothing) {
  item_.UpdateStatusItemWithTimer();
  item_.UpdateStatusItemWithTimer();
  item_.UpdateStatusItemWithTimer();
  // Three timer ticks with no answer let only one request reach the port. After the answer, the
  // next tick sends a second one.
  EXPECT_EQ(port_.requests, 1);
  port_.Answer(Fields({"00:45:12", "60", "0", "0", "0"}));
  item_.UpdateStatusItemWithTimer();
  EXPECT_EQ(port_.requests, 2);
}

}  // namespace
}  // namespace statusitem
