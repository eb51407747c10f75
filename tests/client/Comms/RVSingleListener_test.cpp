#include "client/Comms/RVSingleListener.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVVerbManager.h"
#include "platform/time/clock.h"
#include "tests/client/Comms/CommsTestUtil.h"

namespace {

using comms_test::CaptureLog;
using comms_test::MapStore;

// Names resolve from a table; every look-up is counted.
class PeerCheckTest : public ::testing::Test {
 protected:
  RVSingleListener::Resolver Resolver() {
    return [this](const std::string& host) {
      ++lookups_[host];
      const auto found = names_.find(host);
      return found == names_.end() ? std::vector<std::string>() : found->second;
    };
  }

  std::map<std::string, std::vector<std::string>> names_ = {
      {"ravelo.library.example", {"10.0.0.5", "10.0.0.6"}},
      {"push.library.example", {"10.0.0.9"}},
      {"127.0.0.1", {"127.0.0.1"}},
      {"10.1.1.7", {"10.1.1.7"}},
  };
  std::map<std::string, int> lookups_;
  RVVerbManager verbs_;
};

TEST_F(PeerCheckTest, OnlyTheServersAddressesMayPush) {
  MapStore store({{"Server Address", "ravelo.library.example"}});
  CRVServerInfo info(&store);
  RVSingleListener listener(28202, &info, &verbs_, 0, Resolver());
  EXPECT_TRUE(listener.IsAllowedPeer("10.0.0.5"));
  EXPECT_TRUE(listener.IsAllowedPeer("10.0.0.6"));
  EXPECT_FALSE(listener.IsAllowedPeer("10.1.1.7"));
  EXPECT_FALSE(listener.IsAllowedPeer("127.0.0.1"));
  EXPECT_FALSE(listener.IsAllowedPeer(""));
}

TEST_F(PeerCheckTest, ListedPushAddressesMayPushToo) {
  MapStore store({{"Server Address", "ravelo.library.example"},
                  {"Server Push Addresses", "10.1.1.7 push.library.example"}});
  CRVServerInfo info(&store);
  RVSingleListener listener(28202, &info, &verbs_, 0, Resolver());
  EXPECT_TRUE(listener.IsAllowedPeer("10.0.0.5"));
  EXPECT_TRUE(listener.IsAllowedPeer("10.1.1.7"));
  EXPECT_TRUE(listener.IsAllowedPeer("10.0.0.9"));
  EXPECT_FALSE(listener.IsAllowedPeer("10.0.0.10"));
}

TEST_F(PeerCheckTest, NamesAreResolvedAgainWhenTheHostChanges) {
  MapStore store(
      {{"Server Address", "ravelo.library.example"}, {"Server Push Addresses", "10.1.1.7"}});
  CRVServerInfo info(&store);
  RVSingleListener listener(28202, &info, &verbs_, 0, Resolver());
  for (int i = 0; i < 3; ++i) {
    listener.IsAllowedPeer("10.0.0.5");
  }
  EXPECT_EQ(1, lookups_["ravelo.library.example"]);
  EXPECT_EQ(1, lookups_["10.1.1.7"]);

  // Adopting a listed address: the server's name no longer counts.
  info.SetHostAddress("10.1.1.7");
  EXPECT_TRUE(listener.IsAllowedPeer("10.1.1.7"));
  EXPECT_FALSE(listener.IsAllowedPeer("10.0.0.5"));
  EXPECT_EQ(1, lookups_["ravelo.library.example"]);
  EXPECT_EQ(3, lookups_["10.1.1.7"]);
  // The check does not hide the change from the server link.
  EXPECT_TRUE(info.HasHostChanged());
}

TEST_F(PeerCheckTest, UnresolvableServerLetsOnlyListedAddressesThrough) {
  CaptureLog log;
  MapStore store({{"Server Push Addresses", "10.1.1.7"}});
  CRVServerInfo info(&store);
  RVSingleListener listener(28202, &info, &verbs_, 0, Resolver());
  EXPECT_TRUE(listener.IsAllowedPeer("10.1.1.7"));
  EXPECT_FALSE(listener.IsAllowedPeer("10.0.0.5"));
  EXPECT_TRUE(log.Contains("\"ravelo-server.invalid\" does not resolve")) << log.Text();
}

// A name that did not resolve once is looked up again, at most once every
// 10 seconds, so its server can push as soon as it resolves.
TEST_F(PeerCheckTest, PushesAreAcceptedAfterAFailedLookUpOnceTheNameResolves) {
  platform::ScopedManualClock clock;
  MapStore store({{"Server Address", "new.library.example"}});
  CRVServerInfo info(&store);
  RVSingleListener listener(28202, &info, &verbs_, 0, Resolver());
  EXPECT_FALSE(listener.IsAllowedPeer("10.0.0.7"));
  EXPECT_EQ(1, lookups_["new.library.example"]);

  names_["new.library.example"] = {"10.0.0.7"};
  clock->Advance(9 * 1000 * 1000);
  EXPECT_FALSE(listener.IsAllowedPeer("10.0.0.7")) << "not before 10 seconds";
  EXPECT_EQ(1, lookups_["new.library.example"]);
  clock->Advance(1000 * 1000);
  EXPECT_TRUE(listener.IsAllowedPeer("10.0.0.7"));
  EXPECT_EQ(2, lookups_["new.library.example"]);
  // Resolved now: known peers cost no look-up.
  clock->Advance(60 * 1000 * 1000);
  EXPECT_TRUE(listener.IsAllowedPeer("10.0.0.7"));
  EXPECT_EQ(2, lookups_["new.library.example"]);
}

// A server that moves to a new address is found again when it connects from
// there, and the computer's setting still names it.
TEST_F(PeerCheckTest, PushesAreAcceptedAfterTheNameMovesToANewAddress) {
  platform::ScopedManualClock clock;
  MapStore store({{"Server Address", "ravelo.library.example"}});
  CRVServerInfo info(&store);
  RVSingleListener listener(28202, &info, &verbs_, 0, Resolver());
  EXPECT_EQ(RVSingleListener::Peer::kServerName, listener.ClassifyPeer("10.0.0.5"));

  names_["ravelo.library.example"] = {"10.0.0.8"};
  clock->Advance(RVSingleListener::kResolveAgainAfterMicros);
  EXPECT_EQ(RVSingleListener::Peer::kServerName, listener.ClassifyPeer("10.0.0.8"));
  EXPECT_EQ(RVSingleListener::Peer::kRefused, listener.ClassifyPeer("10.0.0.5"));
  // Strangers do not make the listener look up on every connection.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(listener.IsAllowedPeer("10.6.6.6"));
  }
  EXPECT_EQ(2, lookups_["ravelo.library.example"]);
  EXPECT_STREQ("ravelo.library.example", info.PeekHostAddress().c_str());
}

TEST_F(PeerCheckTest, PushAddressesAreToldApartFromTheServersOwn) {
  MapStore store({{"Server Address", "ravelo.library.example"},
                  {"Server Push Addresses", "10.0.0.5 push.library.example"}});
  CRVServerInfo info(&store);
  RVSingleListener listener(28202, &info, &verbs_, 0, Resolver());
  // The name's own address stays the name's, even when listed as well.
  EXPECT_EQ(RVSingleListener::Peer::kServerName, listener.ClassifyPeer("10.0.0.5"));
  EXPECT_EQ(RVSingleListener::Peer::kPushAddress, listener.ClassifyPeer("10.0.0.9"));
  EXPECT_EQ(RVSingleListener::Peer::kRefused, listener.ClassifyPeer("10.0.0.10"));
}

// The check the poll loop makes never resolves: it tells a peer that may go
// on now from one that waits for a look-up and one refused outright.
TEST_F(PeerCheckTest, CheckingAPeerNeverResolvesAndSaysWhenALookUpIsDue) {
  using Peer = RVSingleListener::Peer;
  struct Row {
    const char* address;
    Peer peer;
    bool allowed_now;
    bool lookup_due;
  };
  platform::ScopedManualClock clock;
  MapStore store({{"Server Address", "ravelo.library.example"},
                  {"Server Push Addresses", "push.library.example"}});
  CRVServerInfo info(&store);
  RVSingleListener listener(28202, &info, &verbs_, 0, Resolver());
  auto expect_rows = [&](const char* state, std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(state) + ": " + row.address);
      const RVSingleListener::PeerCheck check = listener.CheckPeer(row.address);
      EXPECT_EQ(row.peer, check.peer);
      EXPECT_EQ(row.allowed_now, check.allowed_now);
      EXPECT_EQ(row.lookup_due, check.lookup_due);
    }
  };

  expect_rows("nothing resolved yet", {{"10.0.0.5", Peer::kRefused, false, true},
                                       {"10.0.0.9", Peer::kRefused, false, true}});
  EXPECT_TRUE(lookups_.empty());

  ASSERT_EQ(Peer::kServerName, listener.ClassifyPeer("10.0.0.5"));
  expect_rows("just resolved", {{"10.0.0.5", Peer::kServerName, true, false},
                                {"10.0.0.9", Peer::kPushAddress, true, false},
                                {"10.6.6.6", Peer::kRefused, false, false}});

  clock->Advance(RVSingleListener::kResolveAgainAfterMicros);
  expect_rows("10 s on", {{"10.0.0.5", Peer::kServerName, true, false},
                          {"10.0.0.9", Peer::kPushAddress, true, false},
                          {"10.6.6.6", Peer::kRefused, false, true}});

  // The set was resolved for the old host: its server addresses wait for a
  // look-up, the listed push addresses still go on.
  info.SetHostAddress("10.1.1.7");
  expect_rows("host changed", {{"10.0.0.5", Peer::kServerName, false, true},
                               {"10.0.0.9", Peer::kPushAddress, true, true},
                               {"10.1.1.7", Peer::kRefused, false, true}});

  EXPECT_EQ(1, lookups_["ravelo.library.example"]);
  EXPECT_EQ(1, lookups_["push.library.example"]);
  EXPECT_EQ(0, lookups_["10.1.1.7"]);
}

TEST(RVSingleListenerTest, DottedAddressesStandForThemselves) {
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, RVSingleListener::ResolveIPv4("127.0.0.1"));
  EXPECT_EQ(std::vector<std::string>{"10.1.1.7"}, RVSingleListener::ResolveIPv4("10.1.1.7"));
}

}  // namespace
