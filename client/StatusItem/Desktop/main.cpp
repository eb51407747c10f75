// RaveloStatusItem: shows the logged-in user the time left in the session
// (RVStatusItem.h). Started in every desktop session by its autostart entry;
// quits at once, with status 1, while the client is disabled.

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "client/StatusItem/ClientEnabled.h"
#include "client/StatusItem/Desktop/DesktopStatusItemView.h"
#include "client/StatusItem/DesktopPlatform.h"
#include "client/StatusItem/RVStatusItem.h"
#include "client/StatusItem/StatusPollClient.h"

namespace {

constexpr char kProgramName[] = "RaveloStatusItem";
constexpr int kTickMs = 1000;

// Runs through XWayland in a Wayland session (DesktopPlatform.h).
void ChoosePlatform() {
  if (std::optional<std::string> platform = statusitem::ChooseDesktopPlatform(
          getenv("QT_QPA_PLATFORM"), getenv("WAYLAND_DISPLAY"), getenv("XDG_SESSION_TYPE"))) {
    setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
  }
}

void ReportToSystemLog(const statusitem::StatusItemReport& report) {
  const char* file = strrchr(report.file, '/');
  file = file ? file + 1 : report.file;
  syslog(LOG_ERR, "%s (%s:%d)", report.text.c_str(), file, report.line);
}

}  // namespace

int main(int argc, char** argv) {
  if (!statusitem::ClientEnabled())
    return statusitem::kClientDisabledExitStatus;

  ChoosePlatform();
  openlog(kProgramName, LOG_PID | LOG_PERROR, LOG_USER);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kProgramName));
  // The item's window may be hidden or absent; only RVStatusItem (or the
  // session's end) ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  statusitem::DesktopStatusItemView view;
  statusitem::StatusPollClient port(
      statusitem::StatusPollOptions(), [&application](std::function<void()> closure) {
        QMetaObject::invokeMethod(&application, std::move(closure), Qt::QueuedConnection);
      });
  statusitem::RVStatusItem item({
      .view = &view,
      .port = &port,
      .exit_process = [](int status) { QCoreApplication::exit(status); },
      .report = ReportToSystemLog,
  });

  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&item] { item.UpdateStatusItemWithTimer(); });
  timer.start(kTickMs);
  return QApplication::exec();
}
