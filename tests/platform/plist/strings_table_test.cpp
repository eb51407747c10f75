/*
 * Tests StringsTable parsing of strings files in four groups: good inputs with the entries each
 * must give, broken inputs with the exact error each must give, Find and the size limit, and
 * ReadFile. Inputs are built as byte strings. Utf16 turns a u16string into UTF-16 bytes, so the
 * same text can be tried in either byte order. Each bad case first fills the table, so the test
 * also checks that a failed Parse leaves it empty rather than keeping old or partial entries.
 */
#include "platform/plist/strings_table.h"

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_root.h"

namespace {

using platform::StringsTable;
using Entries = StringsTable::Entries;

// UTF-16 bytes of an ASCII/BMP text, with the byte order mark.
std::string Utf16(const std::u16string& text, bool big_endian) {
  // Starts with the byte order mark for the chosen order, then appends each char16_t as two bytes.
  // It works per code unit, so a character outside the BMP, held in the u16string as a surrogate
  // pair, comes out as two units. Example: u'k' is 0x006B, giving high 0x00 and low 0x6B;
  // little-endian appends 0x6B and then 0x00.
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    char high = static_cast<char>(unit >> 8);
    char low = static_cast<char>(unit & 0xFF);
    if (big_endian) {
      bytes += high;
      bytes += low;
    } else {
      bytes += low;
      bytes += high;
    }
  }
  return bytes;
}

// One input that must parse, with the entries exactly as table.entries() must return them; name
// labels the instance.
struct GoodCase {
  const char* name;
  std::string input;
  Entries expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GoodCase& c, std::ostream* out) {
  *out << c.name;
}

class StringsTableGoodTest : public testing::TestWithParam<GoodCase> {};

TEST_P(StringsTableGoodTest, Parses) {
  StringsTable table;
  // Seeded with text so that a failure message shows whatever Parse left in it.
  std::string error = "untouched";
  // ASSERT ends the case on failure, so entries are never compared after a failed parse.
  ASSERT_TRUE(StringsTable::Parse(GetParam().input, &table, &error)) << error;
  EXPECT_EQ(table.entries(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    StringsTable,
    StringsTableGoodTest,
    testing::Values(GoodCase{"Empty", "", {}},
                    GoodCase{"OnlyCommentsAndSpace", " /* a */\n// b\n\t/* c\n d */ \r\n", {}},
                    GoodCase{"OneEntry", "\"k\" = \"v\";", {{"k", "v"}}},
                    GoodCase{"NoSpaces", "\"a\"=\"1\";\"b\"=\"2\";", {{"a", "1"}, {"b", "2"}}},
                    GoodCase{"CommentsBetweenTokens",
                             "/* head */ \"k\" /* x */ = // y\n \"v\" /* z */ ; // tail",
                             {{"k", "v"}}},
                    GoodCase{"CommentMarkersInsideStrings",
                             "\"/* not */\" = \"// kept\";",
                             {{"/* not */", "// kept"}}},
                    GoodCase{"Escapes",
                             "\"k\" = \"q\\\" b\\\\ n\\n t\\t r\\r\";",
                             {{"k", "q\" b\\ n\n t\t r\r"}}},
                    GoodCase{"UnicodeEscapes",
                             "\"k\" = \"\\u00e9\\U2014\\uD83D\\uDE00\";",
                             {{"k", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"}}},
                    GoodCase{"PrintfTextKeptAsIs",
                             "\"k\" = \"%s has %d%% left\";",
                             {{"k", "%s has %d%% left"}}},
                    GoodCase{"RawLineBreakInValue", "\"k\" = \"a\nb\";", {{"k", "a\nb"}}},
                    GoodCase{"Utf8Text",
                             "\"caf\xC3\xA9\" = \"\xE2\x82\xAC\";",
                             {{"caf\xC3\xA9", "\xE2\x82\xAC"}}},
                    GoodCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF\"k\" = \"v\";", {{"k", "v"}}},
                    GoodCase{"Utf16LittleEndian",
                             Utf16(u"/* c */\n\"k\" = \"\u00e9\";\n\"x\" = \"y\";", false),
                             {{"k", "\xC3\xA9"}, {"x", "y"}}},
                    GoodCase{"Utf16BigEndian",
                             Utf16(u"\"k\" = \"\u20ac\\n\";", true),
                             {{"k", "\xE2\x82\xAC\n"}}},
                    GoodCase{"Utf16SurrogatePair",
                             Utf16(u"\"k\" = \"\U0001F600\";", false),
                             {{"k", "\xF0\x9F\x98\x80"}}},
                    GoodCase{"EmptyKeyAndValue", "\"\" = \"\";", {{"", ""}}},
                    GoodCase{"LaterEntryWins", "\"k\" = \"1\";\n\"k\" = \"2\";", {{"k", "2"}}}),
    [](const testing::TestParamInfo<GoodCase>& info) { return info.param.name; });

// One input that must fail; error is compared in full, line prefix included.
struct BadCase {
  const char* name;
  std::string input;
  const char* error;  // the whole message
};

void PrintTo(const BadCase& c, std::ostream* out) {
  *out << c.name;
}

class StringsTableBadTest : public testing::TestWithParam<BadCase> {};

TEST_P(StringsTableBadTest, FailsWithLine) {
  StringsTable table;
  // A table that held entries before is emptied, so nothing of a broken file
  // or of an earlier one is used.
  ASSERT_TRUE(StringsTable::Parse("\"old\" = \"x\";", &table, nullptr));
  std::string error;
  EXPECT_FALSE(StringsTable::Parse(GetParam().input, &table, &error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_TRUE(table.empty());
}

// The line in each message is where the problem is met. A missing semicolon is reported on the
// line of the token found instead, while an unterminated string or comment is reported on the line
// where it opens. Inputs with an embedded NUL are built with an explicit length, since
// constructing from the literal alone would stop at the NUL; 12 is the full literal length without
// the terminator. The odd-length UTF-16 message carries no line prefix.
INSTANTIATE_TEST_SUITE_P(
    StringsTable,
    StringsTableBadTest,
    testing::Values(
        BadCase{"MissingSemicolon", "\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";",
                "line 3: expected ';' after the value, found '\"'"},
        BadCase{"MissingSemicolonAtEnd", "\"a\" = \"1\"",
                "line 1: expected ';' after the value, found the end of the file"},
        BadCase{"MissingEquals", "\n\"a\" \"1\";",
                "line 2: expected '=' after the key, found '\"'"},
        BadCase{"UnquotedKey", "key = \"v\";", "line 1: expected a quoted key, found 'k'"},
        BadCase{"UnquotedValue", "\"k\" = v;",
                "line 1: expected a quoted value after '=', found 'v'"},
        BadCase{"KeyOnly", "\"k\";", "line 1: expected '=' after the key, found ';'"},
        BadCase{"UnterminatedString", "\"a\" = \"1\";\n\"b\" = \"never\nends;",
                "line 2: unterminated string"},
        BadCase{"BackslashAtEnd", "\"k\" = \"v\\", "line 1: unterminated string"},
        BadCase{"UnterminatedComment", "\n\n/* open\n\"k\" = \"v\";",
                "line 3: unterminated comment"},
        BadCase{"LoneSlash", "/ \"k\" = \"v\";", "line 1: expected a quoted key, found '/'"},
        BadCase{"UnknownEscape", "\"k\" = \"a\\qb\";", "line 1: unknown escape \\q"},
        BadCase{"ShortUnicodeEscape", "\"k\" = \"\\u12\";",
                "line 1: \\u escape needs four hexadecimal digits"},
        BadCase{"UnicodeEscapeAtEnd", "\"k\" = \"\\u1",
                "line 1: \\u escape needs four hexadecimal digits"},
        BadCase{"LoneHighSurrogateEscape", "\"k\" = \"\\uD83Dx\";",
                "line 1: unpaired surrogate in \\u escape"},
        BadCase{"LoneLowSurrogateEscape", "\"k\" = \"\\uDE00\";",
                "line 1: unpaired surrogate in \\u escape"},
        BadCase{"HighThenNonLowEscape", "\"k\" = \"\\uD83D\\u0041\";",
                "line 1: unpaired surrogate in \\u escape"},
        BadCase{"NulEscape", "\"k\" = \"\\u0000\";", "line 1: NUL character"},
        BadCase{"NulByteInString", std::string("\"k\" = \"a\0b\";", 12), "line 1: NUL character"},
        BadCase{"NulByteBetweenEntries", std::string("\"k\" = \"v\";\n\0", 12),
                "line 2: expected a quoted key, found U+0000"},
        BadCase{"InvalidUtf8", "\"k\" = \"v\";\n\"\xC3\x28\" = \"x\";", "line 2: invalid UTF-8"},
        BadCase{"TruncatedUtf8", "\"k\" = \"\xE2\x82",
                "line 1: invalid UTF-8 (truncated sequence)"},
        BadCase{"OverlongUtf8", "\"k\" = \"\xC0\xAF\";", "line 1: invalid UTF-8"},
        BadCase{"Utf8Surrogate", "\"k\" = \"\xED\xA0\x80\";", "line 1: invalid UTF-8"},
        BadCase{"Utf16OddLength", std::string("\xFF\xFE\"\0k", 5),
                "UTF-16 text with an odd number of bytes"},
        BadCase{"Utf16LoneSurrogate", Utf16(u"\"k\" = \"\xD83D\";", false),
                "line 1: invalid UTF-16 (unpaired surrogate)"},
        BadCase{"Utf16SurrogateAtEnd", Utf16(u"\n\xD83D", true),
                "line 2: invalid UTF-16 (unpaired surrogate)"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// Find returns a pointer to the stored value, or nullptr for a key the table lacks. Lookups are
// exact, so "A" does not match "a", and the empty key is an ordinary key. Each ASSERT_NE guards
// the dereference on the line after it.
TEST(StringsTableTest, FindAnswersOnlyWhatTheTableHolds) {
  StringsTable table;
  ASSERT_TRUE(StringsTable::Parse("\"a\" = \"1\"; \"\" = \"empty key\";", &table, nullptr));
  ASSERT_NE(table.Find("a"), nullptr);
  EXPECT_EQ(*table.Find("a"), "1");
  ASSERT_NE(table.Find(""), nullptr);
  EXPECT_EQ(*table.Find(""), "empty key");
  EXPECT_EQ(table.Find("A"), nullptr);
  EXPECT_EQ(table.Find("b"), nullptr);
}

// One byte over kMaxStringsFileBytes is refused even though spaces alone would parse to an empty
// table, so the limit is on input size, not on content. Only part of the message is checked here;
// its full wording is checked through ReadFile below.
TEST(StringsTableTest, RefusesTooLargeInput) {
  std::string big(platform::kMaxStringsFileBytes + 1, ' ');
  StringsTable table;
  std::string error;
  EXPECT_FALSE(StringsTable::Parse(big, &table, &error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

TEST(StringsTableTest, ReadFileParsesTheFile) {
  std::string path = ravelo_test::WriteFileUnderRoot(
      "/strings/Good.strings", Utf16(u"\"k\" = \"v\";\n\"x\" = \"\\u00e9\";", false));
  StringsTable table;
  std::string error;
  ASSERT_TRUE(StringsTable::ReadFile(path, &table, &error)) << error;
  EXPECT_EQ(table.entries(), (Entries{{"k", "v"}, {"x", "\xC3\xA9"}}));
}

TEST(StringsTableTest, ReadFileFailures) {
  std::string scratch = ravelo_test::MakeScratchDir();
  std::string broken = ravelo_test::WriteFileUnderRoot("/strings/Bad.strings", "\"k\" = \"v\"\n");
  std::string large = ravelo_test::WriteFileUnderRoot(
      "/strings/Large.strings", std::string(platform::kMaxStringsFileBytes + 10, ' '));
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {scratch + "/missing.strings", scratch + "/missing.strings: No such file or directory"},
      {scratch, scratch + ": not a regular file"},
      {broken, broken + ": line 2: expected ';' after the value, found the end of the file"},
      {large, large + ": strings file larger than " +
                  std::to_string(platform::kMaxStringsFileBytes) + " bytes"},
  };
  // A fresh table per case, checked empty after each failure.
  for (const Case& c : cases) {
    StringsTable table;
    std::string error;
    EXPECT_FALSE(StringsTable::ReadFile(c.path, &table, &error)) << c.path;
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(table.empty());
  }
}

}  // namespace
