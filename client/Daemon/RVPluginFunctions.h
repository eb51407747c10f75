// RVPluginFunctions: the 44 functions the authorization plug-in calls through
// the daemon's message port (RVDaemonMessagePoint), bound to the running
// daemon: the session manager and its session, the configuration records,
// the interface events, the state report's failure flag, the server's
// reachability, the user notices, the log and the system actions.
//
// Each function is a thin call, and most reply with a few text fields: a flag
// "1" or "0", a decimal number, or a text. The reservation they read is a
// copy of the session's (empty texts and false flags while the computer holds
// none). The texts the login window shows for availability, welcome,
// password and logon id follow the rules below (see the .cpp file for the
// order the conditions are tested in).
//
// Ownership: MakePluginFunctions gives a table whose handlers share one
// RVPluginFunctions; nothing in the collaborators is owned. Threads: the
// functions that read run on the port's thread (the main thread) and reach
// the engine through its own locks; those that change the session (the
// log-ons, their cancel and completion, "RegisterExpressUser",
// "PluginStartup", "StartSession") are marked in the table to run as the
// session's events, on the session manager's loop, with the caller's
// deadline (RVDaemonMessagePoint hands them over).

#ifndef RAVELO_CLIENT_DAEMON_RVPLUGINFUNCTIONS_H_
#define RAVELO_CLIENT_DAEMON_RVPLUGINFUNCTIONS_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "client/Daemon/RVDaemonMessagePoint.h"
#include "client/Sessions/RVSessionEvents.h"
#include "library/mfc/CString.h"

class CClientAccessPeriods;
class CClientConfiguration;
class CClientPrompts;
class CConfiguration;
class CReservation;
class CSession;
class CSessionManager;
class RVInterfaceEventManager;

// What the functions work with. None is owned; each outlives the table. A
// function that needs a missing one raises HXException, which the port logs.
struct RVPluginCollaborators {
  CSessionManager* sessionManager = nullptr;
  CConfiguration* configuration = nullptr;
  RVInterfaceEventManager* interfaceEvents = nullptr;
  // True when the last state report could not be sent
  // (CRVServerPingThread::HasSendFailed). Empty: never failed.
  std::function<bool()> hasSendFailed;
  // The server settings' network-available flag, which the reachability
  // watcher keeps (CRVServerInfo::IsNetworkAvailable). Empty: available.
  std::function<bool()> isNetworkAvailable;
};

class RVPluginFunctions {
 public:
  // Texts by id (ids of the daemon's strings table).
  static constexpr uint32_t kReservedText = 60006;                // IDS_RESERVED
  static constexpr uint32_t kStatusAvailableText = 60026;         // IDS_STATUSAVAILABLE
  static constexpr uint32_t kStatusReservedText = 60027;          // IDS_STATUSRESERVED
  static constexpr uint32_t kStatusUnavailableText = 60036;       // IDS_STATUSUNAVAILABLE
  static constexpr uint32_t kConfigurationNotLoadedText = 60046;  // IDS_CONFIGURATIONNOTLOADED
  static constexpr uint32_t kOutOfOrderText = 60076;              // IDS_OUTOFORDER
  static constexpr uint32_t kDefaultLogonIdPromptText = 60100;    // IDS_DEFAULT_LOGONID_PROMPT
  static constexpr uint32_t kDefaultPasswordPromptText = 60101;   // IDS_DEFAULT_PASSWORD_PROMPT

  // The names of the functions that begin and end a log-on, which the
  // login screen's watch (RVLoginScreenWatch.h) follows too.
  static constexpr char kAuthenticateComplete[] = "AuthenticateComplete";
  static constexpr char kCancelUserAuthentication[] = "CancelUserAuthentication";
  static constexpr char kCommenceUserAuthentication[] = "CommenceUserAuthentication";
  static constexpr char kPluginStartup[] = "PluginStartup";

  // "DisplayNotice": the button of its notice, which closes by itself after
  // a minute.
  static constexpr char kNoticeButton[] = "OK";

  explicit RVPluginFunctions(RVPluginCollaborators collaborators);

  // The 44 functions in the order the port compares their names.
  static RVPluginFunctionTable MakeTable(std::shared_ptr<RVPluginFunctions> functions);

  // True only when the configuration is active, the access period is open,
  // a reserved session's reservation is a walk-up one, the configuration
  // allows walk-ups, and the last state report went out (or the computer may
  // work stand-alone).
  bool IsImmediateReservationPossible();
  // "GetAvailableText": available, reserved or unavailable.
  CString GetAvailableText();
  // "GetWelcomePrompt": what the login window says above the fields.
  CString GetWelcomePrompt();
  // "GetPasswordPrompt" and "GetUserLoginPrompt": the two fields' labels.
  CString GetPasswordPrompt();
  CString GetUserLoginPrompt();

  // The collaborators, or HXException when one is missing.
  CSessionManager& SessionManager();
  CSession& Session();
  CConfiguration& Configuration();
  CClientConfiguration& ClientConfiguration();
  CClientPrompts& Prompts();
  CClientAccessPeriods& AccessPeriods();
  RVInterfaceEventManager& InterfaceEvents();
  bool HasSendFailed();
  bool IsNetworkAvailable();

  // A copy of the session's reservation.
  CReservation Reservation();
  // Whether the access period is open now, its end minute not included.
  bool IsAccessPeriodOpen();
  // The session's remaining span in whole seconds, cut toward zero.
  int32_t RemainingSeconds();

 private:
  const RVPluginCollaborators mCollaborators;
};

// A row's hand-over to the session's events: |call| is submitted to the
// queue |events| gives (RVSessionEvents::Submit) as withdrawable or kept as
// |late| says. A missing queue raises HXException.
RVPluginFunction::Submit SubmitAsSessionEvent(std::function<RVSessionEvents*()> events,
                                              RVSessionEvents::OnLateStart late);

// The daemon's table over |collaborators|.
RVPluginFunctionTable MakePluginFunctions(RVPluginCollaborators collaborators);

#endif  // RAVELO_CLIENT_DAEMON_RVPLUGINFUNCTIONS_H_
