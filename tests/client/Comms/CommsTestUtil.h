// Helpers of the server link's tests: settings kept in a map, texts by id
// that name their id, and a log sink that keeps every line of the daemon's
// and the protocol's categories.

#ifndef RAVELO_TESTS_CLIENT_COMMS_COMMSTESTUTIL_H_
#define RAVELO_TESTS_CLIENT_COMMS_COMMSTESTUTIL_H_

#include <mutex>
#include <string>

#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "tests/support/client/Comms/MapStore.h"

namespace comms_test {

// The settings as a map (shared with the scripted link).
using MapStore = ravelo_test::MapStore;

// "text <id>" for every id, so a test sees which text was used.
class IdStringLoader : public HXStringLoader {
 public:
  CString LoadString(uint32_t id) override {
    CString text;
    text.Format("text %u", id);
    return text;
  }
};

// Installs an IdStringLoader for the rest of the process (loaders are never
// uninstalled).
inline void InstallIdStringLoader() {
  static IdStringLoader* const loader = new IdStringLoader();
  SetStringLoader(loader);
}

// Keeps every line of the daemon's and the protocol's categories, of every
// type and level, while it lives.
class CaptureLog : public HXLog {
 public:
  CaptureLog() : HXLog("capture", kDeferRegistration) {
    SetReportFilter(ReportFilter{kFilterCategory | kFilterType,
                                 kCategoryApplication | kCategoryHXCom,
                                 kTypeError | kTypeWarning | kTypeInfo | kTypeDebug, 99});
    Register();
  }
  ~CaptureLog() override {
    Unregister();
    SetReportFilter(kDefaultReportFilter);
  }

  // Other threads (servers, the listener) write too.
  void Write(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += text;
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
  size_t Count(const std::string& part) const {
    const std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace comms_test

#endif  // RAVELO_TESTS_CLIENT_COMMS_COMMSTESTUTIL_H_
