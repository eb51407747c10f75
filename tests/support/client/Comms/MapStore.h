// MapStore: server settings kept in a map, for the server link's tests and
// the scripted link: every write is recorded in order. Any thread.

#ifndef RAVELO_TESTS_SUPPORT_CLIENT_COMMS_MAPSTORE_H_
#define RAVELO_TESTS_SUPPORT_CLIENT_COMMS_MAPSTORE_H_

#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/Comms/CRVServerInfo.h"

namespace ravelo_test {

// The mutex_ guards both containers: values_ holds the latest value per key, and writes_ keeps
// every SetString call in order, repeated keys included.
class MapStore : public CRVServerInfo::Store {
 public:
  MapStore() = default;
  // Seeds values_ without adding to writes_, so starting values never show up as writes.
  MapStore(std::initializer_list<std::pair<const std::string, std::string>> values)
      : values_(values) {}
  MapStore(const MapStore&) = delete;
  MapStore& operator=(const MapStore&) = delete;

  std::optional<std::string> GetString(const char* key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) {
      return std::nullopt;
    }
    return found->second;
  }
  bool SetString(const char* key, const std::string& value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
    writes_.emplace_back(key, value);
    // Always reports success; no write here can fail.
    return true;
  }

  // Changes values_ only, so a test can stage a value for the code under test to read without it
  // counting among that code's writes.
  void Set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
  }
  // Returns a copy taken under the lock, so the caller can inspect it while other threads keep
  // writing.
  std::vector<std::pair<std::string, std::string>> Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
  std::vector<std::pair<std::string, std::string>> writes_;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_CLIENT_COMMS_MAPSTORE_H_
