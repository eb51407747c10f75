/*
 * Drives RVEndOfDayShutdown under a manual clock and a recording set of system actions. Fakes
 * supply the automatic-shutdown minutes, today's closing time, whether a session is in progress
 * and the next reservation. Virtual time then advances one check interval at a time, and the run
 * loop is drained so each due check runs. A halt shows up as a recorded call. The table of cases
 * compares the wall time of the first halt within an hour, while two more tests cover the first
 * check's delay, a retried failing halt and destruction.
 */
#include "client/Daemon/RVEndOfDayShutdown.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "client/Daemon/RVDaemonSession.h"
#include "client/ReservationRecord/CReservation.h"
#include "library/mfc/COleDateTime.h"
#include "platform/actions/system_actions.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/support/client/Reservations/FakeReservations.h"
#include "tests/support/local_time.h"

namespace {

// Wall-clock fields, so that a case can give one moment both as a COleDateTime and as clock
// microseconds.
struct Local {
  int year, month, day, hour, minute, second;
};

COleDateTime Date(const Local& t) {
  return COleDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

int64_t WallMicros(const Local& t) {
  return ravelo_test::LocalWallMicros(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Empty optionals stand for unset settings: no minutes means automatic shutdown is off, and no
// closing time makes GetTodaysClosingTime return false and leave its output untouched.
class FakeSettings : public RVEndOfDaySettings {
 public:
  std::optional<int32_t> minutes;
  std::optional<COleDateTime> closing;

  std::optional<int32_t> GetAutomaticShutdownMinutes() override { return minutes; }
  bool GetTodaysClosingTime(COleDateTime* closingTime) override {
    if (closing) {
      *closingTime = *closing;
    }
    return closing.has_value();
  }
};

// Only whether a session is in progress varies; GetReservation always returns a default
// reservation.
class FakeSession : public RVDaemonSession {
 public:
  bool in_progress = false;

  CReservation GetReservation() override { return CReservation(); }
  bool IsInProgress() override { return in_progress; }
};

// A fixed day at midnight; OnMonday takes only its year, month and day.
constexpr Local kMonday{2026, 1, 5, 0, 0, 0};

Local OnMonday(int hour, int minute, int second = 0) {
  return {kMonday.year, kMonday.month, kMonday.day, hour, minute, second};
}

class RVEndOfDayShutdownTest : public ::testing::Test {
 protected:
  // Routes system actions such as Halt to the recorder for each test; TearDown removes it again so
  // that no later test calls into a destroyed recorder.
  void SetUp() override { platform::SetSystemActionsForTesting(&actions_); }
  void TearDown() override { platform::SetSystemActionsForTesting(nullptr); }

  // Makes the shutdown at |start| and lets virtual time run for |checks|
  // checks; the wall time ("HH:MM:SS") of the first check that halted, or ""
  // when none did.
  std::string FirstHalt(const Local& start, int checks = 12) {
    // Sets the wall time before the shutdown exists, so every check reads times counted from
    // |start|.
    clock_->SetWallMicros(WallMicros(start));
    RVEndOfDayShutdown shutdown({&settings_, &session_, &reservations_});
    // With the default 12 checks and the five-minute interval that the last tests show, this
    // covers the hour after |start|: starting at 17:55, the checks fall at 18:00, 18:05 and so on
    // up to 18:55.
    for (int i = 0; i < checks; ++i) {
      clock_->AdvanceSeconds(RVEndOfDayShutdown::kCheckIntervalSeconds);
      // Advancing the clock only makes the check due; draining the run loop lets it run before the
      // recorder is read.
      platform::RunLoop::Current()->RunUntilIdle();
      if (!actions_.calls().empty()) {
        // The current time comes from the manual clock, so it is the moment of the check that
        // halted.
        const COleDateTime now = COleDateTime::GetCurrentTime();
        char text[16];
        snprintf(text, sizeof(text), "%02d:%02d:%02d", now.GetHour(), now.GetMinute(),
                 now.GetSecond());
        return text;
      }
    }
    return "";
  }

  // Declared first, the manual clock is built before the other members and destroyed after them.
  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  FakeSettings settings_;
  FakeSession session_;
  FakeReservations reservations_;
};

struct Case {
  const char* name;
  Local start;
  std::optional<int32_t> minutes;
  std::optional<Local> closing;
  bool in_progress;
  std::optional<Local> next_reservation;
  const char* first_halt;  // "" for none within the hour
};

// Names the case in test output.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class RVEndOfDayShutdownCaseTest : public RVEndOfDayShutdownTest,
                                   public ::testing::WithParamInterface<Case> {};

// Sets up the fakes from the case, then compares the first halt time, if any.
TEST_P(RVEndOfDayShutdownCaseTest, HaltsOnlyWhenTheDayIsOver) {
  const Case& c = GetParam();
  settings_.minutes = c.minutes;
  if (c.closing) {
    settings_.closing = Date(*c.closing);
  }
  session_.in_progress = c.in_progress;
  if (c.next_reservation) {
    CReservation next;
    next.mStartTime = Date(*c.next_reservation);
    reservations_.SetNextReservation(next);
  }
  EXPECT_EQ(c.first_halt, FirstHalt(c.start));
  // Any recorded action other than Halt fails the case.
  for (const auto& call : actions_.calls()) {
    EXPECT_EQ("Halt", call.name);
  }
}

// Worked traces: AtTheMinutes starts at 17:55, so its seventh check, at 18:30:00, is 30 minutes
// past the 18:00 close. SessionInProgress is long past its close but never halts. NoPeriodsToday
// starts at 00:20 and halts on its second check, at 00:30:00. FiveMinutesBeforeTheClose checks at
// 17:54:30 without halting and halts at 17:59:30. FiveMinutesBeforeTheCloseExactly halts on its
// first check, at 17:55:00.
INSTANTIATE_TEST_SUITE_P(
    Days,
    RVEndOfDayShutdownCaseTest,
    ::testing::Values(
        // Closing at 18:00, halt 30 minutes later: the check at 18:29:59 is
        // a minute short; the next one, at 18:34:59, halts.
        Case{"ShortOfTheMinutes", OnMonday(17, 59, 59), 30, OnMonday(18, 0), false, {}, "18:34:59"},
        Case{"AtTheMinutes", OnMonday(17, 55), 30, OnMonday(18, 0), false, {}, "18:30:00"},
        Case{"ReservationLaterToday", OnMonday(17, 55), 30, OnMonday(18, 0), false, OnMonday(19, 0),
             ""},
        Case{"ReservationTomorrow", OnMonday(17, 55), 30, OnMonday(18, 0), false,
             Local{2026, 1, 6, 9, 0, 0}, "18:30:00"},
        // The same day of the month, a month later, is not today.
        Case{"ReservationNextMonth", OnMonday(17, 55), 30, OnMonday(18, 0), false,
             Local{2026, 2, 5, 19, 0, 0}, "18:30:00"},
        Case{"ReservationNextYear", OnMonday(17, 55), 30, OnMonday(18, 0), false,
             Local{2027, 1, 5, 19, 0, 0}, "18:30:00"},
        Case{"AutomaticShutdownOff",
             OnMonday(17, 55),
             std::nullopt,
             OnMonday(18, 0),
             false,
             {},
             ""},
        // The last period runs to midnight: no closing time today.
        Case{"OpenUntilMidnight", OnMonday(17, 55), 30, std::nullopt, false, {}, ""},
        Case{"SessionInProgress", OnMonday(22, 55), 30, OnMonday(18, 0), true, {}, ""},
        // A day without periods closes at 00:00.
        Case{"NoPeriodsToday", OnMonday(0, 20), 30, OnMonday(0, 0), false, {}, "00:30:00"},
        Case{"ZeroMinutes", OnMonday(17, 55), 0, OnMonday(18, 0), false, {}, "18:00:00"},
        // Minutes since the close are rounded down: 56 seconds before a
        // 23:03 close is not yet closing time; the next check, after it,
        // halts.
        Case{"ZeroMinutesFiftySixSecondsEarly",
             OnMonday(22, 57, 4),
             0,
             OnMonday(23, 3),
             false,
             {},
             "23:07:04"},
        // A negative setting halts that many whole minutes before the close:
        // 4 min 30 s before is not yet 5 minutes before.
        Case{"FiveMinutesBeforeTheClose",
             OnMonday(17, 49, 30),
             -5,
             OnMonday(18, 0),
             false,
             {},
             "17:59:30"},
        Case{"FiveMinutesBeforeTheCloseExactly",
             OnMonday(17, 50),
             -5,
             OnMonday(18, 0),
             false,
             {},
             "17:55:00"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The first check comes a full interval after construction: there is nothing at 299 seconds and a
// Halt at 300. With Halt reporting failure, another Halt still comes at the next check, 300
// seconds later.
TEST_F(RVEndOfDayShutdownTest, NoCheckBeforeFiveMinutesAndAFailedHaltIsTriedAgain) {
  settings_.minutes = 0;
  settings_.closing = Date(OnMonday(8, 0));
  actions_.SetResult("Halt", false);
  clock_->SetWallMicros(WallMicros(OnMonday(12, 0)));
  RVEndOfDayShutdown shutdown({&settings_, &session_, &reservations_});
  clock_->AdvanceSeconds(299);
  platform::RunLoop::Current()->RunUntilIdle();
  EXPECT_TRUE(actions_.calls().empty());
  clock_->AdvanceSeconds(1);
  platform::RunLoop::Current()->RunUntilIdle();
  EXPECT_EQ(1u, actions_.calls().size());
  clock_->AdvanceSeconds(300);
  platform::RunLoop::Current()->RunUntilIdle();
  EXPECT_EQ(2u, actions_.calls().size());
}

// The shutdown is destroyed at once, so two intervals later no check has run: its pending check
// does not outlive it.
TEST_F(RVEndOfDayShutdownTest, DestroyedItChecksNoMore) {
  settings_.minutes = 0;
  settings_.closing = Date(OnMonday(8, 0));
  clock_->SetWallMicros(WallMicros(OnMonday(12, 0)));
  { RVEndOfDayShutdown shutdown({&settings_, &session_, &reservations_}); }
  clock_->AdvanceSeconds(600);
  platform::RunLoop::Current()->RunUntilIdle();
  EXPECT_TRUE(actions_.calls().empty());
}

}  // namespace
