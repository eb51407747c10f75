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
// The functions that only read the session (IsReserved, the time left, the
// reservation's fields, the network account, the login window's texts)
// answer from the snapshot the session manager published at the end of its
// last event (RVSessionSnapshot.h), each from one snapshot: they take no
// engine lock and never wait behind an event, even one that waits on the
// server. They see the session as the last event left it. The configuration
// records they read guard themselves with locks of their own that no server
// exchange holds (a refresh fetches first, then swaps its copy in under the
// lock). The log-ons, cancels and starts are the manager's events.
//
// Ownership: MakePluginFunctions gives a table whose handlers share one
// RVPluginFunctions; nothing in the collaborators is owned. Threads: the
// functions that read run on the port's thread (the main thread) from the
// snapshot; those that change the session (the log-ons, their cancel and
// completion, "RegisterExpressUser", "PluginStartup", "StartSession") are
// marked in the table to run as the session's events, on the session
// manager's loop, with the caller's deadline (RVDaemonMessagePoint hands
// them over).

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
struct RVSessionSnapshot;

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
  // The session's last published snapshot (never null).
  std::shared_ptr<const RVSessionSnapshot> Snapshot();
  CConfiguration& Configuration();
  CClientConfiguration& ClientConfiguration();
  CClientPrompts& Prompts();
  CClientAccessPeriods& AccessPeriods();
  RVInterfaceEventManager& InterfaceEvents();
  bool HasSendFailed();
  bool IsNetworkAvailable();

  // A copy of the session's reservation, as last published.
  CReservation Reservation();
  // Whether the access period is open now, its end minute not included.
  bool IsAccessPeriodOpen();
  // The session's remaining span in whole seconds, cut toward zero, counted
  // down from the last snapshot to now.
  int32_t RemainingSeconds();

 private:
  // The texts and the walk-up test over one snapshot.
  bool IsImmediateReservationPossible(const RVSessionSnapshot& session);
  CString GetAvailableText(const RVSessionSnapshot& session);
  CString GetWelcomePrompt(const RVSessionSnapshot& session);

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
