/*
 * Checks ParseStatusReply against a table of replies whose fields are separated by form feeds, run
 * as one parameterised suite. Each row gives the raw bytes, the error expected and, for accepted
 * replies, the whole StatusReply expected. A refused reply must leave its output alone. Two plain
 * tests then check IsValidUtf8, LeadingInteger and LeadingDecimal directly, with their own edge
 * cases.
 */
#include "client/StatusItem/StatusReply.h"

#include <gtest/gtest.h>

#include <string>

namespace statusitem {
namespace {

// One row of the table. name labels the generated test, bytes is the reply as received, and error
// is the code ParseStatusReply must return. Refused rows leave expected default-built, since it is
// never compared for them.
struct ReplyCase {
  const char* name;
  std::string bytes;
  StatusReplyError error;
  StatusReply expected;  // when error is kNone
};

// Names the case in test output, rather than dumping its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

// The lambda that closes the instantiation turns each case's name into the test name, so every
// name must be unique and made only of letters, digits and underscores.
class StatusReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// Read from the table: remaining is cut toward zero and held to 0..100 (37.9 gives 37, 250 and
// 1e999 give 100, -7.5 and abc give 0). Blanks and a plus sign before a number are accepted. The
// fifth field sets unlimited when nonzero, while unlimited_session is set for 1 but not for 2.
// Fields past the fifth are ignored, and fewer than five give kTooFewFields.
TEST_P(StatusReplyTest, Parses) {
  const ReplyCase& c = GetParam();
  StatusReply reply;
  // A sentinel title, so that a refused parse can be shown to have written nothing into the
  // result.
  reply.title = "untouched";
  // ASSERT ends the case on a wrong code, so the field checks below never run against a reply
  // parsed under the wrong outcome.
  ASSERT_EQ(ParseStatusReply(c.bytes, &reply), c.error);
  if (c.error == StatusReplyError::kNone) {
    // Compares the whole struct, so flags expected to stay false are checked as much as those
    // expected to be set.
    EXPECT_EQ(reply, c.expected);
  } else {
    EXPECT_EQ(reply.title, "untouched") << "a refused reply must leave the result alone";
  }
}

// title, remaining, extended, critical, unlimited, unlimited_session
INSTANTIATE_TEST_SUITE_P(
    Replies,
    StatusReplyTest,
    ::testing::Values(
        ReplyCase{"Patron",
                  "00:45:12\f60\f0\f0\f0\f",
                  StatusReplyError::kNone,
                  {"00:45:12", 60, false, false, false, false}},
        ReplyCase{"Extended",
                  "Extended\f0\f1\f0\f0\f",
                  StatusReplyError::kNone,
                  {"Extended", 0, true, false, false, false}},
        ReplyCase{"Critical",
                  "00:01:59\f3\f0\f1\f0\f",
                  StatusReplyError::kNone,
                  {"00:01:59", 3, false, true, false, false}},
        ReplyCase{"Unlimited",
                  "01:00:00\f100\f0\f0\f1\f",
                  StatusReplyError::kNone,
                  {"01:00:00", 100, false, false, true, true}},
        ReplyCase{"DecimalIsCutTowardZero",
                  "00:10:00\f37.9\f0\f0\f0\f",
                  StatusReplyError::kNone,
                  {"00:10:00", 37, false, false, false, false}},
        ReplyCase{"NotANumberIsZero",
                  "00:10:00\fabc\f0\f0\f0\f",
                  StatusReplyError::kNone,
                  {"00:10:00", 0, false, false, false, false}},
        ReplyCase{"AboveHundredIsHundred",
                  "00:10:00\f250\f0\f0\f0\f",
                  StatusReplyError::kNone,
                  {"00:10:00", 100, false, false, false, false}},
        ReplyCase{"NegativeIsZero",
                  "00:10:00\f-7.5\f0\f0\f0\f",
                  StatusReplyError::kNone,
                  {"00:10:00", 0, false, false, false, false}},
        ReplyCase{"HugeExponentIsHundred",
                  "00:10:00\f1e999\f0\f0\f0\f",
                  StatusReplyError::kNone,
                  {"00:10:00", 100, false, false, false, false}},
        ReplyCase{"BlanksAndSigns",
                  "00:10:00\f +42\f +1\f 0x\f0\f",
                  StatusReplyError::kNone,
                  {"00:10:00", 42, true, false, false, false}},
        // Flags are kept as signed bytes: 256 reads as 0, -1 as set.
        ReplyCase{"FlagsAreBytes",
                  "00:10:00\f50\f256\f-1\f2\f",
                  StatusReplyError::kNone,
                  {"00:10:00", 50, false, true, true, false}},
        ReplyCase{"NoTrailingSeparator",
                  "00:10:00\f50\f0\f0\f0",
                  StatusReplyError::kNone,
                  {"00:10:00", 50, false, false, false, false}},
        ReplyCase{"PartsAfterTheFifthIgnored",
                  "00:10:00\f50\f0\f0\f0\fmore\f1\f",
                  StatusReplyError::kNone,
                  {"00:10:00", 50, false, false, false, false}},
        ReplyCase{"UnicodeTitle",
                  "Verl\xc3\xa4ngert\f0\f1\f0\f0\f",
                  StatusReplyError::kNone,
                  {"Verl\xc3\xa4ngert", 0, true, false, false, false}},
        ReplyCase{"EmptyMeansNoSession", "", StatusReplyError::kTooFewFields, {}},
        ReplyCase{"FourFields", "00:10:00\f50\f0\f0", StatusReplyError::kTooFewFields, {}},
        ReplyCase{"NotUtf8", "00:10:00\f50\f0\f0\f0\f\xff", StatusReplyError::kNotUtf8, {}},
        ReplyCase{"Truncated", "00:10\xe2\x82", StatusReplyError::kNotUtf8, {}}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The empty string counts as valid. Each rejected input breaks a different rule of the encoding,
// and the parser's NotUtf8 and Truncated rows depend on the same strictness.
TEST(StatusReplyUtf8Test, RefusesWhatIsNotUtf8) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xf0\x9f\x95\x90"));   // U+1F550, four bytes
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));          // overlong '/'
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));      // a UTF-16 surrogate
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\x80"));              // a lone continuation
  EXPECT_FALSE(IsValidUtf8("\xe2\x28\xa1"));      // a broken sequence
}

// LeadingInteger clamps to the int32 range instead of wrapping: 99999999999 gives 2147483647 and
// its negative gives the minimum. It stops at the first non-digit, and a lone sign gives 0.
// LeadingDecimal accepts a leading point but gives 0 for inf and for an exponent that underflows.
TEST(StatusReplyNumberTest, LeadingIntegerSaturates) {
  EXPECT_EQ(LeadingInteger("99999999999"), 2147483647);
  EXPECT_EQ(LeadingInteger("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(LeadingInteger("12abc"), 12);
  EXPECT_EQ(LeadingInteger("-"), 0);
  EXPECT_EQ(LeadingDecimal(".5"), 0.5);
  EXPECT_EQ(LeadingDecimal("inf"), 0);
  EXPECT_EQ(LeadingDecimal("1e-999"), 0);
}

}  // namespace
}  // namespace statusitem
