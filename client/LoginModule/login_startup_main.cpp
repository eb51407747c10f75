// ravelo-login-startup: tells the daemon that the login screen has started,
// as the plug-in does on each of its starts, so that the daemon's first
// message after every start of its own is the login screen's start and a
// later "PluginStartup" (sent when a session closes) is never taken for it.
// Run by the unit RaveloLoginScreen.service after each start of the daemon.
//
//   ravelo-login-startup [--wait SECONDS]
//
// Waits up to SECONDS (default 60) for the daemon's port to take
// connections, then sends "PluginStartup" and waits for the daemon's start-up
// (it asks the Ravelo server) to finish. Exit status 0 once the daemon took
// it, 1 when it could not be reached, 2 for a wrong command line. Paths are
// resolved under RAVELO_ROOT, as for the daemon.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "client/LoginModule/RVLoginDaemon.h"
#include "client/LoginModule/RVLoginModuleConfig.h"
#include "library/hx/ProtocolKeys.h"
#include "platform/base/path_root.h"

namespace {

constexpr long kDefaultWaitSeconds = 60;
constexpr long kMaxWaitSeconds = 3600;
// The daemon's start-up runs on this first message and may wait on the
// server for several of its time-outs.
constexpr int64_t kStartupReplyTimeoutMs = 300000;
constexpr useconds_t kRetryMicros = 200000;

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool PortTakesConnections(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path))
    return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  long wait_seconds = kDefaultWaitSeconds;
  if (argc == 3 && strcmp(argv[1], "--wait") == 0) {
    char* end = nullptr;
    wait_seconds = strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || wait_seconds < 0 || wait_seconds > kMaxWaitSeconds) {
      fprintf(stderr, "ravelo-login-startup: --wait takes 0 to %ld seconds\n", kMaxWaitSeconds);
      return 2;
    }
  } else if (argc != 1) {
    fprintf(stderr, "usage: %s [--wait SECONDS]\n", argv[0]);
    return 2;
  }

  const std::string path = DaemonSocketPath(platform::Root());
  const int64_t deadline = NowMs() + wait_seconds * 1000;
  while (!PortTakesConnections(path)) {
    if (NowMs() >= deadline) {
      fprintf(stderr, "ravelo-login-startup: the daemon's port %s did not open within %ld s\n",
              path.c_str(), wait_seconds);
      return 1;
    }
    usleep(kRetryMicros);
  }
  RVLoginPortDaemon daemon(path, ProtocolKeys::Get().portKey);
  const RVLoginReply reply = daemon.Call("PluginStartup", {}, kStartupReplyTimeoutMs);
  if (!reply.answered) {
    fprintf(stderr, "ravelo-login-startup: PluginStartup: %s\n", reply.error.c_str());
    return 1;
  }
  printf("PluginStartup sent\n");
  return 0;
}
