#include "client/Comms/CRVServerPingThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/Comms/RVStateReportSource.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/ClientState.h"
#include "library/hx/HXBroadcastListener.h"
#include "platform/time/clock.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/support/broadcast_counter.h"
#include "tests/support/client/Comms/FakeServerLink.h"

namespace {

using Call = FakeServerLink::Call;
using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;

constexpr char kInitReauthenticate[] = "com.halvex.ravelo.initreauthenticate";

RVStateReport IdleReport() {
  RVStateReport report;
  report.client_state = kClientStateIdle;
  return report;
}

// The daemon above the link, as the report reads it.
class FakeStateSource : public RVStateReportSource {
 public:
  void Set(bool loaded, const RVStateReport& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = loaded;
    report_ = report;
  }
  int disabled() const { return disabled_.load(); }

  bool IsConfigurationLoaded() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
  }
  RVStateReport GetStateReport() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return report_;
  }
  void DisableConfiguration() override { ++disabled_; }

 private:
  std::mutex mutex_;
  bool loaded_ = true;
  RVStateReport report_ = IdleReport();
  std::atomic<int> disabled_{0};
};

// Waits (in real time, briefly) for the report's thread to have made
// |count| reports; the reports themselves are paced by the virtual clock.
bool WaitForReports(FakeServerLink& link, size_t count) {
  for (int i = 0; i < 5000; ++i) {
    if (link.CallsOf("SetClientState").size() >= count) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class CRVServerPingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    link_.Respond(Op::kSetClientState, Response::Status(0, ""));
  }

  platform::ScopedManualClock clock_;
  FakeServerLink link_;
  FakeStateSource source_;
};

TEST_F(CRVServerPingThreadTest, ReportsAtStartEveryFiveMinutesAndWhenAsked) {
  CRVServerPingThread report(&link_, &source_);
  ASSERT_TRUE(report.Start());
  ASSERT_TRUE(WaitForReports(link_, 1));

  clock_->AdvanceSeconds(299);
  // A request on the same thread, queued behind anything the timer started,
  // shows that 299 seconds brought no report.
  HXBroadcastListener::PostBroadcast(kSendStatusBroadcast);
  ASSERT_TRUE(WaitForReports(link_, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(2u, link_.CallsOf("SetClientState").size());

  clock_->AdvanceSeconds(1);
  ASSERT_TRUE(WaitForReports(link_, 3));
  clock_->AdvanceSeconds(300);
  ASSERT_TRUE(WaitForReports(link_, 4));
  HXBroadcastListener::PostBroadcast(kSendStatusBroadcast);
  ASSERT_TRUE(WaitForReports(link_, 5));
  // Other broadcasts are not requests for a report.
  HXBroadcastListener::PostBroadcast("com.halvex.ravelo.refreshinterface");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(5u, link_.CallsOf("SetClientState").size());

  report.Stop();
  report.WaitForExit();
}

struct FormCase {
  const char* name;
  bool loaded;
  RVStateReport report;
  std::vector<std::string> arguments;
};

// Names the case in test output.
void PrintTo(const FormCase& c, std::ostream* out) {
  *out << c.name;
}

class CRVServerPingThreadFormTest : public CRVServerPingThreadTest,
                                    public ::testing::WithParamInterface<FormCase> {};

TEST_P(CRVServerPingThreadFormTest, SendsTheFormAndFieldsOfTheState) {
  const FormCase& c = GetParam();
  source_.Set(c.loaded, c.report);
  CRVServerPingThread report(&link_, &source_);
  report.OnSendStatusToServer();
  const std::vector<Call> expected = {{"SetClientState", c.arguments}};
  EXPECT_EQ(expected, link_.Calls());
  EXPECT_FALSE(report.HasSendFailed());
}

const COleDateTime kStart(2026, 1, 5, 9, 15, 0);

INSTANTIATE_TEST_SUITE_P(
    States,
    CRVServerPingThreadFormTest,
    ::testing::Values(
        // Before the configuration loads the state is 0, whatever the session.
        FormCase{"NotLoaded",
                 false,
                 {kClientStateInUse, 1, kStart, "jane", "Jane", 3600, 41},
                 {"0"}},
        FormCase{"Idle", true, IdleReport(), {"1"}},
        // Held for a reservation without an alias: the logon id stands in.
        FormCase{"Held",
                 true,
                 {kClientStateReserved, 2, kStart, "jane", "", 1800, 41},
                 {"2", "2", "2026-01-05 09:15:00", "jane", "jane", "30", "41"}},
        FormCase{"InUse",
                 true,
                 {kClientStateInUse, 1, kStart, "jane", "Jane D", 3600, 42},
                 {"3", "1", "2026-01-05 09:15:00", "jane", "Jane D", "60", "42"}},
        // A recovered session reports as in use; 119 seconds are 1 minute.
        FormCase{"Recovered",
                 true,
                 {kClientStateInUse, 0, kStart, "joe", "", 119, 7},
                 {"3", "0", "2026-01-05 09:15:00", "joe", "joe", "1", "7"}},
        FormCase{"Administrator",
                 true,
                 {kClientStateAdministrator, 0, kStart, "admin", "", 59, 0},
                 {"5", "0", "2026-01-05 09:15:00", "admin", "admin", "0", "0"}}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST_F(CRVServerPingThreadTest, AFailedReportIsRememberedUntilOneGoesThrough) {
  ravelo_test::BroadcastCounter reauthenticate(kInitReauthenticate);
  CRVServerPingThread report(&link_, &source_);
  EXPECT_FALSE(report.HasSendFailed());

  for (const Response& failure : {Response::NoConnection(), Response::Timeout(),
                                  Response::ErrorReply("broken"), Response::Refused()}) {
    link_.RespondOnce(Op::kSetClientState, failure);
    report.OnSendStatusToServer();
    EXPECT_TRUE(report.HasSendFailed());
  }
  EXPECT_EQ(0, reauthenticate.Count());

  // A server error is an answer, not a failure to reach the server: the flag
  // keeps its value either way.
  link_.RespondOnce(Op::kSetClientState, Response::Status(530, "busy"));
  report.OnSendStatusToServer();
  EXPECT_TRUE(report.HasSendFailed());

  report.OnSendStatusToServer();
  EXPECT_FALSE(report.HasSendFailed());
  EXPECT_EQ(1, reauthenticate.Count());

  link_.RespondOnce(Op::kSetClientState, Response::Status(530, "busy"));
  report.OnSendStatusToServer();
  EXPECT_FALSE(report.HasSendFailed());
  EXPECT_EQ(0, source_.disabled());
}

// The administrator's journal hears when the server went away and when it
// came back, once each, not at every report in between; a server error is
// an answer and says nothing.
TEST_F(CRVServerPingThreadTest, TheJournalHearsTheServerGoAndComeBackOnce) {
  CRVServerPingThread report(&link_, &source_);
  const std::optional<Response> kOk;
  const std::optional<Response> kSteps[] = {kOk,
                                            Response::NoConnection(),
                                            Response::Timeout(),
                                            Response::Status(530, "busy"),
                                            Response::Refused(),
                                            kOk,
                                            kOk,
                                            Response::NoConnection(),
                                            kOk};
  testing::internal::CaptureStderr();
  for (const std::optional<Response>& step : kSteps) {
    if (step)
      link_.RespondOnce(Op::kSetClientState, *step);
    report.OnSendStatusToServer();
  }
  std::istringstream written(testing::internal::GetCapturedStderr());
  std::vector<std::string> said;
  for (std::string line; std::getline(written, line);) {
    if (line.find("Ravelo server") != std::string::npos)
      said.push_back(line);
  }
  const std::string kGone =
      "The Ravelo server cannot be reached: the state report failed. It is tried again every "
      "300 seconds.";
  const std::string kBack = "The Ravelo server answers the state report again.";
  EXPECT_EQ(said, (std::vector<std::string>{kGone, kBack, kGone, kBack}));
}

TEST_F(CRVServerPingThreadTest, AnUnknownComputerIsDisabled) {
  ravelo_test::BroadcastCounter reauthenticate(kInitReauthenticate);
  CRVServerPingThread report(&link_, &source_);
  link_.RespondOnce(Op::kSetClientState, Response::NoConnection());
  report.OnSendStatusToServer();
  ASSERT_TRUE(report.HasSendFailed());

  link_.Respond(Op::kSetClientState, Response::Status(514, "unknown client"));
  report.OnSendStatusToServer();
  EXPECT_EQ(1, source_.disabled());
  EXPECT_TRUE(report.HasSendFailed());
  EXPECT_EQ(0, reauthenticate.Count());
}

// The same reports over the production link to the scriptable test server:
// the long form's fields as they travel, and 514 from a real server.
TEST_F(CRVServerPingThreadTest, OverTheWireTheLongFormCarriesTheReservation) {
  config_test::ServerLink wire("verb setpcstate\n  status 0\n");
  ASSERT_TRUE(wire.started());
  source_.Set(true, {kClientStateExtended, 1, kStart, "jane", "", 7260, 42});
  CRVServerPingThread report(wire.client(), &source_);
  report.OnSendStatusToServer();
  EXPECT_FALSE(report.HasSendFailed());

  const std::vector<test_server::RecordedRequest> requests = wire.server().GetRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("setpcstate", requests[0].verb);
  std::vector<std::string> fields;
  for (const test_server::Field& field : requests[0].fields) {
    fields.push_back(field.ToText());
  }
  // pc name, state, client version, OS; then type, start, minutes, logon id,
  // alias (the logon id, as the alias is empty) and reservation id.
  ASSERT_EQ(10u, fields.size());
  EXPECT_EQ("int32 4", fields[1]);
  EXPECT_EQ("int32 1", fields[4]);
  EXPECT_EQ("datetime 2026-01-05 09:15:00", fields[5]);
  EXPECT_EQ("int32 121", fields[6]);
  EXPECT_EQ("string \"jane\"", fields[7]);
  EXPECT_EQ("string \"jane\"", fields[8]);
  EXPECT_EQ("int32 42", fields[9]);

  wire.UseScenario("verb setpcstate\n  status 514 \"Unknown computer\"\n");
  report.OnSendStatusToServer();
  EXPECT_EQ(1, source_.disabled());
  EXPECT_FALSE(report.HasSendFailed());

  wire.server().Stop();
  report.OnSendStatusToServer();
  EXPECT_TRUE(report.HasSendFailed());
}

}  // namespace
