// ravelo-status-port: the stand-in for the daemon's status-item port, from
// the command line (README.md).

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/time/run_loop.h"
#include "tools/testing/status_port/scripted_status_port.h"

namespace {

constexpr char kProgram[] = "ravelo-status-port";

void PrintUsage(FILE* out) {
  fprintf(out,
          "usage: %s [--print] --reply REPLY [--reply REPLY ...]\n"
          "  REPLY: 'fields F0 F1 F2 F3 F4' | empty | 'bytes HEX' | none | close\n"
          "        | 'countdown LEFT TOTAL [CRITICAL]'\n",
          kProgram);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<status_port::ScriptedReply> script;
  bool print = false;
  // Options may come in any order; the --reply values are kept in the order given, which is the
  // order they are served in. A --reply with nothing after it falls through to the usage text.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--print") {
      print = true;
    } else if (arg == "--reply" && i + 1 < argc) {
      status_port::ScriptedReply reply;
      std::string error;
      // A reply text that cannot be read ends the run with status 2 before the port is opened.
      if (!status_port::ParseReply(argv[++i], &reply, &error)) {
        fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 2;
      }
      script.push_back(std::move(reply));
    } else if (arg == "--help") {
      PrintUsage(stdout);
      return 0;
    } else {
      PrintUsage(stderr);
      return 2;
    }
  }
  // Open refuses an empty script as well; checking here gives the usage text instead.
  if (script.empty()) {
    PrintUsage(stderr);
    return 2;
  }

  // The stop signals arrive through the run loop, never on a random stack.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  // Blocking must come before signalfd: an unblocked SIGINT, SIGTERM or SIGHUP would take its
  // default action and end the process at once instead of stopping the loop.
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (signal_fd < 0) {
    fprintf(stderr, "%s: signalfd: %s\n", kProgram, strerror(errno));
    return 1;
  }

  platform::RunLoop* loop = platform::RunLoop::Current();
  const platform::SourceId stop_source =
      loop->AddFd(signal_fd, POLLIN, [loop](short) { loop->Stop(); });
  std::string error;
  auto port = status_port::ScriptedStatusPort::Open(
      std::move(script),
      [print](int32_t message_id) {
        // Flushed at once so that a test reading a pipe sees each request as it is served.
        if (print) {
          printf("request %d\n", message_id);
          fflush(stdout);
        }
      },
      &error);
  if (!port) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  // Whoever started us may now connect.
  printf("ready\n");
  // Without this flush, stdout buffered into a pipe would hold back the ready line that the
  // starter waits for.
  fflush(stdout);
  loop->Run();
  // The port is destroyed after the loop returns, on the loop's thread, and before the stop source
  // and the signal fd are released.
  port.reset();
  loop->RemoveFd(stop_source);
  close(signal_fd);
  return 0;
}
