// Helpers of the configuration records' tests: an in-process test server
// with a scenario given as text, the server link of the daemon (settings in a
// map, no ping) pointed at it or the scripted link answering from the same
// scenario, and the scenario lines of a "getclientconfig" reply built from
// named values.

#ifndef RAVELO_TESTS_CLIENT_CONFIGURATION_CONFIGURATIONTESTSUPPORT_H_
#define RAVELO_TESTS_CLIENT_CONFIGURATION_CONFIGURATIONTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/Comms/CRVComClient.h"
#include "client/Comms/CRVServerInfo.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "client/Utilities/RVSerializableObject.h"
#include "platform/base/path_root.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace config_test {

// The cache files' folders (the cache folder, and the state folder that
// holds what the server cannot send again), as an installed system has them.
inline void MakeCacheFolder() {
  std::filesystem::create_directories(platform::ResolvePath(kDefaultCacheFolder));
  std::filesystem::create_directories(platform::ResolvePath(kDefaultStateFolder));
}

// Both folders gone, with every file of an earlier case.
inline void RemoveCacheFolders() {
  std::filesystem::remove_all(platform::ResolvePath(kDefaultCacheFolder));
  std::filesystem::remove_all(platform::ResolvePath(kDefaultStateFolder));
}

// The real path of the cache file |file_name| in its default folder.
inline std::string CacheFile(const std::string& file_name) {
  return platform::ResolvePath(std::string(GetDefaultFolderOf(CString::FromUtf8(file_name))) +
                               "/com.halvex.ravelo." + file_name);
}

inline test_server::Scenario ParseOrDie(const std::string& text) {
  test_server::Scenario scenario;
  std::string error;
  EXPECT_TRUE(test_server::ParseScenario(text, "test scenario", &scenario, &error)) << error;
  return scenario;
}

// The values of a "getclientconfig" reply, minutes where the server sends
// minutes.
struct ConfigReply {
  std::string display_name = "Reading Room PC 1";
  std::string type_name = "Public Internet";
  std::string startup_file = "startup.sh";
  std::string network_logon_id = "guest";
  std::string network_password = "s3cret-pw";
  std::string group_name = "Adults";
  int32_t max_duration = 60;
  int32_t security_buttons = 0;
  int32_t reservation_types = 1;
  int32_t scheduled_timeout = 10;
  int32_t queue_timeout = 5;
  int32_t idle_timeout = 15;
  int32_t logon_timeout = 45;
  int32_t logon_type = 0;
  int32_t early_mark = 5;
  int32_t critical_mark = 1;
  bool standalone_allowed = true;
  bool startup_to_be_used = false;
  bool group_permission = true;
  bool type_permission = false;
  bool active = true;
  std::string branch_name = "Main Library";
  int32_t lock_timeout = 3;
  bool reboot_on_logoff = true;
  int32_t config_flags = 5;
  uint32_t startup_notice_crc = 1001;
  uint32_t access_time_crc = 2002;
  int32_t power_off = 30;
  uint32_t prompts_crc = 3003;
};

inline std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// One response: "status 0" and the fields in the order they travel.
inline std::string ConfigResponse(const ConfigReply& r) {
  auto int32 = [](int32_t v) { return "    int32 " + std::to_string(v) + "\n"; };
  auto uint32 = [](uint32_t v) { return "    uint32 " + std::to_string(v) + "\n"; };
  auto flag = [](bool v) { return std::string("    uint8 ") + (v ? "1" : "0") + "\n"; };
  auto text = [](const std::string& v) { return "    string " + Quoted(v) + "\n"; };
  std::string s = "  status 0\n";
  s += text(r.display_name) + text(r.type_name) + text("third") + text(r.startup_file);
  s += "    string scrambled " + Quoted(r.network_logon_id) + "\n";
  s += "    string scrambled " + Quoted(r.network_password) + "\n";
  s += text(r.group_name) + int32(r.max_duration) + int32(r.security_buttons) +
       int32(r.reservation_types) + int32(15) + int32(120) + int32(2) + int32(r.scheduled_timeout) +
       int32(r.queue_timeout) + int32(r.idle_timeout) + int32(r.logon_timeout) +
       int32(r.logon_type) + int32(r.early_mark) + int32(r.critical_mark) +
       flag(r.standalone_allowed) + flag(r.startup_to_be_used) + flag(r.group_permission) +
       flag(r.type_permission) + flag(r.active) + text(r.branch_name) + int32(r.lock_timeout) +
       flag(r.reboot_on_logoff) + int32(r.config_flags) + uint32(r.startup_notice_crc) +
       uint32(r.access_time_crc) + int32(r.power_off) + uint32(r.prompts_crc);
  return s;
}

// A test server on an ephemeral loopback port, and the daemon's server link
// (settings kept in a map, never pinging) pointed at it.
class ServerLink {
 public:
  explicit ServerLink(const std::string& scenario_text) {
    server_ = std::make_unique<test_server::TestServer>(ParseOrDie(scenario_text));
    std::string error;
    started_ = server_->Start(0, &error);
    EXPECT_TRUE(started_) << error;
    store_.Set(CRVServerInfo::kHostKey, "127.0.0.1");
    store_.Set(CRVServerInfo::kPortKey, std::to_string(server_->GetPort()));
    info_ = std::make_unique<CRVServerInfo>(&store_);
    info_->SetTimeoutMillis(5000);
    CRVComClient::Collaborators collaborators;
    collaborators.server_info = info_.get();
    collaborators.preferences = &store_;
    collaborators.ping = [](const char*, int32_t, int32_t) { return true; };
    collaborators.is_root = [] { return false; };
    client_ = std::make_unique<CRVComClient>(std::move(collaborators));
  }
  ~ServerLink() {
    client_.reset();
    server_->Stop();
  }

  void UseScenario(const std::string& scenario_text) {
    server_->SetScenario(ParseOrDie(scenario_text));
  }
  // The verbs of the requests the server received, in order.
  std::vector<std::string> Verbs() const {
    std::vector<std::string> verbs;
    for (const test_server::RecordedRequest& request : server_->GetRequests()) {
      verbs.push_back(request.verb);
    }
    return verbs;
  }

  bool started() const { return started_; }
  test_server::TestServer& server() { return *server_; }
  comms_test::MapStore& store() { return store_; }
  CRVServerInfo& info() { return *info_; }
  CRVComClient* client() { return client_.get(); }

 private:
  bool started_ = false;
  std::unique_ptr<test_server::TestServer> server_;
  comms_test::MapStore store_;
  std::unique_ptr<CRVServerInfo> info_;
  std::unique_ptr<CRVComClient> client_;
};

// Which link a test's records talk through: the production link over
// loopback to the test server (the wire), or the scripted link answering
// from the same scenario without a socket.
enum class LinkKind { kWire, kScripted };

inline std::string LinkKindName(const ::testing::TestParamInfo<LinkKind>& info) {
  return info.param == LinkKind::kWire ? "Wire" : "Scripted";
}
inline void PrintTo(LinkKind kind, std::ostream* out) {
  *out << (kind == LinkKind::kWire ? "Wire" : "Scripted");
}

// One scenario, either way.
class TestLink {
 public:
  TestLink(LinkKind kind, const std::string& scenario_text) {
    if (kind == LinkKind::kWire) {
      wire_ = std::make_unique<ServerLink>(scenario_text);
    } else {
      scripted_ = std::make_unique<FakeServerLink>();
      scripted_->UseScenario(scenario_text);
    }
  }

  RVServerLink* client() {
    return wire_ ? static_cast<RVServerLink*>(wire_->client()) : scripted_.get();
  }
  CRVServerInfo& info() { return wire_ ? wire_->info() : scripted_->server_info(); }

  void UseScenario(const std::string& scenario_text) {
    if (wire_) {
      wire_->UseScenario(scenario_text);
    } else {
      scripted_->UseScenario(scenario_text);
    }
  }
  // The verbs of the requests the server received, in order.
  std::vector<std::string> Verbs() const { return wire_ ? wire_->Verbs() : scripted_->SentVerbs(); }
  size_t RequestCount() const { return Verbs().size(); }
  void ClearRequests() {
    if (wire_) {
      wire_->server().ClearRequests();
    } else {
      scripted_->ClearCalls();
    }
  }
  // The server goes away.
  void StopServer() {
    if (wire_) {
      wire_->server().Stop();
    } else {
      scripted_->ClearScenario();
    }
  }

 private:
  std::unique_ptr<ServerLink> wire_;
  std::unique_ptr<FakeServerLink> scripted_;
};

// Reads or writes a cache file item by item, as the test says, so that a
// test can check a record's archive against the file format itself.
class ArchiveProbe : public RVSerializableObject {
 public:
  explicit ArchiveProbe(std::function<void(RVMemoryFile& archive, bool storing)> body)
      : body_(std::move(body)) {}
  void Serialize(RVMemoryFile& archive, bool storing) override { body_(archive, storing); }

  bool Load(const char* file_name) {
    return RVArchive::LoadFromFile(RVCachePath(file_name), *this);
  }
  bool Save(const char* file_name) { return RVArchive::SaveToFile(RVCachePath(file_name), *this); }

 private:
  std::function<void(RVMemoryFile&, bool)> body_;
};

}  // namespace config_test

#endif  // RAVELO_TESTS_CLIENT_CONFIGURATION_CONFIGURATIONTESTSUPPORT_H_
