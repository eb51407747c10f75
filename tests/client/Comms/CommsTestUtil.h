// Helpers of the server link's tests: settings kept in a map, texts by id
// that name their id, and a log sink that keeps every line of the daemon's
// and the protocol's categories.

#ifndef RAVELO_TESTS_CLIENT_COMMS_COMMSTESTUTIL_H_
#define RAVELO_TESTS_CLIENT_COMMS_COMMSTESTUTIL_H_

#include <mutex>
#include <string>

#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "tests/support/captured_log.h"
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

// The log of the application's and the protocol library's categories, every
// type and level.
class CaptureLog : public ravelo_test::CapturedLog {
 public:
  CaptureLog() : CapturedLog(kEverything) {}
  // Unregistered before the object stops being one: threads may be writing.
  ~CaptureLog() override { Unregister(); }
};

}  // namespace comms_test

#endif  // RAVELO_TESTS_CLIENT_COMMS_COMMSTESTUTIL_H_
