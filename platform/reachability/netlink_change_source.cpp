/*
 * Watches the kernel's routing netlink announcements and turns each burst of them into at most one
 * callback on the creating thread's run loop. Open makes a non-blocking socket bound to the link,
 * address and route groups. The constructor registers the socket with RunLoop::Current(), so a
 * source must be made on the thread whose loop serves it. OnReadable drains a bounded number of
 * datagrams, drops those from other senders and scans the rest with CountChanges. The destructor
 * calls StopWatching before closing the descriptor, so the loop is never left polling a closed fd.
 */
#include "platform/reachability/netlink_change_source.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Large enough for any datagram the kernel sends on this socket (it sizes
// them to a page, or 8 KiB on large-page machines); a longer one comes
// truncated and still counts as a change.
constexpr size_t kReceiveBytes = 32 * 1024;

// Datagrams read per turn of the loop, so a flood cannot hold the loop.
constexpr int kDatagramsPerTurn = 64;

constexpr uint16_t kChangeTypes[] = {
    RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE, RTM_DELROUTE,
};

constexpr unsigned kChangeGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

std::string ErrnoText(const char* what, int error) {
  return std::string(what) + ": " + std::system_category().message(error);
}

}  // namespace

std::unique_ptr<NetlinkChangeSource> NetlinkChangeSource::Open(std::function<void()> on_change,
                                                               std::string* error_text) {
  // SOCK_NONBLOCK lets a drained socket end the read loop with EAGAIN instead of blocking the run
  // loop.
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    if (error_text)
      *error_text = ErrnoText("netlink socket", errno);
    return nullptr;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = kChangeGroups;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    if (error_text)
      *error_text = ErrnoText("netlink bind", errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<NetlinkChangeSource>(
      new NetlinkChangeSource(fd, Senders::kKernelOnly, std::move(on_change)));
}

std::unique_ptr<NetlinkChangeSource>
NetlinkChangeSource::AdoptForTesting(int fd, Senders senders, std::function<void()> on_change) {
  return std::unique_ptr<NetlinkChangeSource>(
      new NetlinkChangeSource(fd, senders, std::move(on_change)));
}

NetlinkChangeSource::NetlinkChangeSource(int fd, Senders senders, std::function<void()> on_change)
    : fd_(fd), senders_(senders), on_change_(std::move(on_change)), loop_(RunLoop::Current()) {
  source_ = loop_->AddFd(fd_, POLLIN, [this](short) { OnReadable(); });
}

NetlinkChangeSource::~NetlinkChangeSource() {
  StopWatching();
  close(fd_);
}

int NetlinkChangeSource::CountChanges(const void* data, size_t length) {
  int changes = 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t offset = 0;
  while (length - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    // Copied out because a message inside the byte buffer need not be aligned for nlmsghdr.
    memcpy(&header, bytes + offset, sizeof(header));
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset)
      break;
    if (std::find(std::begin(kChangeTypes), std::end(kChangeTypes), header.nlmsg_type) !=
        std::end(kChangeTypes))
      ++changes;
    // Messages are padded to 4 bytes. For example, a 17-byte message steps 20; if only 17 bytes
    // remain, it is still counted and the scan ends, so offset never passes length and the
    // subtraction above cannot wrap.
    size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step > length - offset)
      break;
    offset += step;
  }
  return changes;
}

void NetlinkChangeSource::OnReadable() {
  std::vector<unsigned char> buffer(kReceiveBytes);
  bool changed = false;
  for (int i = 0; i < kDatagramsPerTurn; ++i) {
    sockaddr_nl sender{};
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // MSG_DONTWAIT also keeps an adopted test descriptor, which may be blocking, from stalling the
    // loop.
    ssize_t got = recvmsg(fd_, &message, MSG_DONTWAIT);
    if (got < 0) {
      // A retry uses up one of the turn's reads, so interruptions cannot loop forever.
      if (errno == EINTR)
        continue;
      if (errno == ENOBUFS) {  // announcements were dropped: one may have been a change
        changed = true;
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        StopWatching();  // a broken socket would keep the loop spinning
      break;
    }
    bool kernel_only = senders_ == Senders::kKernelOnly;
    if (got == 0 && !kernel_only) {  // the test's end of the pair is closed
      StopWatching();
      break;
    }
    // The kernel sends with port id 0; anything else came from a local process.
    if (kernel_only && (message.msg_namelen < sizeof(sender) || sender.nl_family != AF_NETLINK ||
                        sender.nl_pid != 0))
      continue;
    // A truncated datagram is not parsed further; it counts as a change.
    if ((message.msg_flags & MSG_TRUNC) != 0 ||
        CountChanges(buffer.data(), static_cast<size_t>(got)) > 0)
      changed = true;
  }
  if (changed && on_change_)
    on_change_();
}

void NetlinkChangeSource::StopWatching() {
  // Zero marks "not watching", so a second call, such as from the destructor after a socket
  // failure, removes nothing twice.
  if (source_ != 0) {
    loop_->RemoveFd(source_);
    source_ = 0;
  }
}

}  // namespace platform
