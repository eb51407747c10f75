// HXIcmpPing: tells whether a host answers at all, by ICMP echo over a raw
// socket, so that the server link does not spend a TCP connection attempt on
// a host that is down. Only the superuser can open the raw socket; anyone
// else gets false at once.
//
// Static operations only; each call owns its socket and its request buffer,
// so any thread may call at any time. The two request counters are
// process-wide and atomic.
//
// Every socket operation goes through a Transport, so tests can script
// answers, silences and failures without waiting. The Linux raw socket has no
// no-SIGPIPE option and never raises the signal, so none is set.

#ifndef RAVELO_LIBRARY_HXCOM_HXICMPPING_H_
#define RAVELO_LIBRARY_HXCOM_HXICMPPING_H_

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

class HXIcmpPing {
 public:
  // Size of one echo request on the wire.
  static constexpr size_t kRequestSize = 48;
  // Size of the buffer one reply is received into.
  static constexpr size_t kReplyBufferSize = 324;
  // The wait per try when the caller's time-out is 0 or less (a setting
  // that is not a number reads as 0): never an unbounded wait.
  static constexpr int32_t kDefaultTimeoutSeconds = 2;

  // The socket operations of one ping. Each reports failure as the system
  // calls do: -1 (or false) with errno set. The real one may be used by
  // several threads at once; a test's fake is used by one call at a time.
  class Transport {
   public:
    virtual ~Transport() = default;
    // An IPv4 raw ICMP socket; -1 and errno (EPERM when not root).
    virtual int Open() = 0;
    // The socket's own receive time-out.
    virtual bool SetReceiveTimeout(int socket, int64_t milliseconds) = 0;
    virtual ssize_t SendTo(int socket,
                           const void* data,
                           size_t length,
                           const sockaddr_in& destination) = 0;
    // One datagram, waiting at most |milliseconds|; when nothing came in
    // time, -1 with errno EAGAIN.
    virtual ssize_t Receive(int socket, void* buffer, size_t length, int64_t milliseconds) = 0;
    virtual int Close(int socket) = 0;
  };

  HXIcmpPing() = delete;

  // True when anything arrives on the socket within one of |tries| waits of
  // |timeout| seconds after an echo request to |host| (a dotted IPv4
  // address or a host name). Every failure is logged and gives false;
  // nothing is raised.
  static bool HostAlive(const char* host, int32_t tries, int32_t timeout);
  // The same over |transport| (not owned).
  static bool HostAlive(Transport& transport, const char* host, int32_t tries, int32_t timeout);

  // Fills |request| with an echo request carrying |identifier| and
  // |sequence| in host byte order, checksum included.
  static void BuildRequest(uint8_t (&request)[kRequestSize],
                           uint16_t identifier,
                           uint16_t sequence);
  // The Internet checksum (RFC 1071) over 16-bit words read in host byte
  // order; a trailing odd byte is padded with a zero byte.
  static uint16_t Checksum(const void* data, size_t length);

  // The transport the plain HostAlive uses: the system's unless a
  // test installed another. |transport| is not owned; nullptr puts the
  // system's back. Tests only, installed before threads ping.
  static Transport& GetTransport();
  static void SetTransportForTesting(Transport* transport);
  // The system's raw sockets. Never destroyed.
  static Transport& SystemTransport();
};

#endif  // RAVELO_LIBRARY_HXCOM_HXICMPPING_H_
