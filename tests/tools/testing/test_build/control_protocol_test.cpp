// The control socket's command language: what each command reads, and the
// contract for malformed requests (an error sentence, never a command).

#include "tools/testing/test_build/control_protocol.h"

#include <string>

#include <gtest/gtest.h>

namespace test_build {
namespace {

// The request and every field its command is expected to hold; fields a command doesn't use stay
// zero, empty or false.
struct GoodCase {
  std::string request;
  ControlCommandKind kind;
  int64_t seconds;
  int64_t step;
  std::string name;
  uid_t uid;
  bool on;
};

// Names each case by its request in test output.
void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << "'" << c.request << "'";
}

class ReadsCommand : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ReadsCommand, IntoItsFields) {
  const GoodCase& c = GetParam();
  std::string error;
  std::optional<ControlCommand> command = ParseControlCommand(c.request, &error);
  ASSERT_TRUE(command) << error;
  EXPECT_EQ(command->kind, c.kind);
  EXPECT_EQ(command->seconds, c.seconds);
  EXPECT_EQ(command->step, c.step);
  EXPECT_EQ(command->name, c.name);
  EXPECT_EQ(command->uid, c.uid);
  EXPECT_EQ(command->on, c.on);
}

using K = ControlCommandKind;
// Surrounding spaces and one final newline are dropped. `advance` with one number uses it as the
// step too, so 300 gives step 300. `reachable no HOST` keeps the host in `name`, and `on` holds
// yes/on. `console-user none` has a kind of its own.
INSTANTIATE_TEST_SUITE_P(
    Commands,
    ReadsCommand,
    ::testing::Values(
        GoodCase{"status", K::kStatus, 0, 0, "", 0, false},
        GoodCase{"status\n", K::kStatus, 0, 0, "", 0, false},
        GoodCase{"  status  ", K::kStatus, 0, 0, "", 0, false},
        GoodCase{"advance 300", K::kAdvance, 300, 300, "", 0, false},
        GoodCase{"advance 300 5", K::kAdvance, 300, 5, "", 0, false},
        GoodCase{"advance   0", K::kAdvance, 0, 0, "", 0, false},
        GoodCase{"advance 31622400 1000", K::kAdvance, 31622400, 1000, "", 0, false},
        GoodCase{"set-clock 1767603600", K::kSetClock, 1767603600, 0, "", 0, false},
        GoodCase{"set-clock 253402300799", K::kSetClock, 253402300799, 0, "", 0, false},
        GoodCase{"console-user patron1 1001", K::kConsoleUser, 0, 0, "patron1", 1001, false},
        GoodCase{"console-user a.b_c-d 0", K::kConsoleUser, 0, 0, "a.b_c-d", 0, false},
        GoodCase{"console-user none", K::kNoConsoleUser, 0, 0, "", 0, false},
        GoodCase{"idle-seconds 2147483647", K::kIdleSeconds, 2147483647, 0, "", 0, false},
        GoodCase{"reachable yes", K::kReachable, 0, 0, "", 0, true},
        GoodCase{"reachable no 127.0.0.1", K::kReachable, 0, 0, "127.0.0.1", 0, false},
        GoodCase{"reachable no ::1", K::kReachable, 0, 0, "::1", 0, false},
        GoodCase{"pause-saves on", K::kPauseSaves, 0, 0, "", 0, true},
        GoodCase{"pause-saves off", K::kPauseSaves, 0, 0, "", 0, false}));

// The request and a part of the error sentence it must produce.
struct BadCase {
  std::string request;
  // Matched as a substring of the error.
  const char* error;  // a part of the sentence
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << "'" << c.request << "'";
}

class RefusesRequest : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefusesRequest, WithASentence) {
  const BadCase& c = GetParam();
  std::string error;
  // A refused request yields no command at all.
  EXPECT_FALSE(ParseControlCommand(c.request, &error));
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
}

// Commands are matched by case, and extra or missing words give the usage line. Numbers must be
// plain digits within range, one past each maximum failing. `advance 31622400 1` is refused for
// needing more than 100000 steps. Tabs, CR, a second newline, NUL and bytes above ASCII are
// refused, as are requests over 1024 bytes.
INSTANTIATE_TEST_SUITE_P(
    Malformed,
    RefusesRequest,
    ::testing::Values(BadCase{"", "empty"},
                      BadCase{"   ", "empty"},
                      BadCase{"\n", "empty"},
                      BadCase{"Status", "unknown command \"Status\""},
                      BadCase{"halt", "unknown command \"halt\""},
                      BadCase{"status now", "usage: status"},
                      BadCase{"advance", "usage: advance SECONDS [STEP]"},
                      BadCase{"advance 1 2 3", "usage: advance"},
                      BadCase{"advance -5", "SECONDS must be a whole number from 0 to 31622400"},
                      BadCase{"advance +5", "SECONDS must"},
                      BadCase{"advance 0x10", "SECONDS must"},
                      BadCase{"advance 31622401", "SECONDS must"},
                      BadCase{"advance 99999999999999999999", "SECONDS must"},
                      BadCase{"advance 10 0", "STEP must be a whole number from 1"},
                      BadCase{"advance 31622400 1", "more than 100000 steps"},
                      BadCase{"set-clock 253402300800", "UNIX_SECONDS must"},
                      BadCase{"console-user patron1", "usage: console-user NAME UID"},
                      BadCase{"console-user -x 5", "NAME must"},
                      BadCase{"console-user a/b 5", "NAME must"},
                      BadCase{"console-user abcdefghijabcdefghijabcdefghijabc 5", "NAME must"},
                      BadCase{"console-user patron1 4294967295", "UID must"},
                      BadCase{"idle-seconds 2147483648", "N must"},
                      BadCase{"reachable maybe", "expected \"yes\" or \"no\""},
                      BadCase{"reachable yes host/../x", "HOST must"},
                      BadCase{"pause-saves yes", "expected \"on\" or \"off\""},
                      BadCase{"status\tnow", "not printable ASCII"},
                      BadCase{"status\r\n", "not printable ASCII"},
                      BadCase{"status\n\n", "not printable ASCII"},
                      BadCase{std::string("status\0", 7), "not printable ASCII"},
                      BadCase{"console-user p\xc3\xa9 5", "not printable ASCII"},
                      BadCase{std::string(1025, 'a'), "longer than 1024 bytes"}));

// What is echoed of a request is short and printable, whatever came.
TEST(ControlProtocolTest, AnUnknownCommandIsEchoedShort) {
  std::string error;
  // 200 bytes of an unknown command are echoed as their first 32 only.
  EXPECT_FALSE(ParseControlCommand(std::string(200, 'x'), &error));
  EXPECT_EQ(error, "unknown command \"" + std::string(32, 'x') + "\"");
}

TEST(ControlProtocolTest, Replies) {
  EXPECT_EQ(OkReply(), "ok");
  // A body follows "ok" after a newline.
  EXPECT_EQ(OkReply("clock 5\n"), "ok\nclock 5\n");
  // An error reply is "error " followed by the sentence.
  EXPECT_EQ(ErrorReply("an empty request"), "error an empty request");
}

}  // namespace
}  // namespace test_build
