/*
 * Builds the plug-in port's function table from a fixed list of rows and supplies the daemon-side
 * reads those rows make. Each row holds a name, the number of fields it reads, a captureless call
 * and a run mode. MakeTable wraps every row's call in a closure over one shared RVPluginFunctions,
 * and gives each row that is not kAtOnce a submit hook that queues the call as a session event.
 * Accessors reach their collaborators through Required, so a missing one raises HXException
 * instead of being dereferenced. The availability and welcome texts take one snapshot and test
 * their conditions in a fixed order.
 */
#include "client/Daemon/RVPluginFunctions.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "client/Configuration/CConfiguration.h"
#include "client/Daemon/RVInterfaceEventManager.h"
#include "client/Daemon/RVUserMessages.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/RVSessionSnapshot.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "platform/actions/system_actions.h"

namespace {

using Arguments = RVPluginFunction::Arguments;
using Reply = RVPluginFunction::Reply;
using Functions = RVPluginFunctions;

// How a row's call runs: at once on the port's thread, or as one of the
// session's events (withdrawn when its caller gave up before its turn, or
// kept: a cancel or a log-out is never lost).
enum class Runs { kAtOnce, kEvent, kKeptEvent };

// One row of the table: the name, the fields after it that the function
// reads, the call, and how it runs. Rows are data: captureless lambdas over
// the bound daemon.
struct Row {
  // The name as the port compares it; kRows lists the rows in that comparison order.
  const char* name;
  // The call indexes arguments only below this count: the three log-ons read 0 to 2, and the
  // one-field rows read only index 0.
  size_t fieldsRead;
  // A plain function pointer, so each lambda in kRows must capture nothing; MakeTable binds the
  // daemon afterwards.
  Reply (*call)(Functions& daemon, const Arguments& arguments);
  // Defaults to kAtOnce, so rows that only read leave it out.
  Runs runs = Runs::kAtOnce;
};

// An empty optional means the call makes no reply fields.
Reply None() {
  return std::nullopt;
}

Reply Text(const CString& text) {
  return std::vector<CString>{text};
}

// The flags' reply form: true is "1" and false is "0".
CString FlagText(bool flag) {
  return flag ? "1" : "0";
}

Reply Flag(bool flag) {
  return Text(FlagText(flag));
}

// Decimal text through std::to_string; for example, -5 gives "-5".
Reply Number(int32_t number) {
  return Text(CString(std::to_string(number).c_str()));
}

// The reply of a log-on: the session manager's result and its message.
Reply Result(bool result, const CString& message) {
  // Two fields in this order; for example, a refused log-on gives {"0", message}.
  return std::vector<CString>{FlagText(result), message};
}

// The three log-ons that take a logon id, a password and a domain.
template <bool (CSessionManager::*LogOn)(const char*, const char*, const char*, CString&)>
Reply LogOnWith(Functions& daemon, const Arguments& arguments) {
  // Calls the member pointer on the session manager with the first three arguments, which is why
  // those rows read 3 fields.
  CString message;
  const bool result =
      (daemon.SessionManager().*LogOn)(arguments[0], arguments[1], arguments[2], message);
  return Result(result, message);
}

// The 44 functions in the order their names are compared.
const Row kRows[] = {
    {"AuthenticateAdmin", 3, &LogOnWith<&CSessionManager::AuthenticateAdmin>, Runs::kEvent},
    {Functions::kAuthenticateComplete, 0,
     [](Functions& daemon, const Arguments&) {
       // The first reply field is the one the login screen's watch checks: "1" ends its watch, and
       // anything else leaves the log-on watched.
       CString message;
       const bool result = daemon.SessionManager().AuthenticateComplete(message);
       return Result(result, message);
     },
     Runs::kEvent},
    {"AuthenticateLibrarian", 3, &LogOnWith<&CSessionManager::AuthenticateLibrarian>, Runs::kEvent},
    {"AuthenticateUser", 3, &LogOnWith<&CSessionManager::AuthenticateUser>, Runs::kEvent},
    {Functions::kCancelUserAuthentication, 0,
     [](Functions& daemon, const Arguments&) {
       // A kept event, so the cancel runs even when its caller stopped waiting before its turn.
       daemon.SessionManager().CancelUserAuthentication();
       return None();
     },
     Runs::kKeptEvent},
    {Functions::kCommenceUserAuthentication, 0,
     [](Functions& daemon, const Arguments&) {
       // A commence that never ran must not be answered as done: raised, the
       // port closes the call without a reply.
       if (!daemon.SessionManager().CommenceUserAuthentication())
         throw HXException("The log-on's start was withdrawn.");
       return None();
     },
     Runs::kEvent},
    {"DisplayNotice", 1,
     [](Functions&, const Arguments& arguments) {
       DisplayMessageToUser(kRaveloNoticeHeader, arguments[0], Functions::kNoticeButton, true);
       return None();
     }},
    {"GetAvailableText", 0,
     [](Functions& daemon, const Arguments&) { return Text(daemon.GetAvailableText()); }},
    {"GetBlockGuestLogin", 0,
     [](Functions& daemon, const Arguments&) { return Text(daemon.Reservation().mGuestId); }},
    {"GetBlockGuestPassword", 0,
     [](Functions& daemon, const Arguments&) { return Text(daemon.Reservation().mGuestPassword); }},
    {"GetBlockPassword", 0,
     [](Functions& daemon, const Arguments&) { return Text(daemon.Reservation().mBlockPassword); }},
    {"GetBlockPasswordPrompt", 0,
     [](Functions& daemon, const Arguments&) {
       return Text(daemon.Prompts().GetBlockPasswordPrompt());
     }},
    {"GetDisplayName", 0,
     [](Functions& daemon, const Arguments&) {
       return Text(daemon.ClientConfiguration().GetDisplayName());
     }},
    {"GetImmediateAllowed", 0,
     [](Functions& daemon, const Arguments&) {
       return Flag(daemon.IsImmediateReservationPossible());
     }},
    {"GetNetworkLogin", 0,
     [](Functions& daemon, const Arguments&) { return Text(daemon.Snapshot()->networkLogonId); }},
    {"GetNetworkPassword", 0,
     [](Functions& daemon, const Arguments&) { return Text(daemon.Snapshot()->networkPassword); }},
    {"GetNoticeConfiguration", 0,
     [](Functions& daemon, const Arguments&) -> Reply {
       // Four fields in this order: caption, notice text, OK button text, cancel button text.
       const CStartupNoticeConfiguration& notice =
           daemon.Configuration().GetStartupNoticeConfiguration();
       return std::vector<CString>{notice.GetCaption(), notice.GetNoticeText(),
                                   notice.GetOkButtonText(), notice.GetCancelButtonText()};
     }},
    {"GetPasswordPrompt", 0,
     [](Functions& daemon, const Arguments&) { return Text(daemon.GetPasswordPrompt()); }},
    {"GetHalvexLogonId", 0,
     [](Functions& daemon, const Arguments&) { return Text(daemon.Reservation().mLogonId); }},
    {"GetRemainingSeconds", 0,
     [](Functions& daemon, const Arguments&) { return Number(daemon.RemainingSeconds()); }},
    {"GetReservationType", 0,
     [](Functions& daemon, const Arguments&) {
       // Reads the snapshot directly rather than through Reservation, which would copy the whole
       // reservation to get one field.
       return Number(daemon.Snapshot()->reservation.mType);
     }},
    {"GetTypeName", 0,
     [](Functions& daemon, const Arguments&) {
       return Text(daemon.ClientConfiguration().GetTypeName());
     }},
    {"GetWelcomePrompt", 0,
     [](Functions& daemon, const Arguments&) { return Text(daemon.GetWelcomePrompt()); }},
    {"GetUserLoginPrompt", 0,
     [](Functions& daemon, const Arguments&) { return Text(daemon.GetUserLoginPrompt()); }},
    {"IsConfigurationValid", 0,
     [](Functions& daemon, const Arguments&) { return Flag(daemon.Configuration().IsLoaded()); }},
    {"IsEnabled", 0,
     [](Functions& daemon, const Arguments&) {
       // IsEnabled answers whether the client configuration is active.
       return Flag(daemon.ClientConfiguration().IsActive());
     }},
    {"IsExpressUser", 0,
     [](Functions& daemon, const Arguments&) { return Flag(daemon.Reservation().mExpress); }},
    {"IsInAccessPeriod", 0,
     [](Functions& daemon, const Arguments&) { return Flag(daemon.IsAccessPeriodOpen()); }},
    {"IsLibrarianLogonEnabled", 0,
     [](Functions& daemon, const Arguments&) {
       return Flag(daemon.ClientConfiguration().IsLibrarianLogonAllowed());
     }},
    {"IsLogonIdDisplayedInReservedPrompt", 0,
     [](Functions& daemon, const Arguments&) {
       return Flag(daemon.Prompts().IsPatronShownWhenReserved());
     }},
    {"IsRecovered", 0,
     [](Functions& daemon, const Arguments&) { return Flag(daemon.Reservation().mRecovered); }},
    {"IsReserved", 0,
     [](Functions& daemon, const Arguments&) { return Flag(daemon.Snapshot()->reserved); }},
    {"IsSemiReserved", 0,
     [](Functions& daemon, const Arguments&) { return Flag(daemon.Snapshot()->semiReserved); }},
    {"IsShutDownButtonAllowed", 0,
     [](Functions& daemon, const Arguments&) {
       return Flag(daemon.ClientConfiguration().IsShutdownButtonEnabled());
     }},
    {"KillSystemStarter", 0,
     [](Functions&, const Arguments&) {
       // The start-up progress window it closes exists only on the other
       // platform.
       ReportDebug(1,
                   "RVDaemonMessagePoint - No system starter here: "
                   "\"/usr/libexec/ConsoleMessage -u\" skipped.");
       return None();
     }},
    {"LogMessage", 1,
     [](Functions&, const Arguments& arguments) {
       // The plug-in's text is data, never a format.
       ReportInfo("%s", EscapeForLog(arguments[0].ToUtf8().c_str()).c_str());
       return None();
     }},
    {"RegisterExpressUser", 1,
     [](Functions& daemon, const Arguments& arguments) {
       CString message;
       // One field, the logon id to register, then the usual result pair.
       const bool result = daemon.SessionManager().RegisterExpressUser(arguments[0], message);
       return Result(result, message);
     },
     Runs::kEvent},
    {Functions::kPluginStartup, 0,
     [](Functions& daemon, const Arguments&) {
       // A kept event: the restarted login screen's startup runs even if its caller gave up, which
       // also makes the watch forget its owner.
       daemon.SessionManager().PluginStartup();
       return None();
     },
     Runs::kKeptEvent},
    {"Reboot", 0,
     [](Functions&, const Arguments&) {
       ReportInfo("RVDaemonMessagePoint - The plug-in asked for a restart.");
       // A failed restart is only logged; in both cases the call makes no reply fields.
       if (!platform::GetSystemActions().Restart())
         ReportError("RVDaemonMessagePoint - The computer could not be restarted.");
       return None();
     }},
    {"ShutDown", 0,
     [](Functions&, const Arguments&) {
       ReportInfo("RVDaemonMessagePoint - The plug-in asked for a shut-down.");
       if (!platform::GetSystemActions().Halt())
         ReportError("RVDaemonMessagePoint - The computer could not be shut down.");
       return None();
     }},
    {"StartSession", 0,
     [](Functions& daemon, const Arguments&) {
       daemon.SessionManager().StartSession();
       return None();
     },
     Runs::kKeptEvent},
    {"ShouldCancelSession", 0,
     [](Functions& daemon, const Arguments&) {
       // Reading clears the flag, so only the first poll after a broadcast answers "1".
       return Flag(daemon.InterfaceEvents().ShouldCancelSession());
     }},
    {"ShouldRefreshInterface", 0,
     [](Functions& daemon, const Arguments&) {
       return Flag(daemon.InterfaceEvents().ShouldRefreshInterface());
     }},
    {"ShouldUseBlockGuestAccount", 0,
     [](Functions& daemon, const Arguments&) {
       return Flag(daemon.Reservation().mUseGuestAccount);
     }},
};
// Ties the row count to the number the header states; adding or removing a row without updating 44
// fails the build.
static_assert(std::size(kRows) == 44, "the plug-in calls 44 functions");

// Turns a null collaborator into an HXException carrying |what|, which the port logs, instead of a
// null dereference.
template <typename T>
T& Required(T* object, const char* what) {
  if (object == nullptr)
    throw HXException(what);
  return *object;
}

}  // namespace

RVPluginFunctions::RVPluginFunctions(RVPluginCollaborators collaborators)
    : mCollaborators(std::move(collaborators)) {}

// Every closure holds the shared_ptr, so the RVPluginFunctions lives as long as any handler in the
// table; each closure copies its row's call pointer.
RVPluginFunctionTable RVPluginFunctions::MakeTable(std::shared_ptr<RVPluginFunctions> functions) {
  RVPluginFunctionTable table;
  table.reserve(std::size(kRows));
  for (const Row& row : kRows) {
    RVPluginFunction function{
        row.name, row.fieldsRead,
        [functions, call = row.call](const Arguments& a) { return call(*functions, a); }};
    // kEvent becomes kWithdraw and kKeptEvent becomes kKeep. The queue is looked up through
    // SessionManager only when a call is submitted, so a missing session manager raises then, not
    // while the table is built.
    if (row.runs != Runs::kAtOnce) {
      const RVSessionEvents::OnLateStart late = row.runs == Runs::kEvent
                                                    ? RVSessionEvents::OnLateStart::kWithdraw
                                                    : RVSessionEvents::OnLateStart::kKeep;
      function.submit = SubmitAsSessionEvent(
          [functions] { return &functions->SessionManager().GetEvents(); }, late);
    }
    table.push_back(std::move(function));
  }
  return table;
}

// Returns the hook the port calls with the function's name, its deadline, the bound call, a
// completion and a withdrawal test.
RVPluginFunction::Submit SubmitAsSessionEvent(std::function<RVSessionEvents*()> events,
                                              RVSessionEvents::OnLateStart late) {
  return [events = std::move(events), late](
             const char* name, int64_t deadline, std::function<void()> call,
             std::function<void(bool)> done, std::function<bool()> withdrawn) {
    // An empty |events| function and a null queue both raise before anything is queued.
    RVSessionEvents* queue = events ? events() : nullptr;
    if (queue == nullptr)
      throw HXException("The session's events are not running.");
    queue->Submit(
        name, deadline, late, std::move(call),
        [done = std::move(done)](RVSessionEvents::Outcome outcome) {
          // Only Outcome::kRan reports true to |done|; any other outcome reports false.
          done(outcome == RVSessionEvents::Outcome::kRan);
        },
        std::move(withdrawn));
  };
}

// Makes the one shared object that all of the table's closures hold.
RVPluginFunctionTable MakePluginFunctions(RVPluginCollaborators collaborators) {
  return RVPluginFunctions::MakeTable(
      std::make_shared<RVPluginFunctions>(std::move(collaborators)));
}

CSessionManager& RVPluginFunctions::SessionManager() {
  return Required(mCollaborators.sessionManager, "The session manager is not running.");
}

// Goes through SessionManager, so it raises when no session manager is set.
std::shared_ptr<const RVSessionSnapshot> RVPluginFunctions::Snapshot() {
  return SessionManager().Snapshot();
}

CConfiguration& RVPluginFunctions::Configuration() {
  return Required(mCollaborators.configuration, "The configuration is not loaded yet.");
}

// This accessor and the next two raise whenever Configuration does, because they reach their
// records through it.
CClientConfiguration& RVPluginFunctions::ClientConfiguration() {
  return Configuration().GetClientConfiguration();
}

CClientPrompts& RVPluginFunctions::Prompts() {
  return Configuration().GetClientPrompts();
}

CClientAccessPeriods& RVPluginFunctions::AccessPeriods() {
  return Configuration().GetClientAccessPeriods();
}

RVInterfaceEventManager& RVPluginFunctions::InterfaceEvents() {
  return Required(mCollaborators.interfaceEvents, "The interface events are not running.");
}

// An empty hook counts as never failed, so the result is false.
bool RVPluginFunctions::HasSendFailed() {
  return mCollaborators.hasSendFailed && mCollaborators.hasSendFailed();
}

// An empty hook counts as available, hence the negated emptiness test.
bool RVPluginFunctions::IsNetworkAvailable() {
  return !mCollaborators.isNetworkAvailable || mCollaborators.isNetworkAvailable();
}

CReservation RVPluginFunctions::Reservation() {
  return Snapshot()->reservation;
}

bool RVPluginFunctions::IsAccessPeriodOpen() {
  return AccessPeriods().IsOpen(false);
}

// SaturateToInt32 keeps a remaining span beyond the int32 range from overflowing the reply's
// number.
int32_t RVPluginFunctions::RemainingSeconds() {
  return SaturateToInt32(Snapshot()->RemainingSeconds());
}

// Each public test or text takes one snapshot and passes it to the private overload, so every
// condition in one answer comes from the same published state.
bool RVPluginFunctions::IsImmediateReservationPossible() {
  return IsImmediateReservationPossible(*Snapshot());
}

CString RVPluginFunctions::GetAvailableText() {
  return GetAvailableText(*Snapshot());
}

CString RVPluginFunctions::GetWelcomePrompt() {
  return GetWelcomePrompt(*Snapshot());
}

// The tests run in order: the configuration is active and the period is open; a reserved session
// must hold an immediate reservation; walk-ups are allowed; then the last report went out or
// stand-alone is allowed. A session reserved with a non-immediate reservation stops at the second
// test.
bool RVPluginFunctions::IsImmediateReservationPossible(const RVSessionSnapshot& session) {
  if (!ClientConfiguration().IsActive() || !IsAccessPeriodOpen())
    return false;
  if (session.reserved && !session.reservation.IsImmediateReservation())
    return false;
  if (!ClientConfiguration().IsImmediateReservationAllowed())
    return false;
  // When the last report failed, stand-alone decides: not allowed gives false, allowed gives true.
  return !HasSendFailed() || ClientConfiguration().IsStandaloneAllowed();
}

// The order matters. A block reservation shows reserved even while the access period is closed,
// but any other reserved kind shows reserved only inside an open period.
CString RVPluginFunctions::GetAvailableText(const RVSessionSnapshot& session) {
  if (!ClientConfiguration().IsActive())
    return LoadString(kStatusUnavailableText);
  const bool reserved = session.reserved;
  if (reserved && session.reservation.IsBlockReservation())
    return LoadString(kStatusReservedText);
  if (!IsAccessPeriodOpen())
    return LoadString(kStatusUnavailableText);
  // A reserved immediate reservation falls through to the walk-up test, which can still answer
  // available.
  if (reserved && !session.reservation.IsImmediateReservation())
    return LoadString(kStatusReservedText);
  return LoadString(IsImmediateReservationPossible(session) ? kStatusAvailableText
                                                            : kStatusUnavailableText);
}

CString RVPluginFunctions::GetWelcomePrompt(const RVSessionSnapshot& session) {
  CClientConfiguration& configuration = ClientConfiguration();
  // Tested before anything else: with the network down and stand-alone not allowed, even an
  // inactive configuration shows the out-of-order text.
  if (!IsNetworkAvailable() && !configuration.IsStandaloneAllowed())
    return LoadString(kOutOfOrderText);
  if (!configuration.IsActive()) {
    // An inactive but loaded configuration shows its disabled prompt; an unloaded one shows the
    // fixed not-loaded text.
    return Configuration().IsLoaded() ? Prompts().GetPromptWhenDisabled()
                                      : LoadString(kConfigurationNotLoadedText);
  }
  const bool reserved = session.reserved;
  const CReservation& reservation = session.reservation;
  // As in GetAvailableText, block reservations are tested before the access period.
  if (reserved && reservation.IsBlockReservation())
    return Prompts().GetPromptWhenBlockReserved(reservation);
  if (!IsAccessPeriodOpen())
    return Prompts().GetPromptWhenClosed();
  if (reserved) {
    // A reserved session with an empty logon id gets the fixed reserved text instead of the prompt
    // built from the reservation.
    return reservation.mLogonId.IsEmpty() ? LoadString(kReservedText)
                                          : Prompts().GetPromptWhenReserved(reservation);
  }
  if (IsImmediateReservationPossible(session))
    return Prompts().GetPromptWhenFree(SaturateToInt32(session.RemainingSeconds()));
  // When the last report failed and stand-alone is not allowed, the disabled prompt replaces the
  // unavailable one, whatever else blocked walk-ups.
  if (HasSendFailed() && !configuration.IsStandaloneAllowed())
    return Prompts().GetPromptWhenDisabled();
  return Prompts().GetPromptWhenUnavailable();
}

// Non-express reservations, including the empty one held when no reservation exists, use the
// configured prompt. Express ones get no label for an immediate reservation and the fixed default
// text otherwise.
CString RVPluginFunctions::GetPasswordPrompt() {
  const CReservation reservation = Reservation();
  if (!reservation.mExpress)
    return Prompts().GetPasswordPrompt();
  return reservation.IsImmediateReservation() ? CString() : LoadString(kDefaultPasswordPromptText);
}

// Same split as GetPasswordPrompt, except that an express immediate reservation shows the
// configured description of express patrons.
CString RVPluginFunctions::GetUserLoginPrompt() {
  const CReservation reservation = Reservation();
  if (!reservation.mExpress)
    return Prompts().GetLogonIdPrompt();
  return reservation.IsImmediateReservation() ? Prompts().GetExpressPatronDescription()
                                              : LoadString(kDefaultLogonIdPromptText);
}
