// The daemon's three ways of putting a notice on the console user's desktop,
// used by the session-information thread, the status-item port, the plug-in
// port and the server's messages: a notice that needs no answer, one that
// stays until answered or cancelled, and the cancellation.
//
// Thin calls onto platform::GetUserNotices() that log what they show. None
// of them waits for the user or the desktop. Any thread.

#ifndef RAVELO_CLIENT_DAEMON_RVUSERMESSAGES_H_
#define RAVELO_CLIENT_DAEMON_RVUSERMESSAGES_H_

#include <optional>

#include "library/mfc/CString.h"
#include "platform/notices/user_notices.h"

// The header of the daemon's own notices.
inline constexpr char kRaveloNoticeHeader[] = "Halvex Ravelo";

// A notice with |header|, |message| and the one button |button| that closes
// by itself after a minute when |timed|, otherwise stays until dismissed.
void DisplayMessageToUser(const CString& header,
                          const CString& message,
                          const CString& button,
                          bool timed);

// As DisplayMessageToUser, and returns the reference that cancels it, or
// nullopt when the notice could not be put up.
std::optional<platform::NoticeRef> DisplayPersistentMessageToUser(const CString& header,
                                                                  const CString& message,
                                                                  const CString& button,
                                                                  bool timed);

// Takes down the notice |ref| if it is still up.
void CancelUserMessage(platform::NoticeRef ref);

#endif  // RAVELO_CLIENT_DAEMON_RVUSERMESSAGES_H_
