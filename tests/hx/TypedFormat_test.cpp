/*
 * Checks hx::TypedFormat, which fills a printf-style UTF-16 format from typed arguments and
 * reports through an optional flag whether every conversion found an argument of a fitting kind.
 * The Format helper wraps each argument with MakeTypedFormatArg, calls TypedFormat, and returns
 * the text as UTF-8 with the flag. A table of lambdas covers matching conversions and mismatches.
 * On a mismatch the expected output is the format as written, followed by its arguments in
 * parentheses.
 */
#include "library/hx/TypedFormat.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "library/mfc/CString.h"

namespace {

struct Result {
  std::string text;  // UTF-8
  bool matched;
};

template <class... Args>
Result Format(const CString& format, const Args&... args) {
  // The extra default-constructed entry keeps the array non-empty when no arguments are given,
  // since C++ forbids zero-length arrays. It is not counted, because the count passed is
  // sizeof...(Args).
  const hx::TypedFormatArg list[] = {hx::MakeTypedFormatArg(args)..., hx::TypedFormatArg()};
  bool matched = false;
  CString text = hx::TypedFormat(format.GetUnicode(), list, sizeof...(Args), &matched);
  return {text.ToUtf8(), matched};
}

// Each case holds a deferred call, so one loop can run every row and label failures by name.
struct Case {
  const char* name;
  std::function<Result()> format;
  std::string expected;
  bool matched;
};

enum Color { kRed = 2 };

TEST(TypedFormatTest, Table) {
  const CString unicodeName = CString::FromUtf8("J\xC3\xB6rg \xE2\x82\xAC");
  const std::string standard = "std";
  const char* nullText = nullptr;
  // Values are cast to the width of the length modifier: 300 under %hhu becomes 300 mod 256 = 44,
  // 65535 under %hd becomes -1, and -1 under %u becomes 4294967295. Width counts characters, not
  // UTF-8 bytes, so a three-byte character under %3s gets two spaces. Narrow text is taken as
  // Latin-1, so byte 0xE9 comes out as two UTF-8 bytes.
  const Case cases[] = {
      // Conversions that match their arguments.
      {"no conversion", [] { return Format("plain"); }, "plain", true},
      {"percent", [] { return Format("100%%"); }, "100%", true},
      {"%d", [] { return Format("%d items", 5); }, "5 items", true},
      {"%i", [] { return Format("%i", -3); }, "-3", true},
      {"%u", [] { return Format("%u", 4000000000u); }, "4000000000", true},
      {"%ld", [] { return Format("%ld", -5000000000LL); }, "-5000000000", true},
      {"%lu", [] { return Format("%lu", std::numeric_limits<uint64_t>::max()); },
       "18446744073709551615", true},
      {"%lld", [] { return Format("%lld", int64_t{-1}); }, "-1", true},
      {"%08d", [] { return Format("%08d", 42); }, "00000042", true},
      {"%-5d", [] { return Format("[%-5d]", 7); }, "[7    ]", true},
      {"%+d", [] { return Format("%+d", 7); }, "+7", true},
      {"% d", [] { return Format("% d", 7); }, " 7", true},
      {"%.3d", [] { return Format("%.3d", 7); }, "007", true},
      {"hex", [] { return Format("%x/%X/%04x/%#x", 255, 255u, 255, 255); }, "ff/FF/00ff/0xff",
       true},
      {"%o", [] { return Format("%o", 8); }, "10", true},
      {"%d of unsigned max", [] { return Format("%d", 0xFFFFFFFFu); }, "-1", true},
      {"%u of -1", [] { return Format("%u", -1); }, "4294967295", true},
      {"%hhu", [] { return Format("%hhu", 300); }, "44", true},
      {"%hd", [] { return Format("%hd", 65535); }, "-1", true},
      {"%zu", [] { return Format("%zu", size_t{12}); }, "12", true},
      {"%d of a char", [] { return Format("%d", 'A'); }, "65", true},
      {"%c", [] { return Format("[%c]", 'A'); }, "[A]", true},
      {"%d of bool", [] { return Format("%d", true); }, "1", true},
      {"%d of an enum", [] { return Format("%d", kRed); }, "2", true},
      {"%f", [] { return Format("%f", 1.5); }, "1.500000", true},
      {"%.2f", [] { return Format("%.2f", 3.14159); }, "3.14", true},
      {"%6.1f float", [] { return Format("%6.1f", 3.14159f); }, "   3.1", true},
      {"%lf", [] { return Format("%lf", 0.25); }, "0.250000", true},
      {"%e %g", [] { return Format("%e %g", 1500.0, 0.5); }, "1.500000e+03 0.5", true},
      {"%s", [] { return Format("<%s>", "abc"); }, "<abc>", true},
      {"%hs", [] { return Format("<%hs>", "abc"); }, "<abc>", true},
      {"%s std::string", [&] { return Format("%s", standard); }, "std", true},
      {"%s CString keeps Unicode", [&] { return Format("Hi %s!", unicodeName); },
       "Hi J\xC3\xB6rg \xE2\x82\xAC!", true},
      {"%s null", [&] { return Format("%s", nullText); }, "(null)", true},
      {"%s Latin-1", [] { return Format("%s", "caf\xE9"); }, "caf\xC3\xA9", true},
      {"%.2s", [] { return Format("%.2s", "abcdef"); }, "ab", true},
      {"%5s", [] { return Format("[%5s]", "ab"); }, "[   ab]", true},
      {"%-5s", [] { return Format("[%-5s]", "ab"); }, "[ab   ]", true},
      {"%3s of Unicode", [] { return Format("[%3s]", CString::FromUtf8("\xE2\x82\xAC")); },
       "[  \xE2\x82\xAC]", true},
      {"Unicode format",
       [&] { return Format(CString::FromUtf8("\xE2\x80\x93 %s %d%%"), unicodeName, 3); },
       "\xE2\x80\x93 J\xC3\xB6rg \xE2\x82\xAC 3%", true},
      {"mixed", [] { return Format("User %s has %d minutes (%.1f%%)", "ann", 25, 41.5); },
       "User ann has 25 minutes (41.5%)", true},
      {"widest field", [] { return Format("%-512d|", 1); }, "1" + std::string(511, ' ') + "|",
       true},

      // Conversions that do not: the text as it stands and its arguments.
      {"text for %d", [] { return Format("%d", "abc"); }, "%d (abc)", false},
      {"integer for %s", [] { return Format("Name: %s", 5); }, "Name: %s (5)", false},
      {"floating for %d", [] { return Format("%d", 2.5); }, "%d (2.5)", false},
      {"integer for %f", [] { return Format("%f", 3); }, "%f (3)", false},
      {"too few arguments", [] { return Format("%d and %d", 1); }, "%d and %d (1)", false},
      {"no argument", [] { return Format("%s"); }, "%s ()", false},
      {"extra arguments are ignored", [] { return Format("%d", 1, -2); }, "1", true},
      {"no conversion, an argument", [] { return Format("plain", "x"); }, "plain", true},
      {"%n", [] { return Format("%n", 1); }, "%n (1)", false},
      {"%p", [] { return Format("%p", 1); }, "%p (1)", false},
      {"star width", [] { return Format("%*d", 3, 4); }, "%*d (3, 4)", false},
      {"star precision", [] { return Format("%.*s", 3, "abcd"); }, "%.*s (3, abcd)", false},
      {"positional", [] { return Format("%1$s", "a"); }, "%1$s (a)", false},
      {"%ls", [] { return Format("%ls", "a"); }, "%ls (a)", false},
      {"%lc", [] { return Format("%lc", 65); }, "%lc (65)", false},
      {"%Lf", [] { return Format("%Lf", 1.0); }, "1.000000", true},
      {"%hf", [] { return Format("%hf", 1.0); }, "%hf (1)", false},
      {"unfinished", [] { return Format("50%"); }, "50% ()", false},
      {"unfinished after flags", [] { return Format("50%-", 1); }, "50%- (1)", false},
      {"unknown letter", [] { return Format("%y", 1); }, "%y (1)", false},
      {"width too large", [] { return Format("%513d", 1); }, "%513d (1)", false},
      {"precision too large", [] { return Format("%.99999999999f", 1.0); }, "%.99999999999f (1)",
       false},
      {"space flag eats text", [] { return Format("100% sure"); }, "100% sure ()", false},
      {"arguments of every kind",
       [&] { return Format("%q", -1, 2u, 0.5, "a", unicodeName, standard); },
       "%q (-1, 2, 0.5, a, J\xC3\xB6rg \xE2\x82\xAC, std)", false},
  };
  // On a mismatch the expected text is the format unchanged, then a space and the arguments
  // comma-separated in parentheses, or "()" when there are none. Extra arguments are ignored and
  // still count as matched. "100% sure" fails because "% s" parses as a space flag and %s with no
  // argument. Width 512 is accepted and 513 is not.
  for (const Case& c : cases) {
    Result result = c.format();
    EXPECT_EQ(result.text, c.expected) << c.name;
    EXPECT_EQ(result.matched, c.matched) << c.name;
  }
}

// The matched pointer may be null. The text is built the same way, including the mismatch form
// with its arguments appended.
TEST(TypedFormatTest, NullMatchedPointerIsAllowed) {
  const hx::TypedFormatArg arg = hx::MakeTypedFormatArg(7);
  EXPECT_EQ(hx::TypedFormat(u"%d", &arg, 1, nullptr), "7");
  EXPECT_EQ(hx::TypedFormat(u"%s", &arg, 1, nullptr), "%s (7)");
}

}  // namespace
