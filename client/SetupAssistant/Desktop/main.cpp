// Ravelo Setup Assistant: registers this computer with the Ravelo database,
// stores the Ravelo server for the daemon, enables the client and, when a
// setting changed, restarts the computer (RVAssistantController.h).
//
// Settings are written by the enabler tool, run as root through pkexec
// (platform/actions/privileged_launch.h). The restart is asked of the system only
// when the path root is the computer's own "/" (or RAVELO_ALLOW_SYSTEM_ACTIONS
// is "1"); a run under any other root only records and logs it.

#include <QApplication>
#include <string>

#include "client/SetupAssistant/Classes/RVDatabase.h"
#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "client/SetupAssistant/Desktop/RVAssistantController.h"
#include "platform/actions/linux_system_actions.h"
#include "platform/actions/privileged_launch.h"
#include "platform/base/system_log.h"
#include "platform/bus/bus_signal.h"

RAVELO_PROGRAM_ACTS_ON_HOST();

namespace {

void AnnounceTouchedSettings() {
  platform::BusSignalResult result =
      platform::PostSystemBusSignal(platform::kTouchedSettingsSignal);
  if (result.error != platform::BusSignalError::kNone) {
    platform::GetSystemLog().Write(platform::LogPriority::kWarning,
                                   "Could not announce the changed settings: " + result.message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(
      QString::fromUtf8(setupassistant::RVAssistantController::kApplicationName));
  QApplication::setApplicationVersion(QString::fromUtf8(RVPreferences::kAssistantVersion));
  QApplication::setDesktopFileName(QStringLiteral("RaveloSetupAssistant"));
  // Only the window's quit path ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  if (platform::RealSystemActionsPermitted()) {
    platform::InstallLinuxSystemActions();
  } else {
    platform::GetSystemLog().Write(
        platform::LogPriority::kNotice,
        "Not running on the computer's own root: a restart will be refused.");
  }

  std::unique_ptr<platform::PrivilegedLauncher> launcher = platform::CreatePrivilegedLauncher();
  // The store calls this on the worker thread, the first time the tool
  // cannot be run; the window answers on its own thread.
  setupassistant::RVAssistantController* shown = nullptr;
  RVPreferences preferences({launcher.get(), [&shown] {
                               QMetaObject::invokeMethod(
                                   shown, [&shown] { shown->CannotProceed(); },
                                   Qt::QueuedConnection);
                             }});
  RVDatabase database;
  setupassistant::RVAssistantController window({
      .database = &database,
      .preferences = &preferences,
      .actions = &platform::GetSystemActions(),
      .announce_touched = AnnounceTouchedSettings,
      .terminate = [] { QCoreApplication::quit(); },
  });
  shown = &window;
  window.show();
  window.Start();
  return QApplication::exec();
}
