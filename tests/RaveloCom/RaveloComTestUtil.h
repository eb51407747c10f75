// Helpers of the server link's tests: an in-process test server with a
// scenario given as text, a request client connected to it, the record's
// fields as lines ("field CODE SCRAMBLED TEXT"), and a log sink that keeps
// the protocol category's lines.

#ifndef RAVELO_TESTS_RAVELOCOM_RAVELOCOMTESTUTIL_H_
#define RAVELO_TESTS_RAVELOCOM_RAVELOCOMTESTUTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/RaveloCom/RVClient.h"
#include "library/hx/Log.h"
#include "tests/support/captured_log.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace ravelocom_test {

inline test_server::Scenario ParseOrDie(const std::string& text) {
  test_server::Scenario scenario;
  std::string error;
  EXPECT_TRUE(test_server::ParseScenario(text, "test scenario", &scenario, &error)) << error;
  return scenario;
}

inline std::vector<std::string> FieldLines(const std::vector<test_server::Field>& fields) {
  std::vector<std::string> lines;
  for (const test_server::Field& field : fields) {
    lines.push_back(test_server::FieldLine(field));
  }
  return lines;
}

// A test server on an ephemeral loopback port and a |Client| of it (the
// request client of the Ravelo server, or the setup assistant's database
// client).
template <typename Client>
class ServerTestOf : public ::testing::Test {
 protected:
  void TearDown() override {
    client_.reset();
    if (server_) {
      server_->Stop();
    }
  }

  void StartServer(const std::string& scenario_text) {
    server_ = std::make_unique<test_server::TestServer>(ParseOrDie(scenario_text));
    std::string error;
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    client_ = std::make_unique<Client>("RaveloClient", "127.0.0.1", server_->GetPort(), 0);
    client_->SetTimeoutMillis(5000);
  }

  void UseScenario(const std::string& scenario_text) {
    server_->SetScenario(ParseOrDie(scenario_text));
  }

  // The last request the server recorded.
  test_server::RecordedRequest LastRequest() {
    std::vector<test_server::RecordedRequest> requests = server_->GetRequests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? test_server::RecordedRequest() : requests.back();
  }

  std::unique_ptr<test_server::TestServer> server_;
  std::unique_ptr<Client> client_;
};

using ServerTest = ServerTestOf<HXComRVClient>;

// The protocol library's log, every type and level, without the time
// stamp, which the C library would take for the zone on each line, under a
// lock that the thread checker cannot see when the server's thread logs too.
class CaptureLog : public ravelo_test::CapturedLog {
 public:
  CaptureLog()
      : CapturedLog(ReportFilter{kFilterCategory | kFilterType, kCategoryHXCom,
                                 kTypeError | kTypeWarning | kTypeInfo | kTypeDebug, 99},
                    GetReportFormat() & ~kFormatTime) {}
  // Unregistered before the object stops being one: threads may be writing.
  ~CaptureLog() override { Unregister(); }
};

}  // namespace ravelocom_test

#endif  // RAVELO_TESTS_RAVELOCOM_RAVELOCOMTESTUTIL_H_
