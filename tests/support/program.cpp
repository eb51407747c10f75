/*
 * Spawns a program with posix_spawn, standard input on /dev/null and both outputs on pipes, then a
 * drain thread appends each pipe to out_ or err_ under mutex_ and notifies changed_. The test's
 * thread waits on changed_ in ReadLine and WaitForLine, reaps the child in WaitForExit, and stops
 * the thread by writing a byte to a third pipe. RunProgram runs a program to its end under a time
 * limit.
 */
#include "tests/support/program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace ravelo_test {
namespace {

// Keeps each entry of this process's environment whose name is not overridden, then appends the
// overrides, so each overridden name appears once, with the new value.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (!extra.count(text.substr(0, text.find('='))))
      merged.push_back(std::move(text));
  }
  for (const auto& [name, value] : extra)
    merged.push_back(name + "=" + value);
  return merged;
}

// The pointers point into |texts|, which must outlive them and not be resized; the vector ends
// with nullptr as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void CloseFd(int* fd) {
  if (*fd >= 0)
    close(*fd);
  *fd = -1;
}

int ExitCode(int status) {
  // A normal exit gives its status; a death by signal gives 128 plus the signal, e.g. 137 for
  // SIGKILL (9).
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

ProgramProcess::~ProgramProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  StopDraining();
}

bool ProgramProcess::Start(const std::string& path,
                           const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment) {
  // A second Start while a child runs or a drain thread still needs joining is refused.
  if (pid_ > 0 || drain_.joinable())
    return false;
  std::vector<std::string> arg_text = {path};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  int out[2], err[2], wake[2];
  // All pipes are close-on-exec, so the child keeps only the dup2'd copies on its standard output
  // and error, and no other child inherits the read ends.
  if (pipe2(out, O_CLOEXEC) != 0)
    return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pipe2(wake, O_CLOEXEC) != 0) {
    for (int fd : {out[0], out[1], err[0], err[1]})
      close(fd);
    return false;
  }
  std::map<std::string, std::string> named = environment;
  struct stat err_info;
  // The identity is taken from the write end that becomes the child's standard error, so the
  // child's own fstat of descriptor 2 matches the value.
  const bool err_identified = fstat(err[1], &err_info) == 0;
  for (auto& [name, value] : named) {
    if (value == kStandardErrorIdentity && err_identified)
      value = std::to_string(err_info.st_dev) + ":" + std::to_string(err_info.st_ino);
  }
  std::vector<std::string> env_text = MergedEnvironment(named);
  std::vector<char*> argv = Pointers(arg_text);
  std::vector<char*> envp = Pointers(env_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const int result = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends are closed so the read ends reach end of file once the child, and
  // anything holding its descriptors, exits.
  close(out[1]);
  close(err[1]);
  if (result != 0) {
    pid_ = -1;
    for (int fd : {out[0], err[0], wake[0], wake[1]})
      close(fd);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    out_.clear();
    err_.clear();
    out_scanned_ = 0;
    drained_ = false;
  }
  wake_fd_ = wake[1];
  wake_read_fd_ = wake[0];
  drain_ = std::thread(&ProgramProcess::Drain, this, out[0], err[0], wake[0]);
  return true;
}

void ProgramProcess::Drain(int out_fd, int err_fd, int wake_fd) {
  int fds[2] = {out_fd, err_fd};
  std::string* sinks[2] = {&out_, &err_};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd polled[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // poll blocks with no timeout; it returns when a pipe has data or hangs up, or when
    // StopDraining writes to the wake pipe.
    if (poll(polled, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (polled[2].revents != 0)
      break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || polled[i].revents == 0)
        continue;
      char buffer[16384];
      const ssize_t count = read(fds[i], buffer, sizeof(buffer));
      if (count < 0 && errno == EINTR)
        continue;
      std::lock_guard<std::mutex> lock(mutex_);
      // A read of zero bytes (end of file) or a failed read closes that pipe, which drops it from
      // later polls since poll ignores a negative descriptor.
      if (count > 0)
        sinks[i]->append(buffer, static_cast<size_t>(count));
      else
        CloseFd(&fds[i]);
      changed_.notify_all();
    }
  }
  CloseFd(&fds[0]);
  CloseFd(&fds[1]);
  std::lock_guard<std::mutex> lock(mutex_);
  drained_ = true;
  changed_.notify_all();
}

void ProgramProcess::StopDraining() {
  if (wake_fd_ >= 0) {
    const char stop = 0;
    (void)!write(wake_fd_, &stop, 1);
  }
  if (drain_.joinable())
    drain_.join();
  // Both ends stay open until the thread is done: a write to a pipe nobody
  // reads would raise SIGPIPE.
  CloseFd(&wake_fd_);
  CloseFd(&wake_read_fd_);
}

bool ProgramProcess::ReadLine(std::string* line, int64_t wait_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool found = changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] {
    // drained_ ends the wait early when output has ended without another newline; a partial last
    // line is then not returned.
    return out_.find('\n') != std::string::npos || drained_;
  });
  const size_t end = out_.find('\n');
  if (!found || end == std::string::npos)
    return false;
  *line = out_.substr(0, end);
  out_.erase(0, end + 1);
  // out_scanned_ shifts back by the removed bytes, so WaitForLine keeps its place; e.g. with 10
  // scanned and a 4-byte line plus newline taken, it becomes 5.
  out_scanned_ = out_scanned_ > end + 1 ? out_scanned_ - (end + 1) : 0;
  return true;
}

bool ProgramProcess::WaitForLine(const std::string& line, int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    size_t end;
    // Only lines after out_scanned_ are compared, and each line only once; lines passed over stay
    // in out_.
    while ((end = out_.find('\n', out_scanned_)) != std::string::npos) {
      const bool found = out_.compare(out_scanned_, end - out_scanned_, line) == 0;
      out_scanned_ = end + 1;
      if (found)
        return true;
    }
    return false;
  });
}

int ProgramProcess::WaitForExit(int64_t timeout_ms) {
  const int64_t deadline = MonotonicMs() + timeout_ms;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    // ECHILD means the child was reaped already; its exit code is then unknown and -1 is returned.
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
      pid_ = -1;
      {
        // What is left in the pipes, bounded: a grandchild may hold them.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(2), [this] { return drained_; });
      }
      StopDraining();
      return done > 0 ? ExitCode(status) : -1;
    }
    if (MonotonicMs() >= deadline)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

void ProgramProcess::Terminate() {
  if (pid_ > 0)
    kill(pid_, SIGTERM);
}

std::string ProgramProcess::Out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ProgramProcess::Err() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         int64_t time_limit_ms) {
  ProgramResult result;
  if (argv.empty())
    return result;
  ProgramProcess program;
  if (!program.Start(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), environment))
    return result;
  result.started = true;
  const pid_t pid = program.pid();
  // On timeout the child gets SIGKILL and a second bounded wait, so it is reaped and its remaining
  // output collected.
  int code = program.WaitForExit(time_limit_ms);
  if (code < 0) {
    kill(pid, SIGKILL);
    code = program.WaitForExit(ProgramProcess::kWaitMs);
  }
  // A code of 128 or more is read as a death by signal, e.g. 143 gives term_signal 15.
  if (code >= 128)
    result.term_signal = code - 128;
  else if (code >= 0)
    result.exit_status = code;
  result.out = program.Out();
  result.err = program.Err();
  return result;
}

}  // namespace ravelo_test
