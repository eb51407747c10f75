// The one resolver: dotted addresses at once, names through the seam, and a
// look-up that never answers (each runs on a thread of its own) given up on
// after the caller's time-out.

#include "platform/reachability/name_resolver.h"

#include <arpa/inet.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/stuck_name_server.h"

namespace {

using Strings = std::vector<std::string>;

class NameResolverTest : public ::testing::Test {
 protected:
  // The seam is process-wide, so each test resets it and later tests do not inherit a fake
  // look-up.
  void TearDown() override { platform::SetNameLookupForTesting(nullptr); }
};

TEST_F(NameResolverTest, DottedAddressesStandForThemselvesWithoutALookUp) {
  // The look-up counts its calls, so any dotted address that reached it would leave lookups above
  // 0.
  int lookups = 0;
  platform::SetNameLookupForTesting([&lookups](const std::string&) {
    ++lookups;
    return Strings{"192.0.2.9"};
  });
  struct Case {
    const char* host;
    Strings expected;
  } cases[] = {
      {"127.0.0.1", {"127.0.0.1"}},
      {"10.1.1.7", {"10.1.1.7"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ResolveIPv4Within(c.host, 100), c.expected) << c.host;
    EXPECT_EQ(platform::ResolveIPv4(c.host), c.expected) << c.host;
  }
  EXPECT_EQ(lookups, 0);
}

TEST_F(NameResolverTest, NamesGoThroughTheInstalledLookUp) {
  const std::map<std::string, Strings> names = {
      {"server.library.example", {"192.0.2.1", "192.0.2.2"}}, {"bad.example", {"not an address"}}};
  platform::SetNameLookupForTesting([names](const std::string& host) {
    auto found = names.find(host);
    return found != names.end() ? found->second : Strings{};
  });
  // timed_out starts as true, so the check below proves the call clears it on a normal answer.
  bool timed_out = true;
  EXPECT_EQ(platform::ResolveIPv4Within("server.library.example", 5000, &timed_out),
            (Strings{"192.0.2.1", "192.0.2.2"}));
  EXPECT_FALSE(timed_out);
  // A name the look-up does not know gives an empty list, and that is not counted as a time-out.
  EXPECT_EQ(platform::ResolveIPv4Within("unknown.example", 5000, &timed_out), Strings{});
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(platform::ResolveIPv4("server.library.example").size(), 2u);

  in_addr address{};
  ASSERT_TRUE(platform::ResolveFirstIPv4Within("server.library.example", 5000, &address));
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &address, text, sizeof(text)), "192.0.2.1");
  EXPECT_FALSE(platform::ResolveFirstIPv4Within("bad.example", 5000, &address));
  EXPECT_FALSE(platform::ResolveFirstIPv4Within("unknown.example", 5000, &address));

  // A look-up that throws gives an empty result from both variants; the exception does not reach
  // the caller.
  platform::SetNameLookupForTesting([](const std::string&) -> Strings { throw 1; });
  EXPECT_EQ(platform::ResolveIPv4Within("server.library.example", 5000), Strings{});
  EXPECT_EQ(platform::ResolveIPv4("server.library.example"), Strings{});
}

TEST_F(NameResolverTest, ALookUpThatNeverAnswersIsGivenUpOnAfterTheTimeOut) {
  ravelo_test::StuckNameServer names;
  // Even a 0 ms time-out must report timed_out; each call takes at least its time-out and returns
  // well within two seconds after it.
  for (int64_t timeout_ms : {0, 1, 150}) {
    SCOPED_TRACE(timeout_ms);
    bool timed_out = false;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::ResolveIPv4Within("server.library.example", timeout_ms, &timed_out),
              Strings{});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(timed_out);
    EXPECT_GE(took, std::chrono::milliseconds(timeout_ms));
    EXPECT_LT(took, std::chrono::milliseconds(timeout_ms + 2000));
  }
  // Released, the next look-up answers; the abandoned ones end on their own.
  names.Release();
  bool timed_out = true;
  // The look-ups abandoned by the earlier time-outs do not block this one: it answers and clears
  // timed_out.
  EXPECT_EQ(platform::ResolveIPv4Within("server.library.example", 5000, &timed_out),
            Strings{"127.0.0.1"});
  EXPECT_FALSE(timed_out);
}

}  // namespace
