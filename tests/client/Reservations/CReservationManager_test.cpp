/*
 * Tests CReservationManager with no listener. Each verb goes straight to the handler registered
 * for it, on the test's thread, and the manager's run loop is set up on that same thread, so the
 * one-shot work a verb schedules runs only when the test calls RunManagerLoop. A FakeServerLink
 * answers each server operation and records the calls made. A FakeSessionControl records what the
 * manager asks of the session. A manual clock fixes now at 10:00 today inside a scoped zone.
 * StartManager clears the cache folder and the link's recorded calls, so each table case starts on
 * a fresh manager. A test that swaps session_ must do so before StartManager, which takes the
 * fake's raw pointer.
 */
#include "client/Reservations/CReservationManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "platform/base/path_root.h"
#include "platform/base/sequence_checker.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Reservations/ReservationManagerTestSupport.h"
#include "tests/client/Reservations/ReservationsTestSupport.h"
#include "tests/platform/time/run_loop_test_util.h"
#include "tests/support/broadcast_counter.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tests/support/client/Comms/PushedVerb.h"
#include "tests/support/client/Reservations/FakeSessionControl.h"
#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using reservations_test::CallNames;
using reservations_test::Date;
using reservations_test::QueuedPatron;
using reservations_test::QueuedReply;
using reservations_test::ReplyText;
using reservations_test::ServerRow;
using reservations_test::Today;
using test_server::Field;
using test_server::PushResult;
using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;
using Names = std::vector<std::string>;

// Broadcast names that BroadcastCounter counts, to see whether the manager announced a status send
// or a session timeout.
constexpr char kSendStatus[] = "com.halvex.ravelo.sendstatus";
constexpr char kSessionTimeout[] = "com.halvex.ravelo.sessiontimeout";

// Every verb runs on the test's thread, and so does the manager's loop: the
// test runs it (RunUntilIdle) to let the one-shot timers fire, in virtual
// time.
class CReservationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    config_test::MakeCacheFolder();
    // Now is 10:00 today. Today(9, 55) is already due, and Today(14, 0) is four hours ahead.
    clock_->SetWallMicros(reservations_test::WallMicros(Today(10, 0)));
  }

  // The manager, its verbs registered, its list holding |rows|.
  void StartManager(const std::vector<ServerRow>& rows = {}) {
    // No scheduled-reservation file from an earlier manager.
    config_test::RemoveCacheFolders();
    // Recreated at once, since the manager expects the folder to exist.
    config_test::MakeCacheFolder();
    link_.RespondOnce(Op::kGetScheduledReservationList,
                      Response::Reply(reservations_test::ScheduledTable(rows)));
    CReservationManager::Collaborators collaborators;
    collaborators.server_link = &link_;
    collaborators.verb_manager = &verbs_;
    collaborators.session_control = session_.get();
    // The lambda reads loaded_ on each call, so a test can clear it after the manager has started.
    collaborators.is_configuration_loaded = [this] { return loaded_; };
    manager_ = std::make_unique<CReservationManager>(collaborators);
    // Registers the verbs and binds the manager to this thread's loop instead of starting a
    // thread.
    manager_->SetUpOnCurrentThread();
    // Forgets the starting list fetch, so CallsOf counts only what a test causes.
    link_.ClearCalls();
  }

  // Hands |verb| with |fields| to the handler registered for it, as the
  // listener would, and reads the reply back as the server would.
  PushResult Push(const char* verb, const std::vector<Field>& fields) {
    RVVerbHandler* handler = verbs_.GetHandler(VerbCode(verb));
    EXPECT_NE(nullptr, handler) << verb << " is not registered";
    // On a missing handler the EXPECT fails and an empty PushResult comes back.
    return handler != nullptr ? ravelo_test::PushTo(*handler, VerbCode(verb), verb, fields)
                              : PushResult();
  }

  // Gives the code each handler is registered under. Unknown names map to kVerbUnknown, which has
  // no handler.
  static uint32_t VerbCode(const char* verb) {
    const std::string name = verb;
    if (name == "deleteblockreservation")
      return kVerbDeleteBlockReservation;
    if (name == "newblockreservation")
      return kVerbNewBlockReservation;
    if (name == "queuereservation")
      return kVerbQueueReservation;
    if (name == "scheduledreservation")
      return kVerbScheduledReservation;
    if (name == "queuestate")
      return kVerbQueueState;
    return kVerbUnknown;
  }

  // Runs the tasks posted to this thread's loop, timers included, until none is ready.
  void RunManagerLoop() { platform::RunLoop::Current()->RunUntilIdle(); }

  reservations_test::ScopedZone zone_;
  platform::ScopedManualClock clock_;
  comms_test::CaptureLog log_;
  FakeServerLink link_;
  // Held by pointer so a table case can put in a fresh fake before StartManager takes it.
  std::unique_ptr<FakeSessionControl> session_ = std::make_unique<FakeSessionControl>();
  RVVerbManager verbs_;
  bool loaded_ = true;
  std::unique_ptr<CReservationManager> manager_;
};

// The logon "holder" is what a ChangeDuration call is later checked to carry.
FakeSessionQueries::Answers SessionUnder(CReservation::ReservationType type, int32_t id) {
  FakeSessionQueries::Answers answers;
  answers.reservation.mType = type;
  answers.reservation.mReservationId = id;
  answers.reservation.mLogonId = "holder";
  return answers;
}

TEST_F(CReservationManagerTest, QueueReservationBeforeTheConfigurationIsLoadedIsBusy) {
  StartManager();
  // Cleared after starting, so only the verb sees the configuration as not loaded.
  loaded_ = false;
  EXPECT_EQ("543|text 543", ReplyText(Push("queuereservation", {Field::Int32(45)})));
  RunManagerLoop();
  EXPECT_TRUE(session_->Calls().empty()) << "the session is not asked";
  EXPECT_TRUE(link_.CallsOf("GetQueuedReservation").empty()) << "and nothing is fetched";
}

TEST_F(CReservationManagerTest, AnAcceptedQueueReservationIsFetchedOnTheManagersThread) {
  StartManager();
  ravelo_test::BroadcastCounter sendStatus(kSendStatus);
  QueuedPatron patron;
  patron.minutes = 45;
  patron.express = 1;
  patron.priority = 3;
  patron.queue_reply_value = 17;
  patron.queue_reply_flag = 2;
  link_.Respond(Op::kGetQueuedReservation, Response::Reply(QueuedReply(patron)));

  // 45 minutes reach the session at once as 2700 seconds, and the reply carries only the status.
  EXPECT_EQ("0", ReplyText(Push("queuereservation", {Field::Int32(45)}))) << "status alone";
  ASSERT_EQ((Names{"OnQueuedReservation"}), CallNames(session_->Calls()));
  EXPECT_EQ(2700, session_->Calls()[0].number);
  EXPECT_TRUE(link_.CallsOf("GetQueuedReservation").empty()) << "not on the listener's thread";

  // The deferred fetch runs here, followed by PopulateReservation with what the server sent.
  RunManagerLoop();
  ASSERT_EQ((Names{"OnQueuedReservation", "PopulateReservation"}), CallNames(session_->Calls()));
  const CReservation r = session_->Calls()[1].reservation;
  EXPECT_EQ(CReservation::kQueuedReservation, r.mType);
  EXPECT_EQ(0, r.mReservationId);
  EXPECT_EQ(2700, r.mDuration);
  EXPECT_EQ(Date(Today(10, 0)), r.mStartTime);
  EXPECT_EQ(CString("queued1"), r.mLogonId);
  EXPECT_EQ(CString("Quinn"), r.mFirstName);
  // express 1, priority 3 and flag 2 each become true.
  EXPECT_TRUE(r.mExpress);
  EXPECT_TRUE(r.mPriority);
  EXPECT_EQ(17, r.mQueueReplyValue);
  EXPECT_TRUE(r.mQueueReplyFlag);
  EXPECT_FALSE(r.mSemiReservedHold);
  EXPECT_EQ(1, sendStatus.Count());
  EXPECT_EQ(1u, link_.CallsOf("GetQueuedReservation").size());
  EXPECT_TRUE(link_.CallsOf("ScheduledReservationActive").empty())
      << "the fetch never makes a planned reservation active";
}

TEST_F(CReservationManagerTest, AQueueReservationTakenWithoutReservingFetchesNothing) {
  StartManager();
  FakeSessionControl::Results results;
  results.queued_reserved = false;  // taken by ending an extension
  session_->SetResults(results);
  EXPECT_EQ("0", ReplyText(Push("queuereservation", {Field::Int32(30)})));
  // Now the session refuses the patron, so the verb answers busy; neither push leads to a fetch.
  results.queued_reservation = false;
  session_->SetResults(results);
  EXPECT_EQ("543|text 543", ReplyText(Push("queuereservation", {Field::Int32(30)})));
  RunManagerLoop();
  EXPECT_TRUE(link_.CallsOf("GetQueuedReservation").empty());
}

TEST_F(CReservationManagerTest, ExpressOnlyForOneAndPriorityForAnyNonZero) {
  StartManager();
  struct Case {
    int32_t express, priority;
    bool expected_express, expected_priority;
  };
  // Express is true only for exactly 1, so 2 and -1 give false. Priority is true for any non-zero
  // value, -1 included.
  const Case cases[] = {
      {1, 0, true, false}, {2, -1, false, true}, {0, 1, false, true}, {-1, 0, false, false}};
  for (const Case& c : cases) {
    QueuedPatron patron;
    patron.express = c.express;
    patron.priority = c.priority;
    link_.RespondOnce(Op::kGetQueuedReservation, Response::Reply(QueuedReply(patron)));
    CReservation r;
    bool queueEmpty = false;
    ASSERT_TRUE(manager_->GetQueuedReservation(r, queueEmpty));
    EXPECT_TRUE(queueEmpty);
    EXPECT_EQ(c.expected_express, r.mExpress) << c.express;
    EXPECT_EQ(c.expected_priority, r.mPriority) << c.priority;
  }
}

TEST_F(CReservationManagerTest, GetReservationHoldsReleasesOrHandsOver) {
  struct Case {
    const char* name;
    Response queue;
    std::vector<ServerRow> rows;
    Names calls;
    int send_status;
  };
  // 14:00 is ahead of now, so this row is planned but not due.
  const ServerRow later{.id = 9, .start = Today(14, 0)};
  // A 561 reply holds the session semi-reserved for the next planned reservation and sends status,
  // but only when the list has one. A 523 reply, an empty list or a lost connection releases the
  // session.
  const Case cases[] = {
      {"561 with a planned reservation: semi-reserved",
       Response::Status(561, "queue"),
       {later},
       {"SemiReserve", "PopulateReservation"},
       1},
      {"561 with an empty list: released",
       Response::Status(561, "queue"),
       {},
       {"ReleaseSession"},
       0},
      {"523: released despite the list",
       Response::Status(523, "none"),
       {later},
       {"ReleaseSession"},
       0},
      {"server away: released", Response::NoConnection(), {later}, {"ReleaseSession"}, 0},
      {"a queued patron", Response::Reply(QueuedReply({})), {later}, {"PopulateReservation"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_ = std::make_unique<FakeSessionControl>();
    StartManager(c.rows);
    ravelo_test::BroadcastCounter sendStatus(kSendStatus);
    link_.RespondOnce(Op::kGetQueuedReservation, c.queue);
    manager_->GetReservation();
    EXPECT_EQ(c.calls, CallNames(session_->Calls()));
    EXPECT_EQ(c.send_status, sendStatus.Count());
    // Only the semi-reserved case makes two calls, and the hold it passes carries the planned id
    // 9.
    if (c.calls.back() == "PopulateReservation" && c.calls.size() == 2) {
      const CReservation held = session_->Calls()[1].reservation;
      EXPECT_TRUE(held.mSemiReservedHold);
      EXPECT_EQ(9, held.mReservationId);
    }
  }
  // At least one case across the table logs an HXException from LoadFromServer.
  EXPECT_GE(log_.Count("CReservationManager::LoadFromServer - HXException: "), 1u);
}

TEST_F(CReservationManagerTest, GetReservationMakesADueScheduledReservationActiveFirst) {
  // A start at 9:55 is five minutes past, so it is made active and handed over without asking for
  // a queued patron.
  StartManager({{.id = 7, .start = Today(9, 55)}});
  link_.Respond(Op::kScheduledReservationActive, Response::Status(0, ""));
  ravelo_test::BroadcastCounter sendStatus(kSendStatus);
  manager_->GetReservation();
  ASSERT_EQ((Names{"PopulateReservation"}), CallNames(session_->Calls()));
  EXPECT_EQ(7, session_->Calls()[0].reservation.mReservationId);
  EXPECT_EQ(CReservation::kScheduledReservation, session_->Calls()[0].reservation.mType);
  EXPECT_TRUE(link_.CallsOf("GetQueuedReservation").empty());
  EXPECT_EQ(1, sendStatus.Count());
}

TEST_F(CReservationManagerTest, ARefusedScheduledReservationIsBusyAndTheListStillRefreshed) {
  // The session held for a queued patron refuses a reservation that would
  // start within its hold.
  StartManager();
  FakeSessionControl::Results results;
  results.scheduled_reservation = false;
  session_->SetResults(results);
  // The refusal answers busy and tells the session once, at once. The list refresh waits for the
  // loop, and a second tell does not follow it.
  const PushResult reply =
      Push("scheduledreservation", {Field::Int32(1), Field::DateTime(2026, 1, 5, 10, 0, 20)});
  EXPECT_EQ("543|text 543", ReplyText(reply));
  ASSERT_EQ((Names{"OnScheduledReservation"}), CallNames(session_->Calls()));
  EXPECT_EQ(1, session_->Calls()[0].number);
  EXPECT_EQ(Date(Today(10, 0, 20)), session_->Calls()[0].time);
  EXPECT_TRUE(link_.CallsOf("GetScheduledReservationList").empty()) << "not yet";
  RunManagerLoop();
  EXPECT_EQ(1u, link_.CallsOf("GetScheduledReservationList").size());
  EXPECT_EQ(1u, session_->Calls().size()) << "an addition is told only once";
}

TEST_F(CReservationManagerTest, ARemovedScheduledReservationIsToldAfterTheRefresh) {
  StartManager();
  link_.Respond(Op::kGetScheduledReservationList,
                Response::Reply(reservations_test::ScheduledTable({})));
  // 99 is a sentinel, so the check fails if the hook never runs.
  size_t sessionCallsAtRefresh = 99;
  link_.SetExchangeHook([&](Op op) {
    if (op == Op::kGetScheduledReservationList) {
      sessionCallsAtRefresh = session_->Calls().size();
    }
  });
  // A removal answers at once, but the session hears of it only after the refresh on the loop. The
  // hook shows no session call came before the refresh.
  EXPECT_EQ("0|text 0", ReplyText(Push("scheduledreservation",
                                       {Field::Int32(2), Field::DateTime(2026, 1, 5, 14, 0, 0)})));
  EXPECT_TRUE(session_->Calls().empty());
  RunManagerLoop();
  EXPECT_EQ(0u, sessionCallsAtRefresh);
  ASSERT_EQ((Names{"OnScheduledReservation"}), CallNames(session_->Calls()));
  EXPECT_EQ(2, session_->Calls()[0].number);
  EXPECT_EQ(Date(Today(14, 0)), session_->Calls()[0].time);
}

TEST_F(CReservationManagerTest, ANullStartIsTheBaseDate) {
  StartManager();
  EXPECT_EQ("0|text 0",
            ReplyText(Push(
                "scheduledreservation",
                {Field::Int32(3), Field::Null(Field::DateTime(2026, 1, 1, 0, 0, 0).type_code)})));
  RunManagerLoop();
  ASSERT_EQ(1u, session_->Calls().size());
  EXPECT_EQ(COleDateTime(), session_->Calls()[0].time);
}

TEST_F(CReservationManagerTest, ADeletedBlockReservationEndsOnlyItsOwnSession) {
  struct Case {
    const char* name;
    FakeSessionQueries::Answers session;
    std::vector<Field> request;
    bool cancel_result;
    Names calls;
    int session_timeout;
  };
  // Builds a session under block reservation 12 in the given phase.
  auto block = [](bool inProgress, bool semi, bool reserved, bool idle) {
    FakeSessionQueries::Answers a = SessionUnder(CReservation::kBlockReservation, 12);
    a.in_progress = inProgress;
    a.semi_reserved = semi;
    a.reserved = reserved;
    a.idle = idle;
    return a;
  };
  FakeSessionQueries::Answers walkUp = SessionUnder(CReservation::kImmediateReservation, 0);
  walkUp.in_progress = true;
  FakeSessionQueries::Answers queued = SessionUnder(CReservation::kQueuedReservation, 0);
  queued.in_progress = true;
  FakeSessionQueries::Answers otherBlock = SessionUnder(CReservation::kBlockReservation, 13);
  otherBlock.in_progress = true;
  FakeSessionQueries::Answers idle;
  idle.idle = true;
  const Field null_id = Field::Null(Field::Int32(0).type_code);
  // For block 12: in progress shortens the session to 0 for its holder; semi-reserved retells the
  // session; reserved cancels, with a timeout broadcast only when the cancel succeeds; logging on
  // cancels with no broadcast. Other reservations are left alone, and an idle computer is retold.
  const Case cases[] = {
      {"its block, in progress",
       block(true, false, false, false),
       {Field::Int32(12)},
       true,
       {"ChangeDuration"},
       0},
      {"its block, semi-reserved",
       block(false, true, false, false),
       {Field::Int32(12)},
       true,
       {"OnScheduledReservation"},
       0},
      {"its block, reserved",
       block(false, false, true, false),
       {Field::Int32(12)},
       true,
       {"CancelSession"},
       1},
      {"its block, reserved, cancel refused",
       block(false, false, true, false),
       {Field::Int32(12)},
       false,
       {"CancelSession"},
       0},
      {"its block, logging on",
       block(false, false, false, false),
       {Field::Int32(12)},
       true,
       {"CancelSession"},
       0},
      {"a walk-up session and id 0", walkUp, {Field::Int32(0)}, true, {}, 0},
      {"a queued session and a null id", queued, {null_id}, true, {}, 0},
      {"another block", otherBlock, {Field::Int32(12)}, true, {}, 0},
      {"an idle computer", idle, {Field::Int32(12)}, true, {"OnScheduledReservation"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_ = std::make_unique<FakeSessionControl>();
    StartManager();
    session_->session().Set(c.session);
    FakeSessionControl::Results results;
    results.cancel = c.cancel_result;
    session_->SetResults(results);
    ravelo_test::BroadcastCounter timeout(kSessionTimeout);
    EXPECT_EQ("0|text 0", ReplyText(Push("deleteblockreservation", c.request)));
    // After ClearCalls, exactly one list fetch shows the refresh happened within the verb, before
    // it acted.
    EXPECT_EQ(1u, link_.CallsOf("GetScheduledReservationList").size()) << "refreshed first";
    const auto calls = session_->Calls();
    EXPECT_EQ(c.calls, CallNames(calls));
    if (!calls.empty() && calls[0].name == "ChangeDuration") {
      EXPECT_EQ(0, calls[0].number);
      EXPECT_EQ(CString("holder"), calls[0].text);
    }
    if (!calls.empty() && calls[0].name == "OnScheduledReservation") {
      EXPECT_EQ(0, calls[0].number);
      EXPECT_EQ(Date(Today(10, 0)), calls[0].time);
    }
    EXPECT_EQ(c.session_timeout, timeout.Count());
  }
}

TEST_F(CReservationManagerTest, ANewBlockReservationThatComesNextShortensTheHold) {
  struct Case {
    std::vector<Field> request;
    bool told;
  };
  const Field null_id = Field::Null(Field::Int32(0).type_code);
  // Only id 5, the first planned block at 11:00, tells the session. Id 6 comes second, and a null
  // id matches neither row.
  const Case cases[] = {
      {{Field::Int32(5)}, true},
      {{Field::Int32(6)}, false},  // not the first planned one
      {{null_id}, false},
  };
  for (const Case& c : cases) {
    session_ = std::make_unique<FakeSessionControl>();
    StartManager({{.id = 5, .block = true, .start = Today(11, 0)},
                  {.id = 6, .block = true, .start = Today(12, 0)}});
    ravelo_test::BroadcastCounter sendStatus(kSendStatus);
    EXPECT_EQ("0|text 0", ReplyText(Push("newblockreservation", c.request)));
    const auto calls = session_->Calls();
    // The message repushes only on failure, to show the reply.
    ASSERT_EQ(c.told ? 1u : 0u, calls.size()) << ReplyText(Push("newblockreservation", c.request));
    if (c.told) {
      EXPECT_EQ(1, calls[0].number);
      EXPECT_EQ(Date(Today(11, 0)), calls[0].time);
    }
    EXPECT_EQ(0, sendStatus.Count());
  }
}

TEST_F(CReservationManagerTest, ANewBlockReservationWithIdZeroActsOnAFirstReservationWithIdZero) {
  // A null id reads as 0 and matches a first row whose id is 0.
  StartManager({{.id = 0, .block = true, .start = Today(11, 0)}});
  EXPECT_EQ("0|text 0",
            ReplyText(Push("newblockreservation", {Field::Null(Field::Int32(0).type_code)})));
  EXPECT_EQ((Names{"OnScheduledReservation"}), CallNames(session_->Calls()));
}

TEST_F(CReservationManagerTest, QueueState) {
  struct Case {
    const char* name;
    int32_t state;
    std::vector<ServerRow> rows;
    bool handled;
    Names calls;
    int send_status;
  };
  const ServerRow later{.id = 9, .start = Today(14, 0)};
  // Only state 0, nobody waiting, sets the call's flag. With patrons waiting and an empty list,
  // nothing is called. With a later row, the session is asked, and only a session that holds gets
  // PopulateReservation for id 9 and sends status.
  const Case cases[] = {
      {"nobody waits", 0, {later}, false, {"OnQueueStateChange"}, 1},
      {"nobody waits, empty list", 0, {}, false, {"OnQueueStateChange"}, 1},
      {"patrons wait, empty list", 3, {}, true, {}, 0},
      {"patrons wait, the session holds",
       3,
       {later},
       true,
       {"OnQueueStateChange", "PopulateReservation"},
       1},
      {"patrons wait, the session does not hold", 3, {later}, false, {"OnQueueStateChange"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_ = std::make_unique<FakeSessionControl>();
    StartManager(c.rows);
    FakeSessionControl::Results results;
    results.queue_state_handled = c.handled;
    session_->SetResults(results);
    ravelo_test::BroadcastCounter sendStatus(kSendStatus);
    EXPECT_EQ("0", ReplyText(Push("queuestate", {Field::Int32(c.state)})));
    const auto calls = session_->Calls();
    EXPECT_EQ(c.calls, CallNames(calls));
    if (!calls.empty()) {
      EXPECT_EQ(c.state == 0, calls[0].flag);
    }
    if (calls.size() == 2) {
      EXPECT_TRUE(calls[1].reservation.mSemiReservedHold);
      EXPECT_EQ(9, calls[1].reservation.mReservationId);
    }
    EXPECT_EQ(c.send_status, sendStatus.Count());
  }
}

TEST_F(CReservationManagerTest, MalformedRequestsGetErrorReplies) {
  StartManager();
  struct Case {
    const char* verb;
    std::vector<Field> request;
    std::string reply_start;
  };
  // The queuestate case answers with the unhandled-verb text, while the others need only an
  // "error: " prefix.
  const Case cases[] = {
      {"deleteblockreservation", {Field::String("12")}, "error: "},
      {"newblockreservation", {}, "error: "},
      {"queuereservation", {Field::String("45")}, "error: "},
      {"scheduledreservation", {Field::Int32(1), Field::String("today")}, "error: "},
      {"queuestate", {Field::String("1")}, "error: text 60032"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    const std::string reply = ReplyText(Push(c.verb, c.request));
    EXPECT_EQ(0u, reply.find(c.reply_start)) << reply;
  }
  // No malformed request scheduled work, so running the loop tells the session nothing and fetches
  // no list. Two handlers log a general exception, once each.
  RunManagerLoop();
  EXPECT_TRUE(session_->Calls().empty()) << "nothing acted, no timer scheduled";
  EXPECT_TRUE(link_.CallsOf("GetScheduledReservationList").empty());
  EXPECT_EQ(1u, log_.Count("CReservationManager::OnScheduledReservation - General exception"));
  EXPECT_EQ(1u, log_.Count("CReservationManager::OnQueueStateChange - General exception"));
}

TEST_F(CReservationManagerTest, AnUnexpectedVerbCodeGetsTheUnhandledVerbReply) {
  StartManager();
  HXComEncodePacket request("sendmessage");
  // A sendmessage packet and code go straight to HandleVerb, which has no case for them and
  // answers like an unhandled verb.
  HXComDecodePacket received(request.GetPacketData(false, nullptr));
  EXPECT_EQ(
      "error: text 60032",
      ReplyText(ravelo_test::ReadVerbReply(manager_->HandleVerb(kVerbSendMessage, received))));
}

TEST_F(CReservationManagerTest, WithoutASessionManagerTheVerbsFailCleanly) {
  StartManager();
  // With no session control, deleteblockreservation answers an error, and queuestate answers like
  // an unhandled verb.
  manager_->SetSessionControl(nullptr);
  EXPECT_EQ(0u, ReplyText(Push("deleteblockreservation", {Field::Int32(1)})).find("error: "));
  EXPECT_EQ("error: text 60032", ReplyText(Push("queuestate", {Field::Int32(0)})));
}

TEST_F(CReservationManagerTest, CompleteAffectsOnlyPlannedReservations) {
  // A 120-minute block from 9:00 ends at 11:00, and the clock is moved one second past its end.
  StartManager({{.id = 5, .block = true, .start = Today(9, 0), .minutes = 120}});
  // The block ends at 11:00; a queued session's completion leaves it alone.
  clock_->SetWallMicros(reservations_test::WallMicros(Today(11, 0, 1)));
  CReservation block;
  ASSERT_TRUE(manager_->GetNextReservation(block));
  // A queued copy of the block, which Complete leaves out of the planned list.
  CReservation queued = block;
  queued.mType = CReservation::kQueuedReservation;
  manager_->Complete(queued);
  CReservation next;
  EXPECT_TRUE(manager_->GetNextReservation(next));
  manager_->Complete(block);
  EXPECT_FALSE(manager_->GetNextReservation(next)) << "completed and set aside";
}

TEST_F(CReservationManagerTest, TheLookUpsForwardToThePlannedReservations) {
  StartManager({{.id = 4, .start = Today(14, 0)}});
  // 13:00 to the 14:00 start is 3600 seconds, limited by a planned reservation.
  EXPECT_EQ((DurationLimit{DurationLimit::kPlannedReservation, 3600}),
            manager_->GetTimeToNextReservation(Date(Today(13, 0))));
  COleDateTime start;
  ASSERT_TRUE(manager_->GetNextStartTime(start));
  EXPECT_EQ(Date(Today(14, 0)), start);
  link_.Respond(Op::kScheduledReservationActive, Response::Status(0, ""));
  CReservation reservation;
  ASSERT_TRUE(manager_->GetNextReservation(reservation));
  EXPECT_TRUE(manager_->ScheduledReservationActive(reservation));
  EXPECT_EQ(1u, link_.CallsOf("ScheduledReservationActive").size());
}

// What the computer is held for changes only on the session's loop, which
// the manager has no lock against: once that loop is bound, a change from
// any other thread stops a checking build, naming the operation.
TEST_F(CReservationManagerTest, AChangeOffTheSessionsLoopIsAFault) {
  // The threadsafe style reruns the binary for each death check, needed since LoopThread has
  // started another thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StartManager();
  ravelo_test::LoopThread sessionLoop;
  manager_->BindEventLoop(sessionLoop.loop());
  // On the loop: goes ahead.
  std::promise<void> ran;
  ASSERT_TRUE(sessionLoop.loop()->Post([&] {
    manager_->GetReservation();
    ran.set_value();
  }));
  ran.get_future().get();
  EXPECT_EQ((Names{"ReleaseSession"}), CallNames(session_->Calls()));
  // With sequence checks off, a change off the loop is not caught, so the test ends after the
  // on-loop case.
  if (!platform::kSequenceChecksOn) {
    return;
  }
  // Called from the test's thread, which is not the bound loop.
  EXPECT_DEATH(manager_->GetReservation(),
               "Sequence check failed: CReservationManager::GetReservation changes state off its "
               "run loop");
  CReservation reservation;
  EXPECT_DEATH(manager_->ScheduledReservationActive(reservation),
               "CReservationManager::ScheduledReservationActive changes state off its run loop");
}

}  // namespace
