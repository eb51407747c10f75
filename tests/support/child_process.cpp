/*
 * Starts a test's child program with posix_spawn, with its standard output and error on two pipes
 * whose read ends this object keeps, and reads them with poll against deadlines of real time.
 * ReadLine and Finish both go through ReadSome, which appends what one poll makes ready to
 * out_text_ or err_text_. ReadLine cuts whole lines off the front of out_text_, and Finish drains
 * both pipes before collecting the exit status. pid_ stays set until Finish collects the child or
 * the destructor kills and reaps it.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

extern char** environ;

namespace ravelo_test {
namespace {

// steady_clock, so a change of the wall clock neither stretches nor cuts short a deadline.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CloseFd(int* fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseFd(&out_);
  CloseFd(&err_);
}

bool ChildProcess::Start(const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  // O_CLOEXEC keeps these ends out of the child's program; the dup2 copies at 1 and 2 do not carry
  // the flag, so only those survive the exec.
  if (pipe2(out, O_CLOEXEC) != 0)
    return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int result = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The write ends are closed here so that a read returns end of file once the child and whatever
  // inherited its outputs are gone.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
  // A failed spawn leaves pid_ at -1, so nothing is signalled; the read ends are still kept, and
  // the destructor closes them.
  if (result != 0)
    pid_ = -1;
  return result == 0;
}

bool ChildProcess::ReadLine(std::string* line, int64_t wait_ms) {
  const int64_t deadline = NowMs() + wait_ms;
  for (;;) {
    const size_t end = out_text_.find('\n');
    if (end != std::string::npos) {
      *line = out_text_.substr(0, end);
      out_text_.erase(0, end + 1);
      return true;
    }
    if (!ReadSome(deadline, false))
      return false;
  }
}

int ChildProcess::Finish() {
  const int64_t deadline = NowMs() + kWaitMs;
  while (out_ >= 0 || err_ >= 0) {
    if (!ReadSome(deadline, true))
      break;
  }
  int status = 0;
  while (NowMs() < deadline) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // Example: exit 3 gives 3; death by SIGTERM (15) gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void ChildProcess::Terminate() {
  if (pid_ > 0)
    kill(pid_, SIGTERM);
}

bool ChildProcess::ReadSome(int64_t deadline, bool both) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  const int64_t left = deadline - NowMs();
  // With only standard output asked for, its end stops the wait at once; with both asked for, only
  // the end of both does. poll skips a closed end, whose descriptor is -1.
  if (left <= 0 || (out_ < 0 && (!both || err_ < 0)))
    return false;
  if (poll(fds, 2, static_cast<int>(left)) <= 0)
    return false;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    int* fd = i == 0 ? &out_ : &err_;
    if (*fd < 0 || fds[i].revents == 0)
      continue;
    const ssize_t count = read(*fd, buffer, sizeof(buffer));
    // Zero (end of file) or an error closes that end, so Finish's loop stops once both are -1.
    if (count <= 0)
      CloseFd(fd);
    else
      (i == 0 ? out_text_ : err_text_).append(buffer, static_cast<size_t>(count));
  }
  return true;
}

}  // namespace ravelo_test
