#include "platform/host/host_info.h"

#include <atomic>

#include "platform/host/linux_host_info.h"

namespace platform {
namespace {

std::atomic<HostInfo*> g_installed{nullptr};

HostInfo& TheLinuxHostInfo() {
  // Never destroyed: threads may ask for host facts while the process exits.
  static HostInfo* host_info = new LinuxHostInfo;
  return *host_info;
}

}  // namespace

HostInfo& GetHostInfo() {
  HostInfo* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : TheLinuxHostInfo();
}

void SetHostInfoForTesting(HostInfo* host_info) {
  g_installed.store(host_info, std::memory_order_release);
}

}  // namespace platform
