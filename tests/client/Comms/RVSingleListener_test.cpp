#include "client/Comms/RVSingleListener.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVVerbManager.h"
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

TEST_F(PeerCheckTest, NamesAreResolvedAgainOnlyWhenTheHostChanges) {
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

TEST(RVSingleListenerTest, DottedAddressesStandForThemselves) {
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, RVSingleListener::ResolveIPv4("127.0.0.1"));
  EXPECT_EQ(std::vector<std::string>{"10.1.1.7"}, RVSingleListener::ResolveIPv4("10.1.1.7"));
}

}  // namespace
