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
#include <string>
#include <utility>

#include "client/StatusItem/ClientEnabled.h"
#include "client/StatusItem/Desktop/DesktopStatusItemView.h"
#include "client/StatusItem/RVStatusItem.h"
#include "client/StatusItem/StatusPollClient.h"

namespace {

constexpr char kProgramName[] = "RaveloStatusItem";
constexpr int kTickMs = 1000;

// Under Wayland a client may neither place its windows nor keep them on top,
// so the item runs through XWayland; with no X server there, Wayland is the
// fall-back. A platform the user chose is left alone.
void PreferX11OnWayland() {
  if (getenv("QT_QPA_PLATFORM") != nullptr)
    return;
  const char* session_type = getenv("XDG_SESSION_TYPE");
  const bool wayland = getenv("WAYLAND_DISPLAY") != nullptr ||
                       (session_type != nullptr && strcmp(session_type, "wayland") == 0);
  if (wayland)
    setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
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

  PreferX11OnWayland();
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
