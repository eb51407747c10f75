// Helpers of the session engine's tests: the cache folder and its files, a
// record written item by item, the log as text, and the field texts of a
// request the test server received.

#ifndef RAVELO_TESTS_CLIENT_SESSIONS_SESSIONTESTSUPPORT_H_
#define RAVELO_TESTS_CLIENT_SESSIONS_SESSIONTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/Configuration/CConfiguration.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "client/Utilities/RVSerializableObject.h"
#include "platform/base/path_root.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/support/broadcast_counter.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tests/support/client/Reservations/FakeReservations.h"
#include "tests/support/client/Sessions/FakeSessionManager.h"
#include "tools/testing/test_server/test_server.h"

namespace session_test {

using LogCapture = comms_test::CaptureLog;
using ravelo_test::BroadcastCounter;

// The cache files' folders (the cache folder and the state folder, which
// holds the ends, the session and its checkpoint), as an installed system
// has them, and empty: the cases of one binary share the test root when they
// run in one process.
inline void MakeCacheFolder() {
  for (const char* system_path : {kDefaultCacheFolder, kDefaultStateFolder}) {
    const std::string folder = platform::ResolvePath(system_path);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
}

inline bool CacheFileExists(const char* file_name) {
  return std::filesystem::exists(RVCachePath(file_name).GetPath().c_str());
}

// Writes the cache file |file_name| from what |body| puts in the archive.
inline void WriteRecord(const char* file_name, std::function<void(RVMemoryFile&)> body) {
  class Record : public RVSerializableObject {
   public:
    explicit Record(std::function<void(RVMemoryFile&)> body) : body_(std::move(body)) {}
    void Serialize(RVMemoryFile& archive, bool storing) override {
      ASSERT_TRUE(storing);
      body_(archive);
    }

   private:
    std::function<void(RVMemoryFile&)> body_;
  };
  Record record(std::move(body));
  ASSERT_TRUE(RVArchive::SaveToFile(RVCachePath(file_name), record));
}

// The fields of a recorded request in the scenario syntax.
inline std::vector<std::string> FieldTexts(const test_server::RecordedRequest& request) {
  std::vector<std::string> texts;
  for (const test_server::Field& field : request.fields) {
    texts.push_back(field.ToText());
  }
  return texts;
}

// The requests of |verb| the server received, in order.
inline std::vector<test_server::RecordedRequest> RequestsOf(const test_server::TestServer& server,
                                                            const std::string& verb) {
  std::vector<test_server::RecordedRequest> found;
  for (const test_server::RecordedRequest& request : server.GetRequests()) {
    if (request.verb == verb) {
      found.push_back(request);
    }
  }
  return found;
}

// One access period: minutes after midnight on a day of the week (1 is
// Sunday).
struct Period {
  int32_t day;
  int32_t start_minute;
  int32_t end_minute;
};

// Every day, all day: the computer never closes.
inline std::vector<Period> AlwaysOpen() {
  std::vector<Period> week;
  for (int32_t day = 1; day <= 7; ++day) {
    week.push_back({day, 0, 1440});
  }
  return week;
}

// A session engine without the session manager: the session over a
// scripted server link, a configuration loaded from it, the fake
// reservation look-ups and the fake session manager's credentials. Build it
// after the cache folder is ready: the session data reads its file.
class Engine {
 public:
  Engine() { comms_test::InstallIdStringLoader(); }

  // The configuration the server gives (minutes where the server sends
  // minutes), taken in as a load from the server does.
  void Configure(const config_test::ConfigReply& reply) {
    std::string fields = config_test::ConfigResponse(reply);
    fields.replace(0, fields.find('\n') + 1, "int32 0\n");
    link.RespondOnce(FakeServerLink::Operation::kGetClientConfig,
                     FakeServerLink::Response::Reply(fields));
    uint32_t access = 0, prompts = 0, notice = 0;
    ASSERT_TRUE(configuration.GetClientConfiguration().LoadFromServer(&access, &prompts, &notice));
  }
  // The access periods the server gives.
  void SetAccessPeriods(const std::vector<Period>& periods) {
    std::string table = "int32 0\ntable day_of_week start_min end_min";
    for (const Period& p : periods) {
      table += "; row int32 " + std::to_string(p.day) + " int32 " + std::to_string(p.start_minute) +
               " int32 " + std::to_string(p.end_minute);
    }
    table += "; end";
    link.RespondOnce(FakeServerLink::Operation::kGetClientAccessPeriods,
                     FakeServerLink::Response::Reply(table));
    configuration.GetClientAccessPeriods().LoadFromServer(++access_checksum_);
    ASSERT_TRUE(configuration.GetClientAccessPeriods().IsLoaded());
  }

  SessionCollaborators Collaborators() {
    SessionCollaborators c;
    c.server_link = &link;
    c.historian = &historian;
    c.configuration = &configuration;
    c.reservations = &reservations;
    c.credentials = &credentials;
    return c;
  }
  // A new session, as the session manager makes it at start.
  CSession& MakeSession() {
    session = std::make_unique<CSession>(Collaborators());
    return *session;
  }

  FakeServerLink link;
  CConfiguration configuration{&link, &link.server_info()};
  FakeReservations reservations;
  FakeDomainCredentials credentials;
  CSessionHistorian historian{&link};
  std::unique_ptr<CSession> session;

 private:
  uint32_t access_checksum_ = 100;
};

}  // namespace session_test

#endif  // RAVELO_TESTS_CLIENT_SESSIONS_SESSIONTESTSUPPORT_H_
