// The fakes of the engine's upward seams, as the engine's later parts will
// lean on them: they record each call with its arguments, answer as the test
// set them, and can be called from several threads at once.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/ReservationRecord/CReservation.h"
#include "tests/support/client/Reservations/FakeReservations.h"
#include "tests/support/client/Reservations/FakeSessionControl.h"
#include "tests/support/client/Sessions/FakeSessionManager.h"

namespace {

// Flattens the recorded calls to their names, in call order, so a test can compare the whole
// sequence at once.
std::vector<std::string> Names(FakeSessionControl& control) {
  std::vector<std::string> names;
  for (const FakeSessionControl::Call& call : control.Calls()) {
    names.push_back(call.name);
  }
  return names;
}

// SetResults scripts the answers before any call. OnQueuedReservation returns true and sets
// reserved from queued_reserved, OnQueueStateChange sets handled from queue_state_handled, and
// CancelSession returns cancel and writes message. ChangeDuration, left unscripted, still answers
// true.
TEST(FakeSessionControlTest, RecordsEachCallAndGivesTheScriptedAnswers) {
  FakeSessionControl control;
  FakeSessionControl::Results results;
  results.cancel = false;
  results.queued_reserved = false;
  results.queue_state_handled = true;
  results.message = "refused";
  control.SetResults(results);

  CReservation queued;
  queued.mType = CReservation::kQueuedReservation;
  control.PopulateReservation(queued);
  bool reserved = true;
  EXPECT_TRUE(control.OnQueuedReservation(2700, reserved));
  EXPECT_FALSE(reserved);
  bool handled = false;
  control.OnQueueStateChange(false, handled);
  EXPECT_TRUE(handled);
  CString message;
  EXPECT_FALSE(control.CancelSession("patron1", message));
  EXPECT_STREQ(message.c_str(), "refused");
  EXPECT_TRUE(control.ChangeDuration(600, "patron1", message));

  EXPECT_EQ(Names(control),
            (std::vector<std::string>{"PopulateReservation", "OnQueuedReservation",
                                      "OnQueueStateChange", "CancelSession", "ChangeDuration"}));
  // Each record keeps its arguments in typed slots (reservation, number, flag, text), and the
  // index follows call order.
  const auto calls = control.Calls();
  EXPECT_EQ(calls[0].reservation.mType, CReservation::kQueuedReservation);
  EXPECT_EQ(calls[1].number, 2700);
  EXPECT_FALSE(calls[2].flag);
  EXPECT_STREQ(calls[3].text.c_str(), "patron1");
  EXPECT_EQ(calls[4].number, 600);

  // session() is the query fake behind GetSession. Set replaces its answers, so being
  // semi-reserved here also makes IsIdle false.
  FakeSessionQueries::Answers answers;
  answers.semi_reserved = true;
  answers.reservation = queued;
  control.session().Set(answers);
  EXPECT_TRUE(control.GetSession().IsSemiReserved());
  EXPECT_FALSE(control.GetSession().IsIdle());
  EXPECT_EQ(control.GetSession().GetReservation().mType, CReservation::kQueuedReservation);
}

// Four threads of 100 rounds each. A total of exactly 400 means one recorded control call and one
// counted GetReservation per round; a lost update under contention would show as a smaller count.
TEST(FakeSessionControlTest, ThreadsMayCallAtOnce) {
  FakeSessionControl control;
  FakeReservations reservations;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        control.SemiReserve();
        control.GetSession().IsIdle();
        reservations.GetTimeToNextReservation(COleDateTime::GetCurrentTime());
        reservations.GetReservation();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(control.Calls().size(), 400u);
  EXPECT_EQ(reservations.GetReservationCalls(), 400);
}

TEST(FakeReservationsTest, AnswersFromTheNextPlannedReservation) {
  FakeReservations reservations;
  const COleDateTime from(2026, 1, 5, 13, 0, 0);
  COleDateTime start;
  CReservation next;
  // With nothing planned, the time to the next reservation is a default DurationLimit and both
  // getters answer false.
  EXPECT_EQ(reservations.GetTimeToNextReservation(from), DurationLimit{});
  EXPECT_FALSE(reservations.GetNextStartTime(start));
  EXPECT_FALSE(reservations.GetNextReservation(next));

  CReservation planned;
  planned.mReservationId = 17;
  planned.mStartTime = COleDateTime(2026, 1, 5, 14, 0, 0);
  reservations.SetNextReservation(planned);
  // From 13:00 to the planned 14:00 is 3600 seconds, reported under kPlannedReservation.
  EXPECT_EQ(reservations.GetTimeToNextReservation(from),
            (DurationLimit{DurationLimit::kPlannedReservation, 3600}));
  ASSERT_TRUE(reservations.GetNextStartTime(start));
  EXPECT_TRUE(start == planned.mStartTime);
  // ScheduledReservationActive hands back the planned reservation until
  // SetScheduledReservationActive(false) turns it off.
  ASSERT_TRUE(reservations.ScheduledReservationActive(next));
  EXPECT_EQ(next.mReservationId, 17);
  reservations.SetScheduledReservationActive(false);
  EXPECT_FALSE(reservations.ScheduledReservationActive(next));

  // Complete records the reservation, and UpdatePlannedReservations only counts the call.
  reservations.Complete(planned);
  reservations.UpdatePlannedReservations();
  EXPECT_EQ(reservations.Completed().size(), 1u);
  EXPECT_EQ(reservations.UpdateCalls(), 1);
}

TEST(FakeSessionManagerHostTest, CountsAndAnswersTheFlag) {
  FakeSessionManagerHost host;
  // Starts and marks are counted separately, and HasSendFailed stays false until SetSendFailed
  // sets it.
  host.StartSessionInformation();
  host.MarkCurrentWarningsShown();
  host.MarkCurrentWarningsShown();
  EXPECT_FALSE(host.HasSendFailed());
  host.SetSendFailed(true);
  EXPECT_TRUE(host.HasSendFailed());
  EXPECT_EQ(host.Starts(), 1);
  EXPECT_EQ(host.Marks(), 2);
}

}  // namespace
