/*
 * Answers whether a host responds to an ICMP echo, with every socket call routed through a
 * Transport. HostAlive opens the socket, sets its receive time-out, resolves the host, then for
 * each try builds a request from the two process-wide counters, sends it and waits for any
 * datagram. Each exit path closes the socket before returning. The atomic test pointer replaces
 * the system transport for the plain HostAlive.
 */
#include "library/hxcom/HXIcmpPing.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "platform/reachability/name_resolver.h"
#include "platform/time/clock.h"

namespace {

constexpr uint8_t kEchoRequestType = 8;
// Bytes 8 to 15 stay zero from the memset; from byte 16 on, each byte is its index plus 16, so
// byte 16 holds 32 and byte 47 holds 63.
constexpr size_t kFillerOffset = 16;

// Process-wide; the first request of the process carries 1 in both.
std::atomic<uint32_t> gIdentifier{1};
// fetch_add hands out the old value and the caller keeps the low 16 bits, so a counter at 65536
// sends 0.
std::atomic<uint32_t> gSequence{1};

// Null means the system transport; the release store in SetTransportForTesting pairs with the
// acquire load in GetTransport.
std::atomic<HXIcmpPing::Transport*> gTestTransport{nullptr};

class SystemIcmpTransport final : public HXIcmpPing::Transport {
 public:
  int Open() override { return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }

  bool SetReceiveTimeout(int socket, int64_t milliseconds) override {
    timeval time_out = {};
    time_out.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // 2500 ms splits into 2 s and 500000 µs.
    time_out.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &time_out, sizeof(time_out)) == 0;
  }

  ssize_t SendTo(int socket,
                 const void* data,
                 size_t length,
                 const sockaddr_in& destination) override {
    // Only EINTR retries; any other failure is returned with errno as sendto set it.
    for (;;) {
      ssize_t sent = sendto(socket, data, length, MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
      if (sent >= 0 || errno != EINTR) {
        return sent;
      }
    }
  }

  // Waits with poll rather than on the socket's own time-out, so the wait
  // follows the injectable clock and stays bounded even when the socket
  // option could not be set.
  ssize_t Receive(int socket, void* buffer, size_t length, int64_t milliseconds) override {
    const int64_t deadline = platform::GetClock().MonotonicMicros() + milliseconds * 1000;
    for (;;) {
      int64_t remaining = deadline - platform::GetClock().MonotonicMicros();
      if (remaining < 0) {
        remaining = 0;
      }
      // Rounds up to whole milliseconds, so 1500 µs left waits 2 ms, and 1 µs waits 1 ms rather
      // than a busy zero-length poll.
      int64_t wait_ms = (remaining + 999) / 1000;
      pollfd entry = {socket, POLLIN, 0};
      // poll takes an int time-out, so very long waits are clamped to INT_MAX.
      int ready = poll(&entry, 1, static_cast<int>(wait_ms > INT_MAX ? INT_MAX : wait_ms));
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        return -1;
      }
      if (ready == 0) {
        errno = EAGAIN;
        return -1;
      }
      // Non-blocking even after poll reported the socket readable, so an empty read cannot block
      // on the socket's own time-out.
      ssize_t received = recv(socket, buffer, length, MSG_DONTWAIT);
      if (received >= 0) {
        return received;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return -1;
      }
      // Past the deadline with nothing read counts as a time-out; otherwise the loop waits out
      // what is left.
      if (remaining == 0) {
        errno = EAGAIN;
        return -1;
      }
    }
  }

  int Close(int socket) override { return close(socket); }
};

// The host as a dotted IPv4 address, else the first IPv4 address of a name
// look-up that answers within |timeout_ms|.
bool ResolveHost(const char* host, int64_t timeout_ms, sockaddr_in* destination) {
  if (host == nullptr || *host == '\0') {
    return false;
  }
  // Zeroing leaves the port and padding 0.
  memset(destination, 0, sizeof(*destination));
  destination->sin_family = AF_INET;
  return platform::ResolveFirstIPv4Within(host, timeout_ms, &destination->sin_addr);
}

// Close failures are logged only where the caller asks; the error paths pass false.
void CloseSocket(HXIcmpPing::Transport& transport, int socket, bool log_failure) {
  if (transport.Close(socket) != 0 && log_failure) {
    ReportDebug(4, "HXIcmpPing::HostAlive - Failed to close socket.");
  }
}

}  // namespace

bool HXIcmpPing::HostAlive(const char* host, int32_t tries, int32_t timeout) {
  return HostAlive(GetTransport(), host, tries, timeout);
}

bool HXIcmpPing::HostAlive(Transport& transport, const char* host, int32_t tries, int32_t timeout) {
  HXTraceScope trace("HXIcmpPing::HostAlive", 0, 1);

  int socket = transport.Open();
  if (socket < 0) {
    ReportError("HXIcmpPing::HostAlive - Failed to open socket: %d.", errno);
    return false;
  }

  // Seconds become milliseconds, widened before multiplying so a large time-out cannot overflow
  // int; 0 or less gives the default, 2000 ms.
  const int64_t wait_ms =
      static_cast<int64_t>(timeout > 0 ? timeout : kDefaultTimeoutSeconds) * 1000;
  // Failure is only logged: Receive still bounds each wait with poll.
  if (!transport.SetReceiveTimeout(socket, wait_ms)) {
    ReportError("HXIcmpPing::HostAlive - Failed to set timeout options: %d", errno);
  }

  sockaddr_in destination;
  // The name look-up may take as long as one try's wait.
  if (!ResolveHost(host, wait_ms, &destination)) {
    ReportDebug(4, "HXIcmpPing::HostAlive - Could not resolve host address.");
    CloseSocket(transport, socket, false);
    return false;
  }

  uint8_t reply[kReplyBufferSize];
  // With tries 0 or less no request is sent and the call ends in the give-up path.
  for (int32_t attempt = 0; attempt < tries; ++attempt) {
    uint8_t request[kRequestSize];
    BuildRequest(request, static_cast<uint16_t>(gIdentifier.fetch_add(1) & 0xFFFF),
                 static_cast<uint16_t>(gSequence.fetch_add(1) & 0xFFFF));
    if (transport.SendTo(socket, request, sizeof(request), destination) < 0) {
      ReportDebug(4, "HXIcmpPing::HostAlive - Ping send failed.");
      CloseSocket(transport, socket, false);
      return false;
    }
    // Whatever arrives counts: the host is judged reachable, not the reply
    // matched to the request.
    ssize_t received = transport.Receive(socket, reply, sizeof(reply), wait_ms);
    if (received >= 0) {
      CloseSocket(transport, socket, true);
      ReportDebug(4, "HXIcmpPing::HostAlive - Ping succeeded.");
      return true;
    }
    // A time-out moves on to the next try with fresh identifier and sequence; any other receive
    // error ends the call.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ReportDebug(4, "HXIcmpPing::HostAlive - Timed out waiting for reply.");
      continue;
    }
    ReportDebug(4, "HXIcmpPing::HostAlive - Failed to receive reply.");
    CloseSocket(transport, socket, false);
    return false;
  }

  ReportDebug(4, "HXIcmpPing::HostAlive - Ping failed %d times. Giving up.", tries);
  CloseSocket(transport, socket, true);
  return false;
}

void HXIcmpPing::BuildRequest(uint8_t (&request)[kRequestSize],
                              uint16_t identifier,
                              uint16_t sequence) {
  // The checksum field (bytes 2 and 3) must be zero while the checksum is computed.
  memset(request, 0, sizeof(request));
  request[0] = kEchoRequestType;
  request[1] = 0;
  memcpy(request + 4, &identifier, sizeof(identifier));
  memcpy(request + 6, &sequence, sizeof(sequence));
  for (size_t i = kFillerOffset; i < kRequestSize; ++i) {
    request[i] = static_cast<uint8_t>(i + 16);
  }
  // Stored in the same host byte order Checksum reads words in, so summing the finished request
  // folds to all ones.
  uint16_t checksum = Checksum(request, sizeof(request));
  memcpy(request + 2, &checksum, sizeof(checksum));
}

uint16_t HXIcmpPing::Checksum(const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint64_t sum = 0;
  // A 64-bit sum cannot overflow for any buffer this code passes.
  while (length > 1) {
    uint16_t word;
    memcpy(&word, bytes, sizeof(word));
    sum += word;
    bytes += 2;
    length -= 2;
  }
  if (length == 1) {
    const uint8_t last[2] = {bytes[0], 0};
    uint16_t word;
    memcpy(&word, last, sizeof(word));
    sum += word;
  }
  // Folds carries back in: 0x1FFFE becomes 0xFFFF, whose complement returned below is 0.
  while ((sum >> 16) != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

HXIcmpPing::Transport& HXIcmpPing::GetTransport() {
  Transport* transport = gTestTransport.load(std::memory_order_acquire);
  return transport != nullptr ? *transport : SystemTransport();
}

void HXIcmpPing::SetTransportForTesting(Transport* transport) {
  gTestTransport.store(transport, std::memory_order_release);
}

HXIcmpPing::Transport& HXIcmpPing::SystemTransport() {
  // Initialised once under the language's rule for local statics and never deleted.
  static SystemIcmpTransport* transport = new SystemIcmpTransport();
  return *transport;
}
