/*
 * Keeps the process-wide UserNotices choice in two atomic pointers: an installed one, which
 * GetUserNotices prefers, and a replaceable default, behind which sits a never-freed
 * RefusingUserNotices. Stores use release and loads use acquire, so any thread that later reads a
 * pointer set before threads start sees its object whole.
 */
#include "platform/notices/user_notices.h"

#include <atomic>
#include <string>

#include "platform/base/log_text.h"
#include "platform/base/system_log.h"

namespace platform {
namespace {

// Null until InstallUserNotices or SetUserNoticesForTesting stores a pointer; storing null again
// falls back to the default.
std::atomic<UserNotices*> g_installed{nullptr};
std::atomic<UserNotices*> g_default{nullptr};

// The test default wins when set; otherwise the refusing object is built on first call, once, even
// when several threads call first.
UserNotices& TheDefault() {
  if (UserNotices* chosen = g_default.load(std::memory_order_acquire))
    return *chosen;
  // Never destroyed: threads may still put notices up while the process exits.
  static UserNotices* notices = new RefusingUserNotices;
  return *notices;
}

void Refuse(const std::string& what) {
  GetSystemLog().Write(LogPriority::kError,
                       "Refused " + what + ": this program installed no user notices");
}

}  // namespace

void RefusingUserNotices::Display(const UserNotice& notice) {
  Refuse("the notice \"" + PrintableForLog(notice.header) + "\"");
}

std::optional<NoticeRef> RefusingUserNotices::DisplayPersistent(const UserNotice& notice) {
  Refuse("the persistent notice \"" + PrintableForLog(notice.header) + "\"");
  return std::nullopt;
}

void RefusingUserNotices::Cancel(NoticeRef ref) {
  Refuse("cancelling notice " + std::to_string(static_cast<uint64_t>(ref)));
}

UserNotices& GetUserNotices() {
  UserNotices* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : TheDefault();
}

void SetUserNoticesForTesting(UserNotices* notices) {
  g_installed.store(notices, std::memory_order_release);
}

void SetDefaultUserNoticesForTesting(UserNotices* notices) {
  g_default.store(notices, std::memory_order_release);
}

namespace internal {

void InstallUserNotices(UserNotices* notices) {
  g_installed.store(notices, std::memory_order_release);
}

}  // namespace internal
}  // namespace platform
