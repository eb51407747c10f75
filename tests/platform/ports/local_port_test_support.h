// Helpers shared by the local port tests: raw sockets that speak (or break)
// the port protocol byte by byte, a thread with its own run loop to serve a
// port while the test thread plays the client, and a capture of the ports'
// log lines.

#ifndef RAVELO_TESTS_PLATFORM_PORTS_LOCAL_PORT_TEST_SUPPORT_H_
#define RAVELO_TESTS_PLATFORM_PORTS_LOCAL_PORT_TEST_SUPPORT_H_

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ports/local_port.h"
#include "platform/ports/local_port_wire.h"
#include "platform/time/run_loop.h"

namespace ravelo_test {

inline sockaddr_un PortAddress(const std::string& name) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string path = platform::LocalPortSocketPath(name);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// A blocking connection to the port |name|, or -1.
inline int RawConnect(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = PortAddress(name);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A socket bound (and, when |backlog| >= 0, listening) at the port's path,
// without any of the owner's machinery. A socket file an earlier test of the
// binary left there (they share its root) is removed first.
inline int RawBind(const std::string& name, int backlog) {
  std::filesystem::create_directories(platform::LocalPortFolder());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = PortAddress(name);
  unlink(address.sun_path);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      (backlog >= 0 && listen(fd, backlog) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

inline std::string RequestFrame(int32_t id, std::string_view data) {
  std::string frame;
  platform::AppendLocalPortRequest(id, data, &frame);
  return frame;
}

inline bool RawSendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads exactly |size| bytes within |timeout_ms|; false on EOF, error or
// time-out.
inline bool RawRead(int fd, size_t size, int timeout_ms, std::string* out) {
  out->clear();
  while (out->size() < size) {
    pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0)
      return false;
    char buffer[65536];
    size_t want = std::min(sizeof(buffer), size - out->size());
    ssize_t n = recv(fd, buffer, want, 0);
    if (n <= 0)
      return false;
    out->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

struct RawReply {
  bool ok = false;  // a whole reply frame arrived
  std::optional<std::string> data;
};

inline RawReply RawReadReply(int fd, int timeout_ms = 2000) {
  RawReply reply;
  std::string header;
  if (!RawRead(fd, platform::kLocalPortReplyHeaderBytes, timeout_ms, &header))
    return reply;
  platform::LocalPortReplyHeader decoded = platform::DecodeLocalPortReplyHeader(header.data());
  std::string body;
  if (!RawRead(fd, decoded.length, timeout_ms, &body))
    return reply;
  reply.ok = true;
  if (decoded.kind == platform::kLocalPortReplyData)
    reply.data = body;
  return reply;
}

// True when the other end closes the connection within |timeout_ms| (any
// bytes still arriving before the close are skipped).
inline bool PeerCloses(int fd, int timeout_ms = 2000) {
  for (;;) {
    pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0)
      return false;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno == ECONNRESET))
      return true;
    if (n < 0 && errno != EAGAIN)
      return false;
  }
}

// A thread serving its own run loop until destroyed.
class LoopThread {
 public:
  LoopThread() {
    std::promise<platform::RunLoop*> started;
    std::future<platform::RunLoop*> loop = started.get_future();
    thread_ = std::thread([&started] {
      started.set_value(platform::RunLoop::Current());
      platform::RunLoop::Current()->Run();
    });
    loop_ = loop.get();
  }

  ~LoopThread() {
    loop_->Stop();
    thread_.join();
  }

  // Runs |work| on the loop's thread and waits for it.
  template <typename F>
  auto Call(F work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    loop_->Post([&task] { task(); });
    return result.get();
  }

  platform::RunLoop* loop() { return loop_; }

 private:
  std::thread thread_;
  platform::RunLoop* loop_ = nullptr;
};

// Collects the ports' log lines for the life of the object.
class PortLogCapture {
 public:
  PortLogCapture() {
    platform::SetLocalPortLogSink(
        [this](platform::LocalPortLogLevel level, const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back((level == platform::LocalPortLogLevel::kError ? "E " : "W ") + line);
        });
  }
  ~PortLogCapture() { platform::SetLocalPortLogSink(nullptr); }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  bool Contains(std::string_view text) { return ContainsSince(0, text); }

  // Only lines after the first |first| count.
  bool ContainsSince(size_t first, std::string_view text) {
    std::vector<std::string> all = lines();
    for (size_t i = first; i < all.size(); ++i) {
      if (all[i].find(text) != std::string::npos)
        return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Runs |body| in a child process as the unprivileged user "nobody" and
// returns its exit status (99: the user could not be changed), serving
// |loop| here meanwhile when it is given (a port served on another thread
// needs none).
inline int RunAsNobody(platform::RunLoop* loop, const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(99);
    _exit(body());
  }
  int status = 0;
  for (int i = 0; i < 5000; ++i) {
    if (loop != nullptr)
      loop->RunUntilIdle();
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -2;
}

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_PLATFORM_PORTS_LOCAL_PORT_TEST_SUPPORT_H_
