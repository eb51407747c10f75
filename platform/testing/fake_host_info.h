// The HostInfo of tests: answers from its public fields, which a test sets.
// Install it with SetHostInfoForTesting (platform/host/host_info.h).
//
// Not thread-safe: a test sets the fields before the code under test reads
// them.

#ifndef RAVELO_PLATFORM_TESTING_FAKE_HOST_INFO_H_
#define RAVELO_PLATFORM_TESTING_FAKE_HOST_INFO_H_

#include <string>

#include "platform/host/host_info.h"

namespace platform {

class FakeHostInfo : public HostInfo {
 public:
  std::string HostName() override { return host_name; }
  OsVersion GetOsVersion() override { return os_version; }
  bool IsRoot() override { return is_root; }

  std::string host_name = "circ-desk-01.library.example";
  OsVersion os_version{"Debian GNU/Linux", "12", "6.1.0-test-amd64"};
  bool is_root = false;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_TESTING_FAKE_HOST_INFO_H_
