#include "platform/actions/run_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/time/clock.h"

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

// argv or envp for exec: pointers into |strings|, which must outlive it.
std::vector<char*> NullTerminated(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& text : strings)
    pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts |path| with posix_spawn, its standard output on |output|. Returns the
// pid, or -1 with the reason in |*error|.
pid_t SpawnTool(const std::string& path,
                char* const argv[],
                char* const envp[],
                int output,
                int* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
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

  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0 || pid <= 0) {
    *error = spawned != 0 ? spawned : EINVAL;
    return -1;
  }
  return pid;
}

// In the child between fork and exec: reports |error| to the parent through
// |report| and ends. Async-signal-safe.
[[noreturn]] void FailInChild(int report, int error) {
  ssize_t ignored = write(report, &error, sizeof(error));
  (void)ignored;
  _exit(127);
}

// Starts |path| as |identity| with fork and exec, its standard output on
// |output|. Everything the child needs is made before the fork; the child
// only moves descriptors, resets its signals and switches identity through
// the raw system calls (they act on the one thread the child has), all
// async-signal-safe. Returns the pid once the exec has happened, or -1 with
// the reason in |*error| (the child's own, when the switch or the exec
// failed).
pid_t ForkToolAs(const std::string& path,
                 char* const argv[],
                 char* const envp[],
                 int output,
                 const ToolIdentity& identity,
                 int* error) {
  Fd null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd null_out(open("/dev/null", O_WRONLY | O_CLOEXEC));
  int report_fds[2];
  if (!null_in.valid() || !null_out.valid() || pipe2(report_fds, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  Fd report_read(report_fds[0]);
  Fd report_write(report_fds[1]);
  const char* program = path.c_str();
  // For kernels without close_range's CLOEXEC flag (before 5.11).
  const long max_fd = std::min<long>(sysconf(_SC_OPEN_MAX), 65536);
  const gid_t* groups = identity.groups.data();
  const size_t group_count = identity.groups.size();

  // No handler of ours may run in the child before its signals are reset.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = fork();
  if (pid == 0) {
    const int report = report_write.get();
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
      sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpgid(0, 0);
    if (dup2(null_in.get(), STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(null_out.get(), STDERR_FILENO) < 0)
      FailInChild(report, errno);
    // Everything above the three stays ours: closed at exec, the report pipe
    // included, so that a successful exec reads as end of file.
    if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (long fd = STDERR_FILENO + 1; fd < max_fd; ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    if (syscall(SYS_setgroups, group_count, groups) != 0)
      FailInChild(report, errno);
    if (syscall(SYS_setresgid, identity.gid, identity.gid, identity.gid) != 0)
      FailInChild(report, errno);
    if (syscall(SYS_setresuid, identity.uid, identity.uid, identity.uid) != 0)
      FailInChild(report, errno);
    execve(program, argv, envp);
    FailInChild(report, errno);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    *error = fork_error;
    return -1;
  }
  report_write.Reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = read(report_read.get(), &child_error, sizeof(child_error));
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof(child_error))) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *error = child_error;
    return -1;
  }
  return pid;
}

// Waits for the started program |pid| until it ends or |deadline| (platform
// monotonic microseconds) passes, collecting its output from |read_end|.
void WaitForTool(pid_t pid, Fd& read_end, int64_t deadline, ToolResult* result) {
  Clock& clock = GetClock();
  Fd exit_fd(OpenPidFd(pid));
  fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
  bool collected = false;
  for (;;) {
    if (!exit_fd.valid()) {
      Collect(pid, WNOHANG, result, &collected);
    }
    if (collected) {
      // What it wrote before ending is still in the pipe. Whatever it left
      // running may hold the pipe open, so only what is there now is taken.
      if (read_end.valid())
        ReadAvailable(read_end.get(), &result->output);
      break;
    }
    int64_t now = clock.MonotonicMicros();
    if (now >= deadline) {
      result->timed_out = true;
      kill(-pid, SIGKILL);  // the group it leads, and so whatever it started
      kill(pid, SIGKILL);   // in case it left its group
      Collect(pid, 0, result, &collected);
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
        if (!ReadAvailable(read_end.get(), &result->output))
          read_end.Reset();  // end of output; the program may still run
      } else {
        Collect(pid, 0, result, &collected);
      }
    }
  }
  if (!collected) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    Collect(pid, 0, result, &collected);
  }
}

}  // namespace

std::optional<ToolIdentity> IdentityOfUser(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  ToolIdentity identity;
  identity.uid = uid;
  identity.gid = found->pw_gid;
  int count = 32;
  std::vector<gid_t> groups(count);
  while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()))
      count = static_cast<int>(groups.size()) * 2;  // no size given back: grow anyway
    groups.resize(count);
  }
  groups.resize(count);
  identity.groups = std::move(groups);
  return identity;
}

ToolResult RunToolProcess(const std::string& path,
                          const std::vector<std::string>& args,
                          int64_t time_limit_ms) {
  ToolOptions options;
  options.time_limit_ms = time_limit_ms;
  return RunToolProcess(path, args, options);
}

ToolResult RunToolProcess(const std::string& path,
                          const std::vector<std::string>& args,
                          const ToolOptions& options) {
  ToolResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.spawn_error = errno;
    return result;
  }
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = NullTerminated(argv_strings);
  std::vector<char*> own_environment;
  if (options.environment)
    own_environment = NullTerminated(*options.environment);
  char* const* envp = options.environment ? own_environment.data() : environ;

  const int64_t start = GetClock().MonotonicMicros();
  int error = 0;
  pid_t pid = options.run_as
                  ? ForkToolAs(path, argv.data(), envp, write_end.get(), *options.run_as, &error)
                  : SpawnTool(path, argv.data(), envp, write_end.get(), &error);
  write_end.Reset();
  if (pid < 0) {
    result.spawn_error = error;
    return result;
  }
  result.started = true;
  const int64_t deadline = options.time_limit_ms > 0 ? start + options.time_limit_ms * 1000
                                                     : std::numeric_limits<int64_t>::max();
  WaitForTool(pid, read_end, deadline, &result);
  return result;
}

}  // namespace platform
