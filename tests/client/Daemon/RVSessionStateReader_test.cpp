/*
 * Tests the daemon's session state reader and the end-of-day settings over a session_test::Engine
 * with a real configuration and session. The reader takes the configuration and a SnapshotSource,
 * a callback asked for a snapshot on each read; here SnapshotsOf builds one from a CSession every
 * time. ReportOf maps a snapshot to an RVStateReport. RVConfigurationEndOfDaySettings reads the
 * shutdown minutes and today's closing time. The last test joins the settings, the reader and
 * RVEndOfDayShutdown under a manual clock and recorded system actions to watch the halt happen.
 */
#include "client/Daemon/RVSessionStateReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "client/Configuration/CConfiguration.h"
#include "client/Daemon/RVEndOfDayShutdown.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/RVSessionSnapshot.h"
#include "client/Utilities/ClientState.h"
#include "platform/actions/system_actions.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Sessions/SessionTestSupport.h"
#include "tests/support/local_time.h"

namespace {

using session_test::Period;

// With Sunday as 1, kMonday + 1 in the period tables is Tuesday.
constexpr int32_t kMonday = 2;  // days of the week count from Sunday

// A wall time on Monday 2026-01-05 in the test's zone.
int64_t MondayAt(int hour, int minute) {
  // A fixed Monday makes the Monday periods apply, and converting in the test's zone puts period
  // boundaries on the wall clock's hours.
  return ravelo_test::LocalWallMicros(2026, 1, 5, hour, minute, 0);
}

// The server's configuration with |power_off| minutes of automatic shutdown.
void ConfigureShutdown(session_test::Engine& engine, int32_t power_off) {
  // Only the shutdown minutes are set; every other field of the reply keeps its default.
  config_test::ConfigReply reply;
  reply.power_off = power_off;
  engine.Configure(reply);
}

// Snapshots of |session| taken at each read, as the manager would publish
// them at the end of its events.
RVSessionStateReader::SnapshotSource SnapshotsOf(CSession& session) {
  // The lambda holds |session| by reference, so the session must outlive the reader. Each call
  // fills a new snapshot, so every read sees the session as it is at that moment.
  return [&session] {
    auto snapshot = std::make_shared<RVSessionSnapshot>();
    session.FillSnapshot(*snapshot);
    // Handing out a pointer to const keeps readers from changing a published snapshot.
    return std::shared_ptr<const RVSessionSnapshot>(std::move(snapshot));
  };
}

class RVSessionStateReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_test::MakeCacheFolder();
    engine_ = std::make_unique<session_test::Engine>();
  }

  // clock_ is declared before engine_, so the manual clock at Monday noon exists before the engine
  // is built and outlives it.
  platform::ScopedManualClock clock_{MondayAt(12, 0)};
  std::unique_ptr<session_test::Engine> engine_;
};

TEST_F(RVSessionStateReaderTest, ReadsTheSessionAndDisablesTheConfiguration) {
  CSession& session = engine_->MakeSession();
  RVSessionStateReader reader(&engine_->configuration, SnapshotsOf(session));
  EXPECT_FALSE(reader.IsConfigurationLoaded());

  // A fresh session is reserved without a reservation.
  const RVStateReport report = reader.GetStateReport();
  EXPECT_EQ(kClientStateReservedForNobody, report.client_state);
  EXPECT_EQ(session.GetServerState(), report.client_state);
  EXPECT_TRUE(report.logon_id.IsEmpty());
  EXPECT_EQ(0, report.reservation_id);
  EXPECT_FALSE(reader.IsInProgress());
  EXPECT_TRUE(reader.GetReservation().mLogonId.IsEmpty());

  // An empty reply is still a loaded configuration, and it is active until DisableConfiguration
  // turns it off.
  engine_->Configure({});
  ASSERT_TRUE(engine_->configuration.GetClientConfiguration().IsActive());
  reader.DisableConfiguration();
  EXPECT_FALSE(engine_->configuration.GetClientConfiguration().IsActive());
}

// The report sends the snapshot's server state and its reservation's fields,
// each in its own field.
TEST(RVSessionStateReaderReportTest, SendsTheSnapshotsStateAndReservation) {
  RVSessionSnapshot snapshot;
  snapshot.serverState = kClientStateInUse;
  snapshot.reservation.mType = CReservation::kScheduledReservation;
  snapshot.reservation.mStartTime = COleDateTime(2026, 1, 5, 9, 30, 0);
  snapshot.reservation.mLogonId = "patron1";
  snapshot.reservation.mAlias = "Pat";
  snapshot.reservation.mDuration = 3600;
  snapshot.reservation.mReservationId = 77;
  // What the session says of its time and tests is not the report's.
  snapshot.remainingSeconds = 1234;
  snapshot.inProgress = true;

  const RVStateReport report = RVSessionStateReader::ReportOf(snapshot);
  EXPECT_EQ(kClientStateInUse, report.client_state);
  EXPECT_EQ(static_cast<int32_t>(CReservation::kScheduledReservation), report.reservation_type);
  EXPECT_EQ(COleDateTime(2026, 1, 5, 9, 30, 0), report.start_time);
  EXPECT_EQ(CString("patron1"), report.logon_id);
  EXPECT_EQ(CString("Pat"), report.alias);
  EXPECT_EQ(3600, report.duration_seconds);
  EXPECT_EQ(77, report.reservation_id);
}

// Periods are {day, start, end} in minutes from midnight. A Monday period ending at 1080 gives
// closing_hour 18, since 1080 / 60 = 18. A nullopt in |minutes| means the shutdown is off, and a
// nullopt in closing_hour means no closing time today.
struct SettingsCase {
  const char* name;
  int32_t power_off;
  std::vector<Period> periods;
  std::optional<int32_t> minutes;
  std::optional<int> closing_hour;  // on Monday, at :00
};

// gtest uses this to name a case in failure messages instead of dumping its bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) {
  *out << c.name;
}

class RVConfigurationEndOfDaySettingsTest : public RVSessionStateReaderTest,
                                            public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(RVConfigurationEndOfDaySettingsTest, ReadsTheConfigurationAndTodaysPeriods) {
  const SettingsCase& c = GetParam();
  ConfigureShutdown(*engine_, c.power_off);
  engine_->SetAccessPeriods(c.periods);
  RVConfigurationEndOfDaySettings settings(&engine_->configuration);
  EXPECT_EQ(c.minutes, settings.GetAutomaticShutdownMinutes());
  COleDateTime closing;
  // The closing time must be reported exactly when the case expects one.
  ASSERT_EQ(c.closing_hour.has_value(), settings.GetTodaysClosingTime(&closing));
  if (c.closing_hour) {
    EXPECT_EQ(COleDateTime(2026, 1, 5, *c.closing_hour, 0, 0), closing);
  }
}

// A power_off of -1 turns the minutes off but keeps the 18:00 closing. A period ending at 1440
// means no closing time. With only Tuesday periods, Monday still reports a closing at hour 0.
INSTANTIATE_TEST_SUITE_P(
    Days,
    RVConfigurationEndOfDaySettingsTest,
    ::testing::Values(
        SettingsCase{"ClosesAtSix", 30, {{kMonday, 480, 1080}, {kMonday + 1, 480, 1080}}, 30, 18},
        SettingsCase{"Off", -1, {{kMonday, 480, 1080}}, std::nullopt, 18},
        SettingsCase{"OpenUntilMidnight", 30, {{kMonday, 480, 1440}}, 30, std::nullopt},
        SettingsCase{"NoPeriodsToday", 30, {{kMonday + 1, 480, 1080}}, 30, 0}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) {
      // Case names become test names, so a single day can be run by filter.
      return std::string(info.param.name);
    });

// The whole rule over the real configuration and session: closing at 18:00,
// 30 minutes, nobody logged on.
TEST_F(RVSessionStateReaderTest, TheComputerHaltsHalfAnHourAfterClosing) {
  ConfigureShutdown(*engine_, 30);
  engine_->SetAccessPeriods({{kMonday, 480, 1080}});
  CSession& session = engine_->MakeSession();
  RVSessionStateReader reader(&engine_->configuration, SnapshotsOf(session));
  RVConfigurationEndOfDaySettings settings(&engine_->configuration);
  platform::RecordingSystemActions actions;
  // The recording actions catch the halt instead of running it; they are removed again at the end
  // of the test.
  platform::SetSystemActionsForTesting(&actions);

  // The clock is moved to 18:00 before the shutdown is created, so its checks count from closing
  // time.
  clock_->SetWallMicros(MondayAt(18, 0));
  RVEndOfDayShutdown shutdown({&settings, &reader, &engine_->reservations});
  // As the message below says, five intervals reach only 18:25. RunUntilIdle after each step lets
  // the check that has fallen due run.
  for (int check = 1; check <= 5; ++check) {
    clock_->AdvanceSeconds(RVEndOfDayShutdown::kCheckIntervalSeconds);
    platform::RunLoop::Current()->RunUntilIdle();
  }
  EXPECT_TRUE(actions.calls().empty()) << "18:25 is too early";
  clock_->AdvanceSeconds(RVEndOfDayShutdown::kCheckIntervalSeconds);
  platform::RunLoop::Current()->RunUntilIdle();
  // The sixth interval reaches 18:30, closing plus 30 minutes, and Halt() is the only action
  // recorded.
  EXPECT_EQ(std::vector<std::string>{"Halt()"}, actions.CallStrings());
  platform::SetSystemActionsForTesting(nullptr);
}

}  // namespace
