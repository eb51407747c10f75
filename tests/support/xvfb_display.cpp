/*
 * Runs Xvfb as a child found on PATH and learns its display number from the digits it writes to an
 * inherited pipe, up to a newline. The destructor sends SIGTERM and polls waitpid up to 200 times,
 * 10 ms apart (about two seconds). If the server is still running, it then sends SIGKILL and
 * waits.
 */
#include "tests/support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace ravelo_test {
namespace {

constexpr int kStartTimeoutMs = 15000;

}  // namespace

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_)
      return;
    poll(nullptr, 0, 10);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool XvfbDisplay::Start(int width, int height, std::string* error) {
  // The server writes its display number to this pipe once it is ready.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return false;
  }
  // The write end's descriptor number goes on the command line, since the server writes its
  // display number to that descriptor.
  const std::string fd_text = std::to_string(ready[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0",
                                   screen, "-nolisten",  "tcp",   "-noreset"};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keep the pipe's write end open across exec (dup2 onto itself clears
  // close-on-exec), and keep the server's chatter out of the test's output.
  posix_spawn_file_actions_adddup2(&actions, ready[1], ready[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int result = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closed in the parent so that a server dying without writing gives end of file instead of a
  // wait until the timeout.
  close(ready[1]);
  if (result != 0) {
    // Reset so that the destructor signals no process.
    pid_ = -1;
    close(ready[0]);
    *error = std::string("cannot start Xvfb: ") + strerror(result);
    return false;
  }

  std::string number;
  for (;;) {
    pollfd pfd = {ready[0], POLLIN, 0};
    // The 15 s timeout applies to each byte; a timeout, an error or end of file stops reading,
    // keeping what was read.
    if (poll(&pfd, 1, kStartTimeoutMs) <= 0)
      break;
    char c;
    if (read(ready[0], &c, 1) != 1 || c == '\n')
      break;
    number.push_back(c);
  }
  close(ready[0]);
  // pid_ stays set here, so the destructor still stops the server.
  if (number.empty()) {
    *error = "Xvfb did not say which display it serves";
    return false;
  }
  display_ = ":" + number;
  return true;
}

}  // namespace ravelo_test
