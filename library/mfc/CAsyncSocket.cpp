#include "library/mfc/CAsyncSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/check.h"
#include "platform/reachability/name_resolver.h"
#include "platform/time/clock.h"

namespace {

// Restores errno on scope exit, so clean-up after a failure does not replace
// the error the caller is about to read.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : mSaved(errno) {}
  ~ErrnoKeeper() { errno = mSaved; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int mSaved;
};

int64_t NowMicros() {
  return platform::GetClock().MonotonicMicros();
}

// A deadline |timeout_ms| from now; -1 for none.
int64_t DeadlineAfter(int timeout_ms) {
  if (timeout_ms <= 0) {
    return -1;
  }
  return NowMicros() + static_cast<int64_t>(timeout_ms) * 1000;
}

// Waits until |fd| is ready for |events| or |deadline| (-1: none) passes.
// 1 when ready (or in error: the next call reports it), 0 when the time ran
// out (errno ETIMEDOUT), -1 on failure. Signals do not cut the wait short.
int WaitReady(int fd, short events, int64_t deadline) {
  for (;;) {
    int wait_ms = -1;
    if (deadline >= 0) {
      int64_t left = deadline - NowMicros();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return 0;
      }
      int64_t left_ms = (left + 999) / 1000;
      wait_ms = left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms);
    }
    pollfd entry = {fd, events, 0};
    int result = poll(&entry, 1, wait_ms);
    if (result > 0) {
      if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
      }
      return 1;
    }
    if (result == 0) {
      errno = ETIMEDOUT;
      return 0;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
}

// One transfer bounded by |timeout_ms|. |transfer| is called with
// MSG_DONTWAIT once the socket is ready, so a readiness that vanished sends us
// back to waiting instead of blocking past the deadline.
template <typename Transfer>
int TimedTransfer(int fd, short events, int timeout_ms, Transfer transfer) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  const int64_t deadline = DeadlineAfter(timeout_ms);
  for (;;) {
    if (WaitReady(fd, events, deadline) <= 0) {
      return -1;
    }
    ssize_t count = transfer(MSG_DONTWAIT);
    if (count >= 0) {
      return static_cast<int>(count);
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
  }
}

// Reads |host| as a dotted IPv4 address, else looks it up (bounded by
// |timeout_ms| when it is above 0) and takes its first IPv4 address. On
// failure errno says why (EHOSTUNREACH when the name is not known, ETIMEDOUT
// when the look-up took too long).
bool ResolveIPv4(const char* host, int timeout_ms, in_addr* address) {
  bool timed_out = false;
  const std::vector<std::string> found =
      timeout_ms > 0 ? platform::ResolveIPv4Within(host, timeout_ms, &timed_out)
                     : platform::ResolveIPv4(host);
  for (const std::string& text : found) {
    if (inet_pton(AF_INET, text.c_str(), address) == 1) {
      return true;
    }
  }
  errno = timed_out ? ETIMEDOUT : EHOSTUNREACH;
  return false;
}

}  // namespace

CAsyncSocket::CAsyncSocket() : mSocket(-1) {}

CAsyncSocket::~CAsyncSocket() {
  CloseDescriptor();
}

bool CAsyncSocket::Create(uint32_t nSocketPort,
                          int nSocketType,
                          int32_t lEvent,
                          const char* lpszSocketAddress) {
  RAVELO_CHECK(nSocketType == SOCK_STREAM || nSocketType == SOCK_DGRAM);
  (void)lEvent;  // No event notification: the socket stays blocking.

  CloseDescriptor();
  // Close-on-exec: the daemon starts helper programs, which must not inherit
  // (and keep open) its connections.
  mSocket = socket(AF_INET, nSocketType | SOCK_CLOEXEC, 0);
  if (mSocket == -1) {
    return false;
  }
  if (!Bind(nSocketPort, lpszSocketAddress)) {
    return false;
  }
#ifdef SO_NOSIGPIPE
  {
    ErrnoKeeper keep_errno;
    int one = 1;
    SetSockOpt(SO_NOSIGPIPE, &one, sizeof(one));
  }
#endif
  // Where the option does not exist, Send passes MSG_NOSIGNAL on every call.
  return true;
}

bool CAsyncSocket::Bind(uint32_t nSocketPort, const char* lpszSocketAddress) {
  RAVELO_CHECK(mSocket != -1);
  RAVELO_CHECK((nSocketPort & 0xFFFF0000) == 0);

  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(nSocketPort));
  if (lpszSocketAddress == nullptr) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (!ResolveIPv4(lpszSocketAddress, mConnectTimeoutMs, &address.sin_addr)) {
    return false;
  }
  return Bind(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

bool CAsyncSocket::Bind(const sockaddr* lpSockAddr, int nSockAddrLen) {
  RAVELO_CHECK(lpSockAddr != nullptr);
  RAVELO_CHECK(mSocket != -1);
  RAVELO_CHECK(nSockAddrLen > 0);
  return bind(mSocket, lpSockAddr, static_cast<socklen_t>(nSockAddrLen)) == 0;
}

bool CAsyncSocket::Connect(const char* lpszHostAddress, uint32_t nHostPort) {
  RAVELO_CHECK(lpszHostAddress != nullptr);
  RAVELO_CHECK(mSocket != -1);

  // The port comes from the preferences: out of range is a failure to
  // connect, not a programming error.
  if ((nHostPort & 0xFFFF0000) != 0) {
    errno = EINVAL;
    return false;
  }
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(nHostPort));
  if (!ResolveIPv4(lpszHostAddress, mConnectTimeoutMs, &address.sin_addr)) {
    return false;
  }
  return Connect(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

bool CAsyncSocket::Connect(const sockaddr* lpSockAddr, int nSockAddrLen) {
  RAVELO_CHECK(lpSockAddr != nullptr);
  RAVELO_CHECK(mSocket != -1);
  RAVELO_CHECK(nSockAddrLen > 0);
  const socklen_t length = static_cast<socklen_t>(nSockAddrLen);

  if (mConnectTimeoutMs <= 0) {
    if (connect(mSocket, lpSockAddr, length) == 0) {
      return true;
    }
    // After a signal the connection goes on in the background; calling
    // connect again would only say so (EALREADY).
    return errno == EINTR && FinishConnect(0);
  }

  // Bounded: connect without blocking, then wait for the outcome.
  const int flags = fcntl(mSocket, F_GETFL);
  if (flags == -1 || fcntl(mSocket, F_SETFL, flags | O_NONBLOCK) == -1) {
    return false;
  }
  bool ok;
  if (connect(mSocket, lpSockAddr, length) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    ok = FinishConnect(mConnectTimeoutMs);
  } else {
    ok = false;
  }
  ErrnoKeeper keep_errno;
  fcntl(mSocket, F_SETFL, flags);
  return ok;
}

bool CAsyncSocket::FinishConnect(int timeout_ms) {
  if (WaitReady(mSocket, POLLOUT, DeadlineAfter(timeout_ms)) <= 0) {
    return false;
  }
  int error = 0;
  socklen_t error_length = sizeof(error);
  if (getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &error_length) == -1) {
    return false;
  }
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

bool CAsyncSocket::Listen(int nConnectionBacklog) {
  return listen(mSocket, nConnectionBacklog) == 0;
}

bool CAsyncSocket::Accept(CAsyncSocket& rConnectedSocket,
                          sockaddr* lpSockAddr,
                          socklen_t* lpSockAddrLen) {
  rConnectedSocket.CloseDescriptor();
  int descriptor;
  do {
    descriptor = accept4(mSocket, lpSockAddr, lpSockAddrLen, SOCK_CLOEXEC);
  } while (descriptor == -1 && errno == EINTR);
  rConnectedSocket.mSocket = descriptor;
  return descriptor != -1;
}

void CAsyncSocket::Close() {
  CloseDescriptor();
}

void CAsyncSocket::CloseDescriptor() {
  if (mSocket == -1) {
    return;
  }
  ErrnoKeeper keep_errno;
  // Never retried: on Linux the descriptor is released even when close
  // reports EINTR, and a retry could close a descriptor another thread just
  // opened.
  close(mSocket);
  mSocket = -1;
  // The number may come back for another socket, without our time-out.
  mReceiveTimeoutSocket = -1;
  mReceiveTimeoutMs = 0;
}

int CAsyncSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
  if (nBufLen < 0) {
    errno = EINVAL;
    return -1;
  }
  const size_t length = static_cast<size_t>(nBufLen);
  if (mIoTimeoutMs <= 0) {
    if (!ApplyReceiveTimeout(0)) {
      return -1;
    }
    ssize_t count;
    do {
      count = recv(mSocket, lpBuf, length, nFlags);
    } while (count == -1 && errno == EINTR);
    return static_cast<int>(count);
  }
  const int descriptor = mSocket;
  // A bounded receive is one blocking recv under the socket's own receive
  // time-out, set once for the descriptor: waiting in poll first would cost
  // a second system call on every read.
  if (ApplyReceiveTimeout(mIoTimeoutMs)) {
    const ssize_t count = recv(descriptor, lpBuf, length, nFlags);
    if (count >= 0) {
      return static_cast<int>(count);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The time-out ran out, unless the caller asked not to wait at all.
      if ((nFlags & MSG_DONTWAIT) == 0) {
        errno = ETIMEDOUT;
      }
      return -1;
    }
    if (errno != EINTR) {
      return -1;
    }
    // A signal cut the wait short (a socket time-out keeps the system from
    // restarting the call): wait out the rest on the clock, as sends do.
  }
  return TimedTransfer(descriptor, POLLIN, mIoTimeoutMs, [&](int extra_flags) {
    return recv(descriptor, lpBuf, length, nFlags | extra_flags);
  });
}

bool CAsyncSocket::ApplyReceiveTimeout(int timeout_ms) {
  if (mSocket == mReceiveTimeoutSocket && timeout_ms == mReceiveTimeoutMs) {
    return true;
  }
  // A descriptor we have not set yet has the system's default: no time-out.
  if (mSocket != mReceiveTimeoutSocket && timeout_ms <= 0) {
    return true;
  }
  if (mSocket < 0) {
    errno = EBADF;
    return false;
  }
  timeval bound = {};
  if (timeout_ms > 0) {
    bound.tv_sec = timeout_ms / 1000;
    bound.tv_usec = (timeout_ms % 1000) * 1000;
  }
  if (setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound)) != 0) {
    return false;
  }
  mReceiveTimeoutSocket = mSocket;
  mReceiveTimeoutMs = timeout_ms;
  return true;
}

int CAsyncSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
  if (nBufLen < 0) {
    errno = EINVAL;
    return -1;
  }
  const size_t length = static_cast<size_t>(nBufLen);
  // A peer that went away must show as EPIPE, never as a signal that ends the
  // daemon.
  const int flags = nFlags | MSG_NOSIGNAL;
  if (mIoTimeoutMs <= 0) {
    ssize_t count;
    do {
      count = send(mSocket, lpBuf, length, flags);
    } while (count == -1 && errno == EINTR);
    return static_cast<int>(count);
  }
  const int descriptor = mSocket;
  return TimedTransfer(descriptor, POLLOUT, mIoTimeoutMs, [&](int extra_flags) {
    return send(descriptor, lpBuf, length, flags | extra_flags);
  });
}

bool CAsyncSocket::SetSockOpt(int nOptionName,
                              const void* lpOptionValue,
                              int nOptionLen,
                              int nLevel) {
  if (nOptionLen < 0) {
    errno = EINVAL;
    return false;
  }
  return setsockopt(mSocket, nLevel, nOptionName, lpOptionValue,
                    static_cast<socklen_t>(nOptionLen)) == 0;
}

bool CAsyncSocket::GetPeerName(CString& rPeerAddress, uint32_t& rPeerPort) {
  sockaddr_storage peer;
  socklen_t peer_length = sizeof(peer);
  if (getpeername(mSocket, reinterpret_cast<sockaddr*>(&peer), &peer_length) == -1) {
    return false;
  }
  if (peer.ss_family != AF_INET || peer_length < sizeof(sockaddr_in)) {
    errno = EAFNOSUPPORT;
    return false;
  }
  const sockaddr_in* peer_in = reinterpret_cast<const sockaddr_in*>(&peer);
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &peer_in->sin_addr, text, sizeof(text)) == nullptr) {
    return false;
  }
  rPeerAddress = text;
  rPeerPort = ntohs(peer_in->sin_port);
  return true;
}

int32_t CAsyncSocket::GetLastError() {
  return errno;
}

void CAsyncSocket::SetTimeouts(int connect_ms, int io_ms) {
  mConnectTimeoutMs = connect_ms;
  mIoTimeoutMs = io_ms;
}
