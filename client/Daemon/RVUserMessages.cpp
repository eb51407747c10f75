/*
 * Turns the daemon's notice requests into platform::UserNotice values and hands them to the
 * platform's notice service, logging each one at debug level first. MakeNotice converts the
 * header, message and button from CString to UTF-8 and passes the timed flag through unchanged.
 * The display, persistent-display and cancel functions differ only in which GetUserNotices() call
 * they reach.
 */
#include "client/Daemon/RVUserMessages.h"

#include "library/hx/Log.h"

namespace {

// Shared by both display functions, so their log lines sit at the same level.
constexpr uint32_t kNoticeLogLevel = 5;

platform::UserNotice MakeNotice(const CString& header,
                                const CString& message,
                                const CString& button,
                                bool timed) {
  return platform::UserNotice{header.ToUtf8(), message.ToUtf8(), button.ToUtf8(), timed};
}

}  // namespace

void DisplayMessageToUser(const CString& header,
                          const CString& message,
                          const CString& button,
                          bool timed) {
  // Each text is escaped before it is placed inside the quoted fields of the log line.
  ReportDebug(kNoticeLogLevel,
              "Displaying message to user. Header: \"%s\" Message: \"%s\" Button: \"%s\"",
              EscapeForLog(header.c_str()).c_str(), EscapeForLog(message.c_str()).c_str(),
              EscapeForLog(button.c_str()).c_str());
  platform::GetUserNotices().Display(MakeNotice(header, message, button, timed));
}

std::optional<platform::NoticeRef> DisplayPersistentMessageToUser(const CString& header,
                                                                  const CString& message,
                                                                  const CString& button,
                                                                  bool timed) {
  ReportDebug(kNoticeLogLevel,
              "Displaying persistent message to user. Header: \"%s\" Message: \"%s\" Button: "
              "\"%s\"",
              EscapeForLog(header.c_str()).c_str(), EscapeForLog(message.c_str()).c_str(),
              EscapeForLog(button.c_str()).c_str());
  // Whatever DisplayPersistent returns, nullopt included, goes straight back; the caller keeps it
  // to cancel the notice later.
  return platform::GetUserNotices().DisplayPersistent(MakeNotice(header, message, button, timed));
}

void CancelUserMessage(platform::NoticeRef ref) {
  platform::GetUserNotices().Cancel(ref);
}
