// The fixture of the resting and recovered states' tests: a session whose
// server link is the production link over loopback to the scriptable test
// server (so "assethold" and "sessionend" travel as they do in the field),
// with its own historian on that link, the configuration and the fake
// reservation look-ups of session_test::Engine, and a manual clock.

#ifndef RAVELO_TESTS_CLIENT_SESSIONS_SESSIONSTATES_RESTINGSTATETESTSUPPORT_H_
#define RAVELO_TESTS_CLIENT_SESSIONS_SESSIONSTATES_RESTINGSTATETESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Misc.h"
#include "platform/time/clock.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Sessions/SessionTestSupport.h"

namespace resting_state_test {

// A server that takes every request these states send.
inline constexpr char kServerTakesAll[] =
    "verb sessionend\n"
    "  status 0\n"
    "verb assethold\n"
    "  status 0\n";

inline constexpr int64_t kDay = 86400;

// A reservation of "patron1" as the server hands it over.
inline CReservation Booking(CReservation::ReservationType type,
                            const COleDateTime& start,
                            int32_t duration_seconds) {
  CReservation r;
  r.mType = type;
  r.mStartTime = start;
  r.mDuration = duration_seconds;
  r.mLogonId = "patron1";
  r.mPassword = "pw-patron1";
  r.mServerAuthenticated = true;
  r.mReservationId = 77;
  return r;
}

// The whole seconds of a span, as the states compute them.
inline int64_t Seconds(const COleDateTimeSpan& span) {
  return WholeSeconds(span);
}

// A date as the test server records it.
inline std::string DateField(const COleDateTime& date) {
  return std::string("datetime ") + date.Format("%Y-%m-%d %H:%M:%S").c_str();
}

// The fields of the "sessionend" that reports |r|, just ended.
inline std::vector<std::string> SessionEndFields(const CReservation& r,
                                                 int32_t minutes,
                                                 int32_t end_type) {
  return {"string \"" + std::string(GetShortHostName().c_str()) + "\"",
          "string \"" + std::string(r.mLogonId.c_str()) + "\"",
          "string \"" + std::string(r.mPassword.c_str()) + "\"",
          std::string("int32 ") + (r.mServerAuthenticated ? "1" : "0"),
          DateField(r.mStartTime),
          "int32 " + std::to_string(minutes),
          "int32 " + std::to_string(r.mType),
          "int32 " + std::to_string(end_type),
          "int32 0",
          "int32 " + std::to_string(r.mReservationId),
          std::string("int32 ") + (r.mExpress ? "1" : "0")};
}

class RestingStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_test::MakeCacheFolder();
    ASSERT_TRUE(wire_.started());
    engine_.SetAccessPeriods(session_test::AlwaysOpen());
  }
  // The session goes before the link it talks through.
  void TearDown() override { session_.reset(); }

  // Made on first use, so that a test may configure the engine first; it
  // loads the session-data file as it stands then.
  CSession& Session() {
    if (!session_) {
      SessionCollaborators collaborators = engine_.Collaborators();
      collaborators.server_link = wire_.client();
      collaborators.historian = &historian_;
      session_ = std::make_unique<CSession>(collaborators);
    }
    return *session_;
  }
  CSessionData& Data() { return Session().GetSessionDataForTesting(); }

  static COleDateTime Now() { return COleDateTime::GetCurrentTime(); }
  // |seconds| from now; negative for the past.
  static COleDateTime FromNow(int64_t seconds) {
    COleDateTime date;
    date = static_cast<double>(Now()) + static_cast<double>(seconds) / kDay;
    return date;
  }
  void Advance(int64_t seconds) { clock_->Advance(seconds * 1000000); }

  // The next planned reservation starts |seconds| from now.
  void PlanNextIn(int64_t seconds) {
    engine_.reservations.SetNextReservation(
        Booking(CReservation::kScheduledReservation, FromNow(seconds), 3600));
  }

  std::vector<test_server::RecordedRequest> Sent(const std::string& verb) {
    return session_test::RequestsOf(wire_.server(), verb);
  }

  // Emptied before the engine is built: its configuration reads the cache
  // files as it is made, and the cases of one binary share the test root
  // when they run in one process.
  struct EmptyCacheFolder {
    EmptyCacheFolder() { session_test::MakeCacheFolder(); }
  };

  platform::ScopedManualClock clock_;
  EmptyCacheFolder empty_cache_folder_;
  session_test::Engine engine_;
  config_test::ServerLink wire_{kServerTakesAll};
  CSessionHistorian historian_{wire_.client()};
  std::unique_ptr<CSession> session_;
};

}  // namespace resting_state_test

#endif  // RAVELO_TESTS_CLIENT_SESSIONS_SESSIONSTATES_RESTINGSTATETESTSUPPORT_H_
