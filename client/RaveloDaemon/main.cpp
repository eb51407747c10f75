// RaveloDaemon: the root daemon of a public-access computer. The only
// program that acts on the computer itself: it installs the real system
// actions (halt and restart through logind, the clock, network time, the
// console user's processes) and the desktop notices, then runs the daemon
// (RVDaemonMain) on its main thread until the computer halts or the service
// is stopped (RVDaemonStop: SIGTERM saves the session data within a bound and
// ends with 0, or with 2 when the save failed).
//
// Exit status: 0 when "Client Enabled" is absent or 0, or when stopped; 1
// when the plug-in port's name is taken or "Client Port" cannot be listened
// on; 2 when stopped but the session data could not be saved.

#include <memory>
#include <string>

#include "client/Application/RVDaemonMain.h"
#include "client/Application/RVDaemonStop.h"
#include "library/hx/Log.h"
#include "platform/actions/linux_system_actions.h"
#include "platform/base/journal_stream.h"
#include "platform/notices/linux_user_notices.h"
#include "platform/notices/notify_helper.h"
#include "platform/time/run_loop.h"

RAVELO_PROGRAM_ACTS_ON_HOST();

int main() {
  platform::RunLoop* loop = platform::RunLoop::Current();
  // Before any thread starts, so that every thread inherits the blocked
  // signals and SIGTERM reaches the stop's thread alone.
  std::string error;
  std::unique_ptr<RVDaemonStop> stop = RVDaemonStop::Install({}, &error);
  if (!stop)
    platform::WriteStandardErrorLine(
        platform::LogPriority::kWarning,
        "RaveloDaemon: " + error + "; SIGTERM ends the daemon without saving.");

  platform::InstallLinuxSystemActions();
  platform::LinuxUserNoticesOptions notices;
  // The helper installs beside the daemon, whatever prefix both were given.
  notices.helper_path = platform::NotifyHelperPathBesideThisProgram();
  notices.log = [](platform::UserNoticeLogLevel level, const std::string& line) {
    if (level == platform::UserNoticeLogLevel::kWarning)
      ReportWarning("%s", line.c_str());
    else
      ReportInfo("%s", line.c_str());
  };
  platform::InstallLinuxUserNotices(std::move(notices));

  RVDaemonMain::Options options;
  options.run_loop = loop;
  return RVDaemonMain::main(options);
}
