// Tells of changes of this computer's network: a routing netlink socket,
// subscribed to the kernel's announcements of links, addresses and routes
// (IPv4 and IPv6), served as a source of the calling thread's run loop.
//
// Each time the socket is readable the source reads what is there (a bounded
// number of datagrams per turn of the loop; the rest comes on the next) and,
// when any of it announced a change, calls its callback once. A burst of
// announcements, as when an interface comes up, so costs one call. When the
// kernel had to drop announcements (the socket's buffer overran), that counts
// as a change too, since one may have been lost.
//
// Only the kernel speaks on this socket: a datagram from any other sender (a
// local process can address a netlink socket directly) is dropped. Tests
// serve a socket pair in its place (AdoptForTesting) and write announcements
// into the other end.
//
// Open, use and destroy a source on one thread; the callback runs on that
// thread's loop and must not destroy the source.

#ifndef RAVELO_PLATFORM_REACHABILITY_NETLINK_CHANGE_SOURCE_H_
#define RAVELO_PLATFORM_REACHABILITY_NETLINK_CHANGE_SOURCE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/reachability/reachability.h"
#include "platform/time/run_loop.h"

namespace platform {

class NetlinkChangeSource final : public NetworkChangeSubscription {
 public:
  // Null, with the reason in |error_text| (may be null), when the socket
  // cannot be opened.
  static std::unique_ptr<NetlinkChangeSource> Open(std::function<void()> on_change,
                                                   std::string* error_text);

  // Whose datagrams count: the kernel's alone (a netlink socket), or any
  // sender's (a test's socket pair).
  enum class Senders { kKernelOnly, kAny };

  // Serves |fd| (a datagram socket; owned from now on) in place of the
  // socket Open makes. Tests only.
  static std::unique_ptr<NetlinkChangeSource> AdoptForTesting(int fd,
                                                              Senders senders,
                                                              std::function<void()> on_change);

  ~NetlinkChangeSource() override;
  NetlinkChangeSource(const NetlinkChangeSource&) = delete;
  NetlinkChangeSource& operator=(const NetlinkChangeSource&) = delete;

  // The number of announcements of links, addresses or routes among the
  // netlink messages in |data|. Other messages are skipped; a message whose
  // length runs past the data, or is shorter than a header, ends the count.
  static int CountChanges(const void* data, size_t length);

  // False once the socket failed or was closed at the other end; the source
  // then no longer watches it.
  bool watching() const { return source_ != 0; }

 private:
  NetlinkChangeSource(int fd, Senders senders, std::function<void()> on_change);

  void OnReadable();
  void StopWatching();

  const int fd_;
  const Senders senders_;
  const std::function<void()> on_change_;
  RunLoop* const loop_;
  SourceId source_ = 0;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_REACHABILITY_NETLINK_CHANGE_SOURCE_H_
