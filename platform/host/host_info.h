// Facts about the computer the system runs on: its host name, the name and
// version of its operating system, and whether this process runs as root.
//
// Code asks GetHostInfo(); the installed object is the Linux one unless a
// test installs a FakeHostInfo (platform/testing/fake_host_info.h). Installed
// objects are not owned.
//
// Thread-safe: any thread may call GetHostInfo and the Linux object's
// functions. A test installs its fake, and sets the fake's fields, before it
// starts threads.

#ifndef RAVELO_PLATFORM_HOST_HOST_INFO_H_
#define RAVELO_PLATFORM_HOST_HOST_INFO_H_

#include <string>

namespace platform {

struct OsVersion {
  std::string name;     // "Debian GNU/Linux"
  std::string version;  // "12"; empty when the system does not say
  std::string build;    // the kernel release, "6.1.0-18-amd64"
};

class HostInfo {
 public:
  virtual ~HostInfo() = default;

  // The host name as gethostname gives it (not cut at the first dot); empty
  // when it cannot be had.
  virtual std::string HostName() = 0;
  virtual OsVersion GetOsVersion() = 0;
  // Whether the process runs with root's rights (effective user 0).
  virtual bool IsRoot() = 0;
};

// The installed HostInfo. Never null.
HostInfo& GetHostInfo();

// Installs |host_info| (not owned) for the whole process; nullptr puts the
// Linux one back. Tests only.
void SetHostInfoForTesting(HostInfo* host_info);

}  // namespace platform

#endif  // RAVELO_PLATFORM_HOST_HOST_INFO_H_
