#include "platform/run_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/clock.h"

extern char** environ;

namespace platform {
namespace {

// Without a pidfd (kernels before 5.3) the exit is noticed by polling this
// often.
constexpr int kExitPollMs = 10;

// glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the call is made
// directly.
int OpenPidFd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Appends what can be read now; false at end of file or on a hard error.
bool ReadAvailable(int fd, std::string* output) {
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      size_t room = kMaxToolOutput - std::min(kMaxToolOutput, output->size());
      output->append(buffer, std::min(room, static_cast<size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    return false;
  }
}

void Collect(pid_t pid, int options, ToolResult* result, bool* collected) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, options);
  } while (got < 0 && errno == EINTR);
  if (got == pid) {
    *collected = true;
    if (WIFEXITED(status))
      result->exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      result->term_signal = WTERMSIG(status);
  } else if (got < 0) {
    *collected = true;  // not ours to wait for (SIGCHLD ignored): nothing more to learn
  }
}

}  // namespace

ToolResult RunToolProcess(const std::string& path,
                          const std::vector<std::string>& args,
                          int64_t time_limit_ms) {
  ToolResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.spawn_error = errno;
    return result;
  }
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Ignored signals (SIGPIPE in a daemon) would stay ignored across exec.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  Clock& clock = GetClock();
  const int64_t start = clock.MonotonicMicros();
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  write_end.Reset();
  if (spawned != 0 || pid <= 0) {
    result.spawn_error = spawned != 0 ? spawned : EINVAL;
    return result;
  }
  result.started = true;

  const int64_t deadline =
      time_limit_ms > 0 ? start + time_limit_ms * 1000 : std::numeric_limits<int64_t>::max();
  Fd exit_fd(OpenPidFd(pid));
  fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
  bool collected = false;
  for (;;) {
    if (!exit_fd.valid()) {
      Collect(pid, WNOHANG, &result, &collected);
    }
    if (collected) {
      // What it wrote before ending is still in the pipe. Whatever it left
      // running may hold the pipe open, so only what is there now is taken.
      if (read_end.valid())
        ReadAvailable(read_end.get(), &result.output);
      break;
    }
    int64_t now = clock.MonotonicMicros();
    if (now >= deadline) {
      result.timed_out = true;
      kill(-pid, SIGKILL);  // the group it leads, and so whatever it started
      kill(pid, SIGKILL);   // in case it left its group
      Collect(pid, 0, &result, &collected);
      break;
    }
    int64_t wait_ms =
        deadline == std::numeric_limits<int64_t>::max()
            ? -1
            : std::min<int64_t>((deadline - now + 999) / 1000, std::numeric_limits<int>::max());
    if (!exit_fd.valid())
      wait_ms = wait_ms < 0 ? kExitPollMs : std::min<int64_t>(wait_ms, kExitPollMs);

    pollfd fds[2];
    nfds_t count = 0;
    if (read_end.valid())
      fds[count++] = {read_end.get(), POLLIN, 0};
    if (exit_fd.valid())
      fds[count++] = {exit_fd.get(), POLLIN, 0};
    int ready = poll(fds, count, static_cast<int>(wait_ms));
    if (ready < 0 && errno != EINTR)
      break;  // cannot wait any more: the program is stopped below
    if (ready <= 0)
      continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0)
        continue;
      if (fds[i].fd == read_end.get()) {
        if (!ReadAvailable(read_end.get(), &result.output))
          read_end.Reset();  // end of output; the program may still run
      } else {
        Collect(pid, 0, &result, &collected);
      }
    }
  }
  if (!collected) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    Collect(pid, 0, &result, &collected);
  }
  return result;
}

}  // namespace platform
