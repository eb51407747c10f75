/*
 * Tests for the HXCom exception family, driven mostly by parameterized suites. They check the text
 * given for socket errno values and the three errno classifiers. They check how the decode, table
 * and fixed-text exceptions build their messages, and that a packet exception shares its packet's
 * blob through reference counts rather than copying it. They also check that every type can be
 * caught both as HXComException and as HXException with its message intact. Each parameter struct
 * has a PrintTo overload so gtest names a failing case by its number or name instead of dumping
 * raw bytes.
 */
#include "library/hxcom/HXComException.h"

#include <errno.h>

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

// One errno value and the text that both GetSocketErrorText and HXComSocketException's message
// must give for it.
struct ErrnoTextCase {
  int32_t error;
  const char* text;
};

// Prints only the number, which is enough to tell the cases apart in a failure report.
void PrintTo(const ErrnoTextCase& c, std::ostream* os) {
  *os << c.error;
}

class SocketErrorTextTest : public ::testing::TestWithParam<ErrnoTextCase> {};

// The free function and the exception are checked against the same text, so the two cannot drift
// apart.
TEST_P(SocketErrorTextTest, TextAndSocketExceptionMessage) {
  const ErrnoTextCase& c = GetParam();
  EXPECT_STREQ(GetSocketErrorText(c.error).c_str(), c.text);
  HXComSocketException exception(c.error);
  EXPECT_STREQ(exception.GetMessageText(), c.text);
}

// The ternaries choose whichever number the host does not use for the named error. For example, if
// ECONNRESET is 54, the case is 104 expecting "104"; otherwise it is 54 expecting "54". Either way
// the chosen number must fall through to plain decimal.
INSTANTIATE_TEST_SUITE_P(Errors,
                         SocketErrorTextTest,
                         ::testing::Values(ErrnoTextCase{EBADF, "Bad file descriptor."},
                                           ErrnoTextCase{EPIPE, "Broken pipe."},
                                           ErrnoTextCase{ECONNRESET, "Connection reset by peer."},
                                           ErrnoTextCase{ECONNREFUSED, "Connection refused."},
                                           // Every other number in decimal, including the numbers
                                           // other systems give to the errors named above.
                                           ErrnoTextCase{60, "60"},
                                           ErrnoTextCase{ECONNRESET == 54 ? 104 : 54,
                                                         ECONNRESET == 54 ? "104" : "54"},
                                           ErrnoTextCase{ECONNREFUSED == 61 ? 111 : 61,
                                                         ECONNREFUSED == 61 ? "111" : "61"},
                                           ErrnoTextCase{0, "0"},
                                           ErrnoTextCase{-5, "-5"}));

// Expected answers of IsDisconnectErrno, IsWouldBlockErrno and IsTimeoutErrno for one errno; no
// case sets more than one flag.
struct ErrnoClassCase {
  const char* name;
  int32_t error;
  bool disconnect;
  bool would_block;
  bool timeout;
};

void PrintTo(const ErrnoClassCase& c, std::ostream* os) {
  *os << c.name;
}

class ErrnoClassTest : public ::testing::TestWithParam<ErrnoClassCase> {};

// Every case is checked against all three classifiers, so an error must be rejected by the
// classifiers it does not belong to as well as accepted by its own.
TEST_P(ErrnoClassTest, ClassifiesTheError) {
  const ErrnoClassCase& c = GetParam();
  EXPECT_EQ(IsDisconnectErrno(c.error), c.disconnect);
  EXPECT_EQ(IsWouldBlockErrno(c.error), c.would_block);
  EXPECT_EQ(IsTimeoutErrno(c.error), c.timeout);
}

// The name generator turns each case's name into the test suffix; the names stay distinct even
// where EAGAIN and EWOULDBLOCK share a value.
INSTANTIATE_TEST_SUITE_P(
    Errors,
    ErrnoClassTest,
    ::testing::Values(ErrnoClassCase{"EPIPE", EPIPE, true, false, false},
                      ErrnoClassCase{"ENETDOWN", ENETDOWN, true, false, false},
                      ErrnoClassCase{"ENETRESET", ENETRESET, true, false, false},
                      ErrnoClassCase{"ECONNABORTED", ECONNABORTED, true, false, false},
                      ErrnoClassCase{"ECONNRESET", ECONNRESET, true, false, false},
                      ErrnoClassCase{"EAGAIN", EAGAIN, false, true, false},
                      ErrnoClassCase{"EWOULDBLOCK", EWOULDBLOCK, false, true, false},
                      ErrnoClassCase{"ETIMEDOUT", ETIMEDOUT, false, false, true},
                      ErrnoClassCase{"ECONNREFUSED", ECONNREFUSED, false, false, false},
                      ErrnoClassCase{"EBADF", EBADF, false, false, false},
                      ErrnoClassCase{"Zero", 0, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The constructor takes the found type first and the expected type second, while the message
// prints them the other way: (10, 5, 3) reads "Expected Type: 5. Got Type: 10".
TEST(HXComExceptionTest, DecodeMessageGivesExpectedThenFoundThenField) {
  HXComDecodeException exception(10, 5, 3);
  EXPECT_STREQ(exception.GetMessageText(),
               "Invalid Decode. Expected Type: 5. Got Type: 10. Field: 3");
  // The field number is unsigned and printed in full.
  HXComDecodeException large(1, 2, 4000000000u);
  // 4000000000 is above the largest int32, so a signed print would show a negative number; the
  // full digits prove the field is formatted as unsigned.
  EXPECT_STREQ(large.GetMessageText(),
               "Invalid Decode. Expected Type: 2. Got Type: 1. Field: 4000000000");
}

// The integer overload prints the index in decimal, sign included. The CString overload uses the
// name verbatim, so "%s%n" must come back unchanged.
TEST(HXComExceptionTest, TableMessageIsTheIndexOrTheNameItself) {
  EXPECT_STREQ(HXComTableException(7).GetMessageText(), "7");
  EXPECT_STREQ(HXComTableException(-1).GetMessageText(), "-1");
  EXPECT_STREQ(HXComTableException(CString("reservation_id")).GetMessageText(), "reservation_id");
  // A name from the peer is text, never a format.
  EXPECT_STREQ(HXComTableException(CString("col%s%n")).GetMessageText(), "col%s%n");
}

TEST(HXComExceptionTest, FixedAndGivenMessages) {
  // These two messages are fixed texts with no arguments.
  EXPECT_STREQ(HXComDisconnectException().GetMessageText(), "Server closed connection.");
  EXPECT_STREQ(HXComWouldBlockException().GetMessageText(),
               "Socket would block. Should never, ever happen on a Mac.");
  // The server's text is kept verbatim, so the "%s" in it is not expanded.
  EXPECT_STREQ(HXComServerException(CString("Station 12%s unknown")).GetMessageText(),
               "Station 12%s unknown");
  EXPECT_STREQ(HXComException("Packet header too short.").GetMessageText(),
               "Packet header too short.");
  // A non-ASCII message must survive the round trip through GetMessage as the same UTF-16 text.
  EXPECT_EQ(HXComException(CString(u"caf\u00E9")).GetMessage().GetUnicode(), u"caf\u00E9");
}

TEST(HXComExceptionTest, PacketExceptionSharesThePacketBytes) {
  const unsigned char bytes[] = {'H', 'X', 'C', 'O', 'M', 0, 1, 2};
  HXBlob packet(bytes, sizeof(bytes));
  // The baseline is taken while only the packet holds the blob, so later checks compare
  // differences and do not depend on the blob's starting count.
  const int32_t held_alone = packet.GetRefCountForTesting();

  HXComPacketException exception("There is not enough data in the decode packet", packet);
  EXPECT_STREQ(exception.GetMessageText(), "There is not enough data in the decode packet");
  EXPECT_EQ(exception.GetPacketData().GetData(), packet.GetData());
  // One more reference and the same data pointer: the exception shares the bytes rather than
  // copying them.
  EXPECT_EQ(packet.GetRefCountForTesting(), held_alone + 1);

  {
    // A copy of the exception takes a further reference, which is given back when the copy leaves
    // the inner scope.
    HXComPacketException copy = exception;
    EXPECT_EQ(copy.GetPacketData().GetData(), packet.GetData());
    EXPECT_EQ(packet.GetRefCountForTesting(), held_alone + 2);
    EXPECT_STREQ(copy.GetMessageText(), exception.GetMessageText());
  }
  EXPECT_EQ(packet.GetRefCountForTesting(), held_alone + 1);

  // The bytes outlive the packet that carried them.
  packet = HXBlob();
  // The exception's reference alone now keeps the eight bytes alive after the packet has let go of
  // them.
  ASSERT_EQ(exception.GetPacketData().GetSize(), sizeof(bytes));
  EXPECT_EQ(exception.GetPacketData().Compare(bytes, sizeof(bytes)), 0);

  // The CString constructor shares the blob in the same way as the char* one.
  HXComPacketException from_cstring(CString("Incorrect Verb Name."), exception.GetPacketData());
  EXPECT_STREQ(from_cstring.GetMessageText(), "Incorrect Verb Name.");
  EXPECT_EQ(from_cstring.GetPacketData().GetData(), exception.GetPacketData().GetData());
}

// Each case holds a lambda that throws one exception type by value, so both catch tests below can
// raise it afresh.
struct ThrowCase {
  const char* name;
  std::function<void()> raise;
  const char* message;
};

void PrintTo(const ThrowCase& c, std::ostream* os) {
  *os << c.name;
}

class CatchTest : public ::testing::TestWithParam<ThrowCase> {};

// Reaching ADD_FAILURE means the lambda returned without throwing; any exception outside the
// family escapes and fails the test.
TEST_P(CatchTest, CaughtAsHXComExceptionWithItsMessage) {
  const ThrowCase& c = GetParam();
  try {
    c.raise();
    ADD_FAILURE() << "nothing raised";
  } catch (const HXComException& e) {
    EXPECT_STREQ(e.GetMessageText(), c.message);
  }
}

// The same cases caught through the HXException base, proving every type derives from it and keeps
// its message there.
TEST_P(CatchTest, CaughtAsHXExceptionWithItsMessage) {
  const ThrowCase& c = GetParam();
  try {
    c.raise();
    ADD_FAILURE() << "nothing raised";
  } catch (const HXException& e) {
    EXPECT_STREQ(e.GetMessageText(), c.message);
  }
}

// One case per exception type, plus both table constructors.
INSTANTIATE_TEST_SUITE_P(
    Family,
    CatchTest,
    ::testing::Values(
        ThrowCase{"Base", [] { throw HXComException("Failed to Connect to Server"); },
                  "Failed to Connect to Server"},
        ThrowCase{"Socket", [] { throw HXComSocketException(ECONNREFUSED); },
                  "Connection refused."},
        ThrowCase{"Disconnect", [] { throw HXComDisconnectException(); },
                  "Server closed connection."},
        ThrowCase{"WouldBlock", [] { throw HXComWouldBlockException(); },
                  "Socket would block. Should never, ever happen on a Mac."},
        ThrowCase{"Packet", [] { throw HXComPacketException("bad packet", HXBlob("ab", 2)); },
                  "bad packet"},
        ThrowCase{"Decode", [] { throw HXComDecodeException(10, 5, 3); },
                  "Invalid Decode. Expected Type: 5. Got Type: 10. Field: 3"},
        ThrowCase{"Server", [] { throw HXComServerException(CString("No such station")); },
                  "No such station"},
        ThrowCase{"TableIndex", [] { throw HXComTableException(7); }, "7"},
        ThrowCase{"TableName", [] { throw HXComTableException(CString("name")); }, "name"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
