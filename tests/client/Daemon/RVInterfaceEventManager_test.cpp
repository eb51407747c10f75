/*
 * Checks that RVInterfaceEventManager turns broadcasts into two flags. Each case posts its names
 * and drains the run loop so they are delivered on this thread. It then reads the cancel and
 * refresh flags twice, expecting the case's pair first and both flags false the second time, since
 * a read clears them.
 */
#include "client/Daemon/RVInterfaceEventManager.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "library/hx/HXBroadcastListener.h"
#include "platform/time/run_loop.h"

namespace {

// The defaulted == lets whole vectors of reads be compared in one EXPECT_EQ.
struct Flags {
  bool cancel;
  bool refresh;
  bool operator==(const Flags&) const = default;
};

// Posts |names|, delivers them on this thread, then reads both flags twice:
// the second read shows that the first cleared them.
std::vector<Flags> PostAndRead(RVInterfaceEventManager& events,
                               const std::vector<const char*>& names) {
  for (const char* name : names) {
    HXBroadcastListener::PostBroadcast(name);
  }
  platform::RunLoop::Current()->RunUntilIdle();
  std::vector<Flags> reads;
  for (int i = 0; i < 2; ++i) {
    // In every pair, cancel is read before refresh.
    const bool cancel = events.ShouldCancelSession();
    reads.push_back({cancel, events.ShouldRefreshInterface()});
  }
  return reads;
}

struct Case {
  const char* name;
  std::vector<const char*> broadcasts;
  Flags first_read;
};

// Names the case in test output.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class RVInterfaceEventManagerTest : public ::testing::TestWithParam<Case> {};

TEST_P(RVInterfaceEventManagerTest, EachBroadcastSetsItsFlagAndAReadClearsIt) {
  RVInterfaceEventManager events;
  // The second read is always all false, whatever the first one was.
  const std::vector<Flags> expected = {GetParam().first_read, {false, false}};
  EXPECT_EQ(expected, PostAndRead(events, GetParam().broadcasts));
}

// Either of two names sets the refresh flag. Posting one name twice still reads as a single true,
// and names the manager does not handle leave both flags false.
INSTANTIATE_TEST_SUITE_P(
    Broadcasts,
    RVInterfaceEventManagerTest,
    ::testing::Values(
        Case{"Nothing", {}, {false, false}},
        Case{"ConfigRefreshed", {"com.halvex.ravelo.configrefreshed"}, {false, true}},
        Case{"RefreshInterface", {"com.halvex.ravelo.refreshinterface"}, {false, true}},
        // Two between reads leave one true flag.
        Case{"RefreshTwice",
             {"com.halvex.ravelo.refreshinterface", "com.halvex.ravelo.refreshinterface"},
             {false, true}},
        Case{"SessionTimeout", {"com.halvex.ravelo.sessiontimeout"}, {true, false}},
        Case{"Both",
             {"com.halvex.ravelo.sessiontimeout", "com.halvex.ravelo.configrefreshed"},
             {true, true}},
        Case{"OtherNames",
             {"com.halvex.ravelo.sendstatus", "com.halvex.ravelo.reauthenticate"},
             {false, false}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
