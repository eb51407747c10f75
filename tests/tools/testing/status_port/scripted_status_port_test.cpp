// The stand-in status port's reply texts, and the port itself answering
// through a real client in script order.

#include "tools/testing/status_port/scripted_status_port.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ports/local_port_client.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"

namespace status_port {
namespace {

// One reply text, whether it should parse, and the kind and bytes expected when it does.
struct SpecCase {
  const char* text;
  bool ok;
  ScriptedReply::Kind kind;
  std::string bytes;
};

// Names each parameterised case by its text in test output.
void PrintTo(const SpecCase& c, std::ostream* os) {
  *os << "'" << c.text << "'";
}

class ReplySpecTest : public ::testing::TestWithParam<SpecCase> {};

TEST_P(ReplySpecTest, Reads) {
  const SpecCase& c = GetParam();
  ScriptedReply reply;
  std::string error;
  ASSERT_EQ(ParseReply(c.text, &reply, &error), c.ok) << error;
  if (c.ok) {
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.bytes, c.bytes);
  } else {
    // A refusal must quote the text it refused.
    EXPECT_NE(error.find(c.text), std::string::npos) << "the error names the text: " << error;
  }
}

using Kind = ScriptedReply::Kind;
// "fields" ends each of its five values with a form feed. "bytes" takes hex digits in pairs.
// "countdown" yields no bytes of its own. Missing, negative, zero-total or extra numbers are
// refused, as are unknown words.
INSTANTIATE_TEST_SUITE_P(Specs,
                         ReplySpecTest,
                         ::testing::Values(SpecCase{"fields 00:45:12 60 0 0 0", true, Kind::kBytes,
                                                    "00:45:12\f60\f0\f0\f0\f"},
                                           SpecCase{"fields Extended 0 1 0 0", true, Kind::kBytes,
                                                    "Extended\f0\f1\f0\f0\f"},
                                           SpecCase{"empty", true, Kind::kBytes, ""},
                                           SpecCase{"bytes 41ff0c", true, Kind::kBytes, "A\xff\f"},
                                           SpecCase{"none", true, Kind::kNone, ""},
                                           SpecCase{"close", true, Kind::kClose, ""},
                                           SpecCase{"countdown 90 600", true, Kind::kCountdown, ""},
                                           SpecCase{"", false, Kind::kBytes, ""},
                                           SpecCase{"bytes 4", false, Kind::kBytes, ""},
                                           SpecCase{"bytes zz", false, Kind::kBytes, ""},
                                           SpecCase{"countdown 90 0", false, Kind::kBytes, ""},
                                           SpecCase{"countdown 90", false, Kind::kBytes, ""},
                                           SpecCase{"countdown -5 60", false, Kind::kBytes, ""},
                                           SpecCase{"empty 1", false, Kind::kBytes, ""},
                                           SpecCase{"reply", false, Kind::kBytes, ""}));

// The port answers on this thread's loop while a client on another thread
// asks; the script's last reply repeats, and a countdown follows the clock.
TEST(ScriptedStatusPortTest, ServesTheScriptInOrder) {
  // The clock moves only when advanced, so the countdown texts are exact.
  platform::ScopedManualClock clock;
  std::vector<ScriptedReply> script(3);
  ASSERT_TRUE(ParseReply("empty", &script[0], nullptr));
  ASSERT_TRUE(ParseReply("none", &script[1], nullptr));
  // Three numbers here, against two in the spec test.
  ASSERT_TRUE(ParseReply("countdown 3725 7450 300", &script[2], nullptr));
  std::string error;
  auto port = ScriptedStatusPort::Open(script, nullptr, &error);
  ASSERT_TRUE(port) << error;

  // The port is served on this thread's loop, which the loop below pumps.
  platform::RunLoop* loop = platform::RunLoop::Current();
  std::vector<platform::LocalPortResult> results;
  std::atomic<bool> done{false};
  std::thread client_thread([&] {
    platform::LocalPortClient client(platform::kStatusItemPortName);
    // Message 0 is the status request. Each of these three takes the next script entry.
    results.push_back(client.Send(0, {}, 5000, 5000));
    results.push_back(client.Send(0, {}, 5000, 5000));
    results.push_back(client.Send(0, {}, 5000, 5000));
    client.Disconnect();
    // Time passes; a fresh connection, as the idle one may be closed by now.
    clock->AdvanceSeconds(3725 - 299);
    platform::LocalPortClient later(platform::kStatusItemPortName);
    results.push_back(later.Send(0, {}, 5000, 5000));
    // Message 1 is counted as an item-created message and gets no reply.
    results.push_back(later.Send(1, {}, 5000, 5000));
    done = true;
  });
  // Pumps the port until the client is done. `results` is written only by the client thread and
  // read after the join.
  while (!done) {
    loop->RunUntilIdle();
    usleep(1000);
  }
  client_thread.join();

  ASSERT_EQ(results.size(), 5u);
  EXPECT_TRUE(results[0].has_reply() && results[0].data.empty());
  EXPECT_EQ(results[1].status, platform::LocalPortStatus::kNoReply);
  // 3725 s reads as 01:02:05, and 3725 of 7450 is 50 percent.
  EXPECT_EQ(results[2].data, "01:02:05\f50\f0\f0\f0\f");
  // The last entry repeats. 299 s reads as 00:04:59, and 299 of 7450 rounds down to 4 percent. The
  // critical field is 1 now, one second under the countdown's 300.
  EXPECT_EQ(results[3].data, "00:04:59\f4\f0\f1\f0\f");
  EXPECT_EQ(results[4].status, platform::LocalPortStatus::kNoReply);
  // The unanswered "none" request counts as a status request too.
  EXPECT_EQ(port->status_requests(), 4);
  EXPECT_EQ(port->item_created_messages(), 1);
}

}  // namespace
}  // namespace status_port
