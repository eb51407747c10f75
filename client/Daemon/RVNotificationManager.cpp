#include "client/Daemon/RVNotificationManager.h"

#include "client/Comms/RVVerbManager.h"
#include "client/Daemon/RVDaemonSession.h"
#include "client/ReservationRecord/CReservation.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComServerErrorPacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "platform/notices/user_notices.h"

namespace {

// A null String field reads as the empty text: DecodeString leaves its
// output alone for one, and the output starts empty.
CString ReadText(HXComDecodePacket& request) {
  CString text;
  request.DecodeString(&text);
  return text;
}

}  // namespace

RVNotificationManager::RVNotificationManager(RVDaemonSession* session, RVVerbManager* verbs)
    : mSession(session) {
  verbs->RegisterHandler(kVerbSendMessage, this);
}

RVNotificationManager::~RVNotificationManager() = default;

std::unique_ptr<HXComEncodePacket> RVNotificationManager::HandleVerb(uint32_t /*verb*/,
                                                                     HXComDecodePacket& request) {
  CString message;
  CString logonId;
  try {
    message = ReadText(request);
    logonId = ReadText(request);
  } catch (const HXException& error) {
    ReportError("Failed to decode verb packet: %s", EscapeForLog(error.GetMessageText()).c_str());
    return std::make_unique<HXComServerErrorPacket>(request, error.GetMessage());
  }

  auto reply = std::make_unique<HXComServerSuccessPacket>(request);
  const CReservation reservation = mSession->GetReservation();
  if (reservation.mLogonId.CompareNoCase(logonId.c_str()) != 0) {
    reply->EncodeInteger32(kMessageNotDisplayedStatus);
    // The logon id is an argument of the text, never its format.
    reply->EncodeString(FormatResource(kReservationCannotBeFoundText, logonId).c_str());
    return reply;
  }
  // The server's text is the notice's message as it stands, never a format.
  platform::GetUserNotices().Display(platform::UserNotice{
      .header = LoadString(kMessageWindowTitleText).ToUtf8(),
      .message = message.ToUtf8(),
      .button = "OK",
      .timed = false,
  });
  reply->EncodeInteger32(0);
  return reply;
}
