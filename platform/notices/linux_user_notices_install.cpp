// Kept apart from linux_user_notices.cpp so that tests may build a
// LinuxUserNotices of their own without linking the process-wide install.

#include "platform/notices/linux_user_notices.h"

#include <utility>

// Defined by RAVELO_PROGRAM_ACTS_ON_HOST() in a program's main file only.
extern "C" const char ravelo_program_acts_on_host;

namespace platform {

void InstallLinuxUserNotices(LinuxUserNoticesOptions options) {
  // Reading the symbol makes a binary without it fail to link.
  if (!ravelo_program_acts_on_host)
    return;
  // Never destroyed: threads may still put notices up while the process exits.
  static LinuxUserNotices* notices = new LinuxUserNotices(std::move(options));
  internal::InstallUserNotices(notices);
}

}  // namespace platform
