/*
 * Spawns a program with its standard output and error on pipes and reads them only while the
 * caller waits: WaitForLine and WaitForExit call ReadSome in short polls, which appends to out_
 * and err_ and closes a pipe at end of file. Nothing reads while the caller is elsewhere, so Out
 * and Err hold only what those waits collected.
 */
#include "tests/support/program_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

extern char** environ;

namespace ravelo_test {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CloseFd(int* fd) {
  if (*fd >= 0)
    close(*fd);
  *fd = -1;
}

}  // namespace

ProgramProcess::~ProgramProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseFd(&out_fd_);
  CloseFd(&err_fd_);
}

bool ProgramProcess::Start(const std::string& path,
                           const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment) {
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Overridden names are dropped from the inherited environment and the overrides appended, so
    // each name appears once.
    if (!environment.count(text.substr(0, text.find('='))))
      env_text.push_back(text);
  }
  for (const auto& [name, value] : environment)
    env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : env_text)
    envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_text = {path};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : arg_text)
    argv.push_back(text.data());
  argv.push_back(nullptr);

  int out[2];
  int err[2];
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
  const int result = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  // On failure the read ends stay in out_fd_ and err_fd_ for the destructor to close.
  if (result != 0) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ProgramProcess::ReadSome(int wait_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // Returns without reading on timeout or a poll error; a pipe already closed has descriptor -1,
  // which poll ignores.
  if (poll(fds, 2, wait_ms) <= 0)
    return;
  std::string* texts[2] = {&out_, &err_};
  int* fd_of[2] = {&out_fd_, &err_fd_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0)
      continue;
    char buffer[4096];
    const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
    // A read error other than end of file leaves the pipe open for the next poll.
    if (n > 0)
      texts[i]->append(buffer, static_cast<size_t>(n));
    else if (n == 0)
      CloseFd(fd_of[i]);
  }
}

bool ProgramProcess::WaitForLine(const std::string& line, int64_t timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    size_t end;
    while ((end = out_.find('\n', out_scanned_)) != std::string::npos) {
      const bool found = out_.compare(out_scanned_, end - out_scanned_, line) == 0;
      out_scanned_ = end + 1;
      if (found)
        return true;
    }
    const int64_t left = deadline - NowMs();
    // Ends early once both pipes are closed, since no further line can come.
    if (left <= 0 || (out_fd_ < 0 && err_fd_ < 0))
      return false;
    // Polls at most 100 ms at a time so the deadline is rechecked; e.g. 250 ms left polls 100,
    // then 100, then the rest.
    ReadSome(static_cast<int>(std::min<int64_t>(left, 100)));
  }
}

int ProgramProcess::WaitForExit(int64_t timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Collect what is left in the pipes (bounded: a grandchild may hold
      // them open).
      const int64_t drain_deadline = NowMs() + 2000;
      while ((out_fd_ >= 0 || err_fd_ >= 0) && NowMs() < drain_deadline)
        ReadSome(100);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (NowMs() >= deadline)
      return -1;
    // Reads while waiting so a child writing much output does not block on a full pipe before it
    // can exit.
    ReadSome(20);
  }
  return -1;
}

void ProgramProcess::Terminate() {
  if (pid_ > 0)
    kill(pid_, SIGTERM);
}

}  // namespace ravelo_test
