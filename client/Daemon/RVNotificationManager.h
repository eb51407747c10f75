// RVNotificationManager: handles the server's pushed verb "sendmessage"
// ('SSnM'): the server's message is shown to the logged-in user when it is
// meant for that user (the logon id of the current session's reservation,
// letter case aside) and answered with status 0; any other push is answered
// with status 544 ("seMessageNotDisplayed") and text 60050 naming the logon
// id, and nothing is shown.
//
// The daemon makes one at start-up over the session and the process's verb
// table, and never destroys it; tests make their own. Neither pointer is
// owned; both outlive it. HandleVerb runs on a push connection's thread; it reads
// the session through the session's lock and never waits on the notice.

#ifndef RAVELO_CLIENT_DAEMON_RVNOTIFICATIONMANAGER_H_
#define RAVELO_CLIENT_DAEMON_RVNOTIFICATIONMANAGER_H_

#include <cstdint>
#include <memory>

#include "client/Comms/RVVerbHandler.h"

class RVDaemonSession;
class RVVerbManager;

class RVNotificationManager final : public RVVerbHandler {
 public:
  // The server's status for a message that was not shown.
  static constexpr int32_t kMessageNotDisplayedStatus = 544;
  // IDS_MESSAGE_WINDOW_TITLE: the notice's header.
  static constexpr uint32_t kMessageWindowTitleText = 60048;
  // IDS_RESERVATIONCANNOTBEFOUND: "%s" is the logon id of the push.
  static constexpr uint32_t kReservationCannotBeFoundText = 60050;

  // Registers for 'SSnM' with |verbs|.
  RVNotificationManager(RVDaemonSession* session, RVVerbManager* verbs);
  RVNotificationManager(const RVNotificationManager&) = delete;
  RVNotificationManager& operator=(const RVNotificationManager&) = delete;
  ~RVNotificationManager();

  std::unique_ptr<HXComEncodePacket> HandleVerb(uint32_t verb, HXComDecodePacket& request) override;

 private:
  RVDaemonSession* const mSession;
};

#endif  // RAVELO_CLIENT_DAEMON_RVNOTIFICATIONMANAGER_H_
