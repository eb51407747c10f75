#include "tools/plugin_bundle/logind_session.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

struct IdleCase {
  bool idle_hint;
  uint64_t since_usec;
  uint64_t now_usec;
  int64_t seconds;
};

TEST(LogindSessionTest, IdleSecondsFromTheHint) {
  const IdleCase cases[] = {
      {false, 1000000, 500000000, 0},    // not idle: the stamp is when it woke
      {true, 1000000, 1000000, 0},       // idle since just now
      {true, 1000000, 2999999, 1},       // whole seconds, cut down
      {true, 5000000, 905000000, 900},   // fifteen minutes
      {true, 0, 905000000, 0},           // no stamp: cannot tell
      {true, 905000000, 5000000, 0},     // stamp in the future: cannot tell
      {true, 1, UINT64_MAX, INT32_MAX},  // more than an int holds
  };
  for (const IdleCase& c : cases) {
    EXPECT_EQ(plugin_tools::IdleSecondsFrom(c.idle_hint, c.since_usec, c.now_usec), c.seconds)
        << c.idle_hint << " " << c.since_usec << " " << c.now_usec;
  }
}

}  // namespace
