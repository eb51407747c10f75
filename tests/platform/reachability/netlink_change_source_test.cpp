/*
 * Tests the routing-netlink change source in three layers. CountChanges is fed hand-built
 * datagrams to check which message types count and how bad lengths end the count. A Unix seqpacket
 * pair adopted in place of a netlink socket drives the source through this thread's run loop,
 * covering how bursts are coalesced, garbage, and a hang-up. Real netlink sockets then check that
 * kernel-only mode ignores other senders and that Open succeeds.
 */
#include "platform/reachability/netlink_change_source.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/time/run_loop.h"

namespace {

using platform::NetlinkChangeSource;
using platform::RunLoop;
using Senders = platform::NetlinkChangeSource::Senders;
using namespace std::chrono_literals;

// Netlink messages of the given types, each a bare header padded to its
// alignment, one after another as the kernel packs them into a datagram.
std::string Messages(std::initializer_list<uint16_t> types) {
  // With the usual 16-byte nlmsghdr and 12-byte rtmsg, each message declares nlmsg_len 28 and
  // takes 32 bytes, so two types give 64 bytes.
  std::string data;
  for (uint16_t type : types) {
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    header.nlmsg_type = type;
    std::string message(NLMSG_ALIGN(header.nlmsg_len), '\0');
    memcpy(message.data(), &header, sizeof(header));
    data += message;
  }
  return data;
}

// Only the first message's nlmsg_len is overwritten, because it is the header's first field; the
// rest of the data keeps its own lengths.
std::string WithLength(std::string data, uint32_t length) {
  memcpy(data.data(), &length, sizeof(length));
  return data;
}

TEST(NetlinkChangeSourceTest, CountsAnnouncementsOfLinksAddressesAndRoutes) {
  struct Case {
    const char* name;
    std::string data;
    int changes;
  };
  // In "length below a header", the first message claims 4 bytes, so the count stops before a
  // valid second message and gives 0. In "cut short", the second message has 20 bytes, enough for
  // a header but less than its declared 28, so only the first message counts.
  const Case cases[] = {
      {"nothing", "", 0},
      {"shorter than a header", std::string(8, '\0'), 0},
      {"a new route", Messages({RTM_NEWROUTE}), 1},
      {"every kind",
       Messages({RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE, RTM_DELROUTE}),
       6},
      {"neighbours and rules are no change", Messages({RTM_NEWNEIGH, RTM_NEWRULE, NLMSG_DONE}), 0},
      {"mixed", Messages({RTM_NEWNEIGH, RTM_DELADDR}), 1},
      {"length below a header ends the count", WithLength(Messages({RTM_NEWROUTE, RTM_NEWLINK}), 4),
       0},
      {"length past the data ends the count",
       Messages({RTM_NEWLINK}) + WithLength(Messages({RTM_NEWROUTE}), 4096), 1},
      {"last message cut short", Messages({RTM_NEWLINK}) + Messages({RTM_NEWROUTE}).substr(0, 20),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NetlinkChangeSource::CountChanges(c.data.data(), c.data.size()), c.changes);
  }
}

class AdoptedSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // SOCK_SEQPACKET keeps each send as one datagram, as netlink does, so the source reads whole
    // messages.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    // kAny is needed because the socketpair peer is not the kernel; a kernel-only source would
    // drop everything sent here.
    source_ = NetlinkChangeSource::AdoptForTesting(fds[0], Senders::kAny, [this] { ++changes_; });
    ASSERT_TRUE(source_->watching());
  }
  void TearDown() override {
    if (peer_ >= 0)
      close(peer_);
  }

  void Send(const std::string& datagram) {
    ASSERT_EQ(send(peer_, datagram.data(), datagram.size(), 0),
              static_cast<ssize_t>(datagram.size()));
  }

  RunLoop* loop_ = RunLoop::Current();
  int peer_ = -1;
  std::unique_ptr<NetlinkChangeSource> source_;
  int changes_ = 0;
};

TEST_F(AdoptedSourceTest, AnAnnouncementCallsOnce) {
  Send(Messages({RTM_NEWROUTE}));
  loop_->RunUntilIdle();
  EXPECT_EQ(changes_, 1);
  // The second idle run shows the datagram is consumed once, not reported again.
  loop_->RunUntilIdle();
  EXPECT_EQ(changes_, 1);
}

TEST_F(AdoptedSourceTest, ABurstCallsOnce) {
  // Three datagrams are queued before the loop runs; the source must read them all and call once.
  Send(Messages({RTM_NEWLINK, RTM_NEWADDR}));
  Send(Messages({RTM_NEWROUTE}));
  Send(Messages({RTM_NEWROUTE}));
  loop_->RunUntilIdle();
  EXPECT_EQ(changes_, 1);
}

TEST_F(AdoptedSourceTest, OtherMessagesAndGarbageCallNot) {
  Send(Messages({RTM_NEWNEIGH}));
  Send(std::string(3, '\xff'));
  // A declared length of 0 is below a header, so this datagram counts as no change.
  Send(WithLength(Messages({RTM_NEWROUTE}), 0));
  loop_->RunUntilIdle();
  EXPECT_EQ(changes_, 0);
  // Malformed input leaves the source watching; only a hang-up drops it.
  EXPECT_TRUE(source_->watching());
}

TEST_F(AdoptedSourceTest, ClosedSocketIsDroppedRatherThanSpinningTheLoop) {
  close(peer_);
  peer_ = -1;
  // A source left on a hung-up socket would be ready forever and this would
  // never return.
  loop_->RunUntilIdle();
  EXPECT_FALSE(source_->watching());
  EXPECT_EQ(changes_, 0);
}

// A routing netlink socket bound to no group, so only what is sent to it
// directly arrives; its port id is what a sender addresses.
int OpenNetlinkSocket(uint32_t* port_id) {
  // A raw NETLINK_ROUTE socket carries routing netlink messages, as the kernel's announcements do.
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0)
    return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  socklen_t length = sizeof(local);
  // Binding with nl_pid 0 lets the kernel choose the port id, and getsockname reads the chosen id
  // back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    close(fd);
    return -1;
  }
  *port_id = local.nl_pid;
  return fd;
}

// A local process can address a netlink socket directly; only the kernel's
// announcements count.
TEST(NetlinkChangeSourceTest, IgnoresSendersOtherThanTheKernel) {
  for (Senders senders : {Senders::kAny, Senders::kKernelOnly}) {
    SCOPED_TRACE(senders == Senders::kAny ? "any sender" : "kernel only");
    uint32_t port_id = 0;
    int fd = OpenNetlinkSocket(&port_id);
    // Without routing netlink, for example in a sandbox, the test is skipped, not failed.
    if (fd < 0)
      GTEST_SKIP() << "no routing netlink here";
    int changes = 0;
    auto source = NetlinkChangeSource::AdoptForTesting(fd, senders, [&] { ++changes; });
    uint32_t sender_id = 0;
    int sender = OpenNetlinkSocket(&sender_id);
    ASSERT_GE(sender, 0);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    // The datagram is addressed to the source's own port id, so it comes from a user socket whose
    // nonzero port id marks it as not the kernel.
    to.nl_pid = port_id;
    std::string message = Messages({RTM_NEWROUTE});
    ASSERT_EQ(sendto(sender, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to)),
              static_cast<ssize_t>(message.size()));
    // The datagram is already queued at the receiver, so closing the sender first does not lose
    // it.
    close(sender);
    RunLoop::Current()->RunUntilIdle();
    // With any sender allowed it arrives, so its absence below is the check.
    EXPECT_EQ(changes, senders == Senders::kAny ? 1 : 0);
  }
}

TEST(NetlinkChangeSourceTest, OpensTheKernelsRoutingSocket) {
  std::string error;
  // Open binds a real routing netlink socket, so this needs a kernel that provides one.
  auto source = NetlinkChangeSource::Open([] {}, &error);
  ASSERT_NE(source, nullptr) << error;
  EXPECT_TRUE(source->watching());
  // Nothing the kernel says while the test runs may break the loop.
  RunLoop::Current()->RunUntilIdle();
}

}  // namespace
