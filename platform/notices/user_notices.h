// Notices on the desktop of the user at the console: time running low, time
// critical, extended mode, inactivity, session information, the server's
// messages. A notice has a header, a message and at most one button, and
// needs no answer from the user; it either closes by itself after
// kTimedNoticeSeconds or stays until the user dismisses it. A persistent
// notice also gives the caller a reference through which it can be taken
// down again.
//
// The daemon puts notices up from its timer and handler threads, which must
// never wait for a desktop: every call only queues its work and returns.
// Notices are delivered in the order they were asked for, and a cancellation
// reaches its notice after that notice was delivered. When nobody is at the
// console, or nothing on their desktop shows notices, the notice is logged and
// dropped.
//
// All of it goes through the one installed UserNotices. A process that
// installs nothing gets a RefusingUserNotices, which puts nothing up and says
// so in the system log, so that a program that forgot to install the real one
// shows it. Test binaries get a recording double
// (platform/testing/recording_user_notices.h) as their default instead: the
// test main makes it so. Only a program's main installs the
// Linux implementation (InstallLinuxUserNotices in
// platform/notices/linux_user_notices.h).
//
// Thread-safe: the installed object is fixed before threads start;
// implementations may be called from any thread.

#ifndef RAVELO_PLATFORM_NOTICES_USER_NOTICES_H_
#define RAVELO_PLATFORM_NOTICES_USER_NOTICES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// How long a timed notice stays up.
inline constexpr int kTimedNoticeSeconds = 60;

struct UserNotice {
  std::string header;
  std::string message;
  std::string button;  // the title of the one button; empty: none
  bool timed = false;  // closes by itself after kTimedNoticeSeconds

  bool operator==(const UserNotice&) const = default;
};

// Names one persistent notice for a later Cancel. Never 0.
enum class NoticeRef : uint64_t {};

class UserNotices {
 public:
  virtual ~UserNotices() = default;

  // Puts up |notice|.
  virtual void Display(const UserNotice& notice) = 0;

  // Puts up |notice| and returns the reference that cancels it; nullopt when
  // the notice cannot even be queued. A reference says nothing about whether
  // the notice will reach a desktop.
  virtual std::optional<NoticeRef> DisplayPersistent(const UserNotice& notice) = 0;

  // Takes down the persistent notice |ref| if it is still up. Unknown
  // references are ignored.
  virtual void Cancel(NoticeRef ref) = 0;
};

// What a process that installs nothing gets: no notice goes up, no reference
// is given, and each call is logged to the system log at kError with the
// notice's header.
class RefusingUserNotices : public UserNotices {
 public:
  void Display(const UserNotice& notice) override;
  std::optional<NoticeRef> DisplayPersistent(const UserNotice& notice) override;
  void Cancel(NoticeRef ref) override;
};

// The installed implementation; without one, the default. Never null.
UserNotices& GetUserNotices();

// Installs |notices| (not owned) for the whole process; nullptr puts back the
// default. Tests only.
void SetUserNoticesForTesting(UserNotices* notices);

// Makes |notices| (not owned, never destroyed before the process ends) the
// default in place of the refusing one; nullptr puts the refusing one back.
// The test main only, before any test runs.
void SetDefaultUserNoticesForTesting(UserNotices* notices);

// Where the notices' log lines go: dropped notices at kInfo, with their header
// and text; failures of the desktop at kWarning. The platform layer sits below
// the logging library, so the program gives a sink that forwards to its log
// (the line is finished text: log it with "%s").
enum class UserNoticeLogLevel { kInfo, kWarning };
using UserNoticeLogSink = std::function<void(UserNoticeLogLevel level, const std::string& line)>;

namespace internal {
// For InstallLinuxUserNotices only.
void InstallUserNotices(UserNotices* notices);
}  // namespace internal

}  // namespace platform

#endif  // RAVELO_PLATFORM_NOTICES_USER_NOTICES_H_
