// Helpers of the session engine's tests: the cache folder and its files, a
// record written item by item, the log as text, and the field texts of a
// request the test server received.

#ifndef RAVELO_TESTS_CLIENT_SESSIONS_SESSIONTESTSUPPORT_H_
#define RAVELO_TESTS_CLIENT_SESSIONS_SESSIONTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "client/Utilities/RVSerializableObject.h"
#include "platform/path_root.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tools/test_server/test_server.h"

namespace session_test {

using LogCapture = comms_test::CaptureLog;

// The cache files' folder, as an installed system has it, and empty: the
// cases of one binary share the test root when they run in one process.
inline void MakeCacheFolder() {
  const std::string folder = platform::ResolvePath("/Library/Caches");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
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

}  // namespace session_test

#endif  // RAVELO_TESTS_CLIENT_SESSIONS_SESSIONTESTSUPPORT_H_
