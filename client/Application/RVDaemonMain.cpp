#include "client/Application/RVDaemonMain.h"

#include <malloc.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/Comms/CRVServerPingThread.h"
#include "client/Daemon/RVDaemonMessagePoint.h"
#include "client/Daemon/RVLoginScreenWatch.h"
#include "client/Daemon/RVPluginFunctions.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Shared/RVLogonCallLimit.h"
#include "library/hx/Log.h"
#include "library/hx/OpenSslStart.h"
#include "library/hx/RsaCrypt.h"
#include "platform/base/journal_stream.h"
#include "platform/base/system_log.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port.h"
#include "platform/ports/process_exit_watch.h"

namespace {

constexpr char kPortFailedText[] = "RVDaemonMain::main - Failed to open a message port. Exiting.";

// A preferences file that exists but cannot be used would read as "Client
// Enabled" absent, and a clean exit would leave the computer unmanaged
// without a word: it is an error, on the standard error output and in the
// system log (no log of our own exists yet), and the service manager sees
// a failure. A missing file is a computer not set up yet: false, silently.
bool PreferencesBroken() {
  std::string reason;
  if (platform::Preferences::CheckDomain(RVDaemonMain::kDomain, &reason) !=
      platform::Preferences::DomainState::kBroken) {
    return false;
  }
  // The system log escapes the line, the outside reason with it.
  platform::GetSystemLog().Write(
      platform::LogPriority::kError,
      "RVDaemonMain::main - The preferences are unusable: " + reason + ". Exiting.");
  return true;
}

// "Client Enabled" read as the platform reads an integer out of a text:
// its leading decimal number, 0 when it has none. When it is off, says so
// once where the service manager keeps the output (no log of our own exists
// yet), with what the administrator sets: a daemon that exits 0 at once is
// not restarted, and without the line nothing tells why it is not running.
bool IsClientEnabled() {
  const std::optional<std::string> value =
      platform::Preferences::GetString(RVDaemonMain::kDomain, RVDaemonMain::kClientEnabledKey);
  if (value.has_value() && std::strtoll(value->c_str(), nullptr, 10) != 0) {
    return true;
  }
  const std::string path = platform::Preferences::PathForDomain(RVDaemonMain::kDomain);
  std::string why;
  if (value.has_value()) {
    // Enough of the value to recognise it; the line stays one line.
    constexpr size_t kShownValue = 40;
    why = std::string("\"") + RVDaemonMain::kClientEnabledKey + "\" is \"" +
          value->substr(0, kShownValue) + (value->size() > kShownValue ? "...\"" : "\"") + " in " +
          path;
  } else if (std::error_code error; !std::filesystem::exists(path, error)) {
    why = "there are no preferences yet (" + path + ": the computer is not set up)";
  } else {
    why = std::string("\"") + RVDaemonMain::kClientEnabledKey + "\" is not set in " + path;
  }
  platform::WriteStandardErrorLine(
      platform::LogPriority::kNotice,
      "RaveloDaemon is not enabled: " + why + ". Set \"" + RVDaemonMain::kClientEnabledKey +
          "\" to 1 (RaveloEnabler \"" + RVDaemonMain::kClientEnabledKey +
          "\" 1, or the setup assistant) and start the daemon again. Exiting.");
  return false;
}

// The local ports' lines (refused peers, failed handlers) go to the daemon's
// log, at their own level, rather than to the standard error output.
void InstallPortLogSink() {
  platform::SetLocalPortLogSink([](platform::LocalPortLogLevel level, const std::string& line) {
    if (level == platform::LocalPortLogLevel::kError) {
      ReportError("%s", line.c_str());
    } else {
      ReportWarning("%s", line.c_str());
    }
  });
}

// The plug-in's functions over what the start-up made.
RVPluginFunctionTable PluginFunctionsOf(CContext& context) {
  RVPluginCollaborators collaborators;
  collaborators.sessionManager = context.GetSessionManager();
  collaborators.configuration = context.GetConfiguration();
  collaborators.interfaceEvents = context.GetInterfaceEventManager();
  CRVServerPingThread* stateReport = context.GetStateReport();
  collaborators.hasSendFailed = [stateReport] {
    return stateReport != nullptr && stateReport->HasSendFailed();
  };
  CRVServerInfo* serverInfo = &context.GetServerInfo();
  collaborators.isNetworkAvailable = [serverInfo] { return serverInfo->IsNetworkAvailable(); };
  return MakePluginFunctions(std::move(collaborators));
}

// The plug-in's functions while the start-up runs: the reads answer from
// what the start-up has made so far (the configuration not yet loaded, the
// session as loaded); the port holds every event function until the
// start-up's end, so none reaches a manager not yet started.
RVPluginFunctionTable PluginFunctionsBeforeStartUp(CContext& context) {
  RVPluginCollaborators collaborators;
  collaborators.sessionManager = context.GetSessionManager();
  collaborators.configuration = context.GetConfiguration();
  collaborators.interfaceEvents = context.GetInterfaceEventManager();
  CRVServerInfo* serverInfo = &context.GetServerInfo();
  collaborators.isNetworkAvailable = [serverInfo] { return serverInfo->IsNetworkAvailable(); };
  return MakePluginFunctions(std::move(collaborators));
}

// Whether the session waits on a log-on begun by the login screen. Read from
// the last snapshot: the port's thread asks it when a login screen's process
// ends, and must not wait behind an event that holds the session across a
// server exchange (the log-on's own password check, most likely).
bool IsLoggingOn(CContext* context) {
  CSessionManager* manager = context != nullptr ? context->GetSessionManager() : nullptr;
  return manager != nullptr &&
         manager->Snapshot()->stateName == CUserAuthenticationSessionState::kName;
}

}  // namespace

int RVDaemonMain::main(const Options& options) {
  // glibc gives each thread that allocates an arena of its own, a heap of
  // pages each of the daemon's dozen mostly idle threads keeps touched. The
  // threads' allocation caches take the common small blocks without the
  // lock, so one arena serves them all. Before any thread is started.
  mallopt(M_ARENA_MAX, 1);
  if (PreferencesBroken()) {
    return kExitPreferencesBroken;
  }
  if (!IsClientEnabled()) {
    return kExitDisabled;
  }
  // Before any thread uses OpenSSL: its error texts would stay resident for
  // the daemon's life (OpenSslStart.h); a failure logs its code instead.
  StartOpenSslWithoutErrorTexts();
  InstallPortLogSink();
  platform::RunLoop* const loop =
      options.run_loop != nullptr ? options.run_loop : platform::RunLoop::Current();

  // Made by the first message, before the port handles it; lives until the
  // loop ends (never, in the daemon). Declared before the port, so that the
  // port closes before the context goes.
  std::unique_ptr<CContext> context;
  // A log-on whose login screen went away is cancelled through the port's
  // own entry, as the login screen would have.
  platform::LinuxProcessExitWatcher exitWatcher;
  RVDaemonMessagePoint* portForCancel = nullptr;
  RVLoginScreenWatch loginScreens(
      &exitWatcher,
      {.isLoggingOn = [&context] { return IsLoggingOn(context.get()); },
       .cancel =
           [&portForCancel] {
             if (portForCancel != nullptr)
               portForCancel->RunOwnRequest(RVPluginFunctions::kCancelUserAuthentication);
           }});
  RVDaemonMessagePoint::Options portOptions;
  // The start-up's server exchanges run on the context's refresh worker:
  // the port goes on answering while the server is slow or silent.
  portOptions.startUpInBackground = [&context, &options](std::function<void()> started) {
    context = std::make_unique<CContext>(options.context);
    context->InitialiseInBackground(std::move(started));
  };
  portOptions.functionsBeforeStartUp = [&context] {
    return context != nullptr ? PluginFunctionsBeforeStartUp(*context) : RVPluginFunctionTable();
  };
  portOptions.functions = [&context] {
    return context != nullptr ? PluginFunctionsOf(*context) : RVPluginFunctionTable();
  };
  // The login module's limit on each call, from the same "Server Timeout".
  portOptions.callLimitMillis = [&context] {
    return LogonCallLimitMillis(context != nullptr ? context->GetServerInfo().GetTimeout() : 0);
  };
  portOptions.served = [&loginScreens](std::string_view function, pid_t peer,
                                       const std::vector<std::string>* reply) {
    loginScreens.Served(function, peer, reply);
  };
  RVDaemonMessagePoint port(std::move(portOptions));
  portForCancel = &port;
  std::string reason;
  if (port.Open(&reason)) {
    // No log exists yet: the reason goes to the standard error output, which
    // the service manager keeps.
    ReportError("%s", kPortFailedText);
    platform::WriteStandardErrorLine(platform::LogPriority::kError,
                                     std::string(kPortFailedText) + " (" + reason + ")");
    return kExitPortFailed;
  }
  // What the administrator sees first in the journal: the daemon runs and
  // waits; the rest of its start comes with the login screen's first
  // request (and the file log, when one is wanted, from then on).
  platform::WriteStandardErrorLine(platform::LogPriority::kInfo,
                                   "RaveloDaemon started (process " + std::to_string(getpid()) +
                                       "): waiting for the login screen's first request.");
  // The push listener, which start-up opens, hands the key pair's public
  // half to every peer and listens only once the pair exists. Made now,
  // before start-up, while early requests wait on the open port, so that a
  // push right after start-up finds the listener listening.
  RsaCrypt::GetProcessKey();
  loop->Run();
  return 0;
}
