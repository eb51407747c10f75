#include "platform/notices/user_notices.h"

#include <atomic>

#include "platform/testing/recording_user_notices.h"

namespace platform {
namespace {

std::atomic<UserNotices*> g_installed{nullptr};

UserNotices& TheDefault() {
  // Never destroyed: threads may still put notices up while the process exits.
  static UserNotices* notices = new RecordingUserNotices;
  return *notices;
}

}  // namespace

UserNotices& GetUserNotices() {
  UserNotices* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : TheDefault();
}

void SetUserNoticesForTesting(UserNotices* notices) {
  g_installed.store(notices, std::memory_order_release);
}

namespace internal {

void InstallUserNotices(UserNotices* notices) {
  g_installed.store(notices, std::memory_order_release);
}

}  // namespace internal
}  // namespace platform
