#include "library/mfc/CString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

// Shows UTF-16 text in failure messages as code points.
std::string Dump(const std::u16string& text) {
  std::string out;
  char buffer[16];
  for (char16_t unit : text) {
    snprintf(buffer, sizeof(buffer), "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(unit));
    out += buffer;
  }
  return "[" + out + "]";
}

// The cache must always mirror the text: one byte per unit, then NUL.
void ExpectConsistent(const CString& s) {
  const std::u16string& text = s.GetUnicode();
  const char* cache = s.c_str();
  ASSERT_NE(cache, nullptr);
  for (size_t i = 0; i < text.size(); ++i) {
    const char expected =
        text[i] <= 0xFF ? static_cast<char>(static_cast<unsigned char>(text[i])) : '?';
    ASSERT_EQ(cache[i], expected) << "unit " << i << " of " << Dump(text);
  }
  EXPECT_EQ(cache[text.size()], '\0');
}

#define EXPECT_TEXT(s, expected)                                                  \
  do {                                                                            \
    EXPECT_EQ(Dump((s).GetUnicode()), Dump(expected)) << "as C: " << (s).c_str(); \
    ExpectConsistent(s);                                                          \
  } while (0)

TEST(CStringTest, ConstructionReadsLatin1) {
  EXPECT_TEXT(CString(), u"");
  EXPECT_TEXT(CString(static_cast<const char*>(nullptr)), u"");
  EXPECT_TEXT(CString("abc"), u"abc");

  // Every byte is the code point of the same value and comes back unchanged.
  CString e("caf\xE9");
  EXPECT_TEXT(e, u"caf\u00E9");
  EXPECT_STREQ(e.c_str(), "caf\xE9");
  EXPECT_EQ(e.GetAt(3), '\xE9');

  std::string all;
  for (int b = 1; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  CString every(all.c_str());
  EXPECT_EQ(every.GetLength(), 255);
  EXPECT_EQ(std::string(every.c_str()), all);
}

TEST(CStringTest, RepeatedCharacter) {
  struct Case {
    char ch;
    int count;
    const char16_t* expected;
  } cases[] = {
      {'a', 3, u"aaa"}, {'a', 1, u"a"}, {'a', 0, u""},
      {'a', -2, u""},   {'\0', 3, u""}, {'\xE9', 2, u"\u00E9\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ch " << int(c.ch) << " count " << c.count);
    EXPECT_TEXT(CString(c.ch, c.count), c.expected);
  }
}

TEST(CStringTest, CharactersBeyondLatin1ShowAsQuestionMark) {
  CString euro(std::u16string(u"\u20AC"));
  EXPECT_EQ(euro.GetLength(), 1);
  EXPECT_STREQ(euro.c_str(), "?");
  EXPECT_STREQ(static_cast<const char*>(euro), "?");
  EXPECT_EQ(euro.GetAt(0), '?');

  // A copy made through the Unicode text keeps the character; one made
  // through the C string does not.
  CString through_unicode(euro.GetUnicode());
  EXPECT_TEXT(through_unicode, u"\u20AC");
  CString through_c(euro.c_str());
  EXPECT_TEXT(through_c, u"?");

  // Each half of a surrogate pair counts and shows on its own.
  CString emoji(std::u16string(u"a\U0001F600b"));
  EXPECT_EQ(emoji.GetLength(), 4);
  EXPECT_STREQ(emoji.c_str(), "a??b");
  EXPECT_EQ(emoji.GetAt(1), '?');
  EXPECT_EQ(emoji.GetAt(2), '?');
}

TEST(CStringTest, EmbeddedNulShortensOnlyTheCString) {
  CString s(std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(s.GetLength(), 5);
  EXPECT_STREQ(s.c_str(), "ab");
  EXPECT_EQ(s.GetAt(3), 'c');
  ExpectConsistent(s);
}

// The conversions take the text in steps of sixteen characters: every length
// around those steps, with a character outside Latin-1 (or a high Latin-1
// byte) at every position, must convert exactly, in both directions.
TEST(CStringTest, ConversionsAtEveryLengthAndPosition) {
  for (size_t length = 0; length <= 49; ++length) {
    for (size_t odd = 0; odd <= length; ++odd) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", odd unit at " << odd);
      std::u16string unicode;
      std::string latin1;
      for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>('A' + i % 26);
        latin1.push_back(static_cast<char>(i == odd ? 0xFF : byte));
        unicode.push_back(i == odd ? u'\u0100' : byte);
      }
      // From UTF-16: the cache shows '?' exactly where the unit is above U+00FF.
      const CString wide(unicode);
      ExpectConsistent(wide);
      // From Latin-1: every byte, 0xFF included, is its own code point.
      const CString narrow(latin1.c_str());
      std::u16string expected(latin1.begin(), latin1.end());
      for (char16_t& unit : expected)
        unit = static_cast<unsigned char>(unit);
      ASSERT_EQ(Dump(narrow.GetUnicode()), Dump(expected));
      ASSERT_EQ(std::string(narrow.c_str()), latin1);
    }
  }
}

TEST(CStringTest, SetStringTakesExactlyTheBytesGiven) {
  CString s;
  s.SetString("abc\0de", 6);
  EXPECT_EQ(s.GetLength(), 6);
  EXPECT_STREQ(s.c_str(), "abc");
  EXPECT_EQ(s.GetAt(4), 'd');
  ExpectConsistent(s);

  s.SetString("caf\xE9 au lait", 4);
  EXPECT_TEXT(s, u"caf\u00E9");
  s.SetString(nullptr, 0);
  EXPECT_TEXT(s, u"");

  // Read from its own cache, before or after the part it keeps.
  s = "a long enough text to live outside the object";
  s.SetString(s.c_str() + 2, 4);
  EXPECT_TEXT(s, u"long");
  s.SetString(s.c_str(), 2);
  EXPECT_TEXT(s, u"lo");

  // Shorter and longer texts into one object, as a packet reader does.
  const std::string longer(300, '\xE9');
  s.SetString(longer.data(), longer.size());
  EXPECT_EQ(std::string(s.c_str()), longer);
  ExpectConsistent(s);
  s.SetString("x", 1);
  EXPECT_TEXT(s, u"x");
}

// Each field is copied into a buffer of exactly its own size, so reading one
// byte past it is caught by the address sanitizer.
TEST(CStringTest, SetStringUpToZeroStopsAtTheFirstZeroWithinTheLimit) {
  struct Case {
    size_t limit;
    // Where the zero stands, or the limit for none; every other byte is
    // 0xE0 + its index mod 32, so high Latin-1 bytes are widened too.
    size_t zeroAt;
  };
  const Case cases[] = {
      {1, 0},   {1, 1},   {7, 6},   {15, 15}, {16, 15}, {16, 16}, {17, 16}, {17, 0},
      {31, 30}, {32, 16}, {32, 17}, {33, 32}, {33, 33}, {47, 20}, {64, 63}, {300, 300},
  };
  CString s("a text there before, long enough to need the heap");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", zero at " << c.zeroAt);
    std::string field(c.limit, '\0');
    for (size_t i = 0; i < c.limit; ++i) {
      field[i] = i == c.zeroAt ? '\0' : static_cast<char>(0xE0 + i % 32);
    }
    // A second zero later on must not move the end.
    if (c.zeroAt + 2 < c.limit) {
      field[c.zeroAt + 2] = '\0';
    }
    const std::unique_ptr<char[]> exact(new char[c.limit]);
    memcpy(exact.get(), field.data(), c.limit);
    s.SetStringUpToZero(exact.get(), c.limit);
    const std::string expected = field.substr(0, std::min(c.zeroAt, c.limit));
    EXPECT_EQ(std::string(s.c_str()), expected);
    std::u16string wide;
    for (const char byte : expected) {
      wide.push_back(static_cast<unsigned char>(byte));
    }
    EXPECT_TEXT(s, wide);
    ExpectConsistent(s);
  }
  s.SetStringUpToZero(nullptr, 0);
  EXPECT_TEXT(s, u"");
}

TEST(CStringTest, ConcatenationKeepsTheCacheOfBothParts) {
  CString s(std::u16string(u"\u20AC sign and more than sixteen characters"));
  s += CString("\xE9t\xE9");
  EXPECT_TEXT(s, u"\u20AC sign and more than sixteen characters\u00E9t\u00E9");
  s += s;
  EXPECT_TEXT(s,
              u"\u20AC sign and more than sixteen characters\u00E9t\u00E9"
              u"\u20AC sign and more than sixteen characters\u00E9t\u00E9");
}

TEST(CStringTest, GetAtOutsideTheTextGivesZero) {
  CString s("abc");
  struct Case {
    int index;
    char expected;
  } cases[] = {{0, 'a'}, {2, 'c'}, {3, '\0'}, {100, '\0'}, {-1, '\0'}, {INT32_MIN, '\0'}};
  for (const Case& c : cases)
    EXPECT_EQ(s.GetAt(c.index), c.expected) << "index " << c.index;
  EXPECT_EQ(CString().GetAt(0), '\0');
}

TEST(CStringTest, Mid) {
  struct Case {
    const char* text;
    int start;
    int count;
    const char16_t* expected;
  } cases[] = {
      {"abcdef", 6, 2, u""},
      {"abcdef", 2, 100, u"cdef"},
      {"abcdef", 2, 0, u""},
      {"abcdef", 0, 6, u"abcdef"},
      {"abcdef", 1, 2, u"bc"},
      {"abcdef", 5, 1, u"f"},
      {"abcdef", 7, 1, u""},
      {"abcdef", 2, INT32_MAX, u"cdef"},
      // Negative arguments never reach outside the text.
      {"abcdef", -3, 2, u"ab"},
      {"abcdef", 1, -1, u""},
      {"", 0, 5, u""},
      {"abcdef", INT32_MAX, INT32_MAX, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " Mid(" << c.start << ", " << c.count << ")");
    EXPECT_TEXT(CString(c.text).Mid(c.start, c.count), c.expected);
  }
}

TEST(CStringTest, LeftAndRight) {
  struct Case {
    const char* text;
    int count;
    const char16_t* left;
    const char16_t* right;
  } cases[] = {
      {"abc", 10, u"abc", u"abc"},
      {"abc", 3, u"abc", u"abc"},
      {"abc", 2, u"ab", u"bc"},
      {"abc", 0, u"", u""},
      {"abc", -1, u"", u""},
      {"", 2, u"", u""},
      {"abc", INT32_MAX, u"abc", u"abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " count " << c.count);
    EXPECT_TEXT(CString(c.text).Left(c.count), c.left);
    EXPECT_TEXT(CString(c.text).Right(c.count), c.right);
  }
  // Units beyond Latin-1 are carried whole.
  CString mixed(std::u16string(u"x\u20ACy"));
  EXPECT_TEXT(mixed.Right(2), u"\u20ACy");
  EXPECT_TEXT(mixed.Left(2), u"x\u20AC");
}

TEST(CStringTest, Find) {
  struct Case {
    const char* text;
    const char* sought;
    int start;
    int expected;
  } cases[] = {
      {"abcabc", "c", 3, 5},
      {"abcabc", "c", 0, 2},
      {"abcabc", "x", 6, -1},
      {"abcabc", "c", 6, -1},
      {"abcabc", "bc", 2, 4},
      {"abcabc", "abc", 1, 3},
      {"abcabc", "C", 0, -1},
      {"abcabc", "abcabcd", 0, -1},
      {"abcabc", "abc", -5, 0},
      {"abcabc", "", 0, -1},
      {"abcabc", nullptr, 0, -1},
      {"", "a", 0, -1},
      {"caf\xE9 caf\xE9", "\xE9", 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " Find(" << (c.sought ? c.sought : "(null)")
                                    << ", " << c.start << ")");
    EXPECT_EQ(CString(c.text).Find(c.sought, c.start), c.expected);
    if (c.start == 0) {
      EXPECT_EQ(CString(c.text).Find(c.sought), c.expected);
    }
  }

  CString s("abcabc");
  EXPECT_EQ(s.Find('c', 3), 5);
  EXPECT_EQ(s.Find('a', 1), 3);
  EXPECT_EQ(s.Find('x', 0), -1);
  EXPECT_EQ(s.Find('a', -1), 0);

  // A '?' is sought literally: it does not match a unit shown as '?'.
  CString euro(std::u16string(u"\u20AC?"));
  EXPECT_EQ(euro.Find("?"), 1);
}

TEST(CStringTest, Replace) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    int count;
    const char16_t* expected;
  } cases[] = {
      {"aaaa", "aa", "b", 2, u"bb"},
      {"aaa", "aa", "b", 1, u"ba"},
      // Scanning goes on behind the inserted text, so this ends.
      {"aaa", "a", "aa", 3, u"aaaaaa"},
      {"a-b-c", "-", "", 2, u"abc"},
      {"a-b-c", "-", nullptr, 2, u"abc"},
      {"abc", "x", "y", 0, u"abc"},
      {"abc", "", "y", 0, u"abc"},
      {"abc", nullptr, "y", 0, u"abc"},
      {"ABC abc", "abc", "x", 1, u"ABC x"},
      {"caf\xE9", "\xE9", "e\xE8", 1, u"cafe\u00E8"},
      {"", "a", "b", 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " Replace(" << (c.from ? c.from : "(null)") << ", "
                                    << (c.to ? c.to : "(null)") << ")");
    CString s(c.text);
    EXPECT_EQ(s.Replace(c.from, c.to), c.count);
    EXPECT_TEXT(s, c.expected);
  }

  // Units beyond Latin-1 around the match are kept.
  CString euro(std::u16string(u"\u20AC-\u20AC"));
  EXPECT_EQ(euro.Replace("-", "+"), 1);
  EXPECT_TEXT(euro, u"\u20AC+\u20AC");
}

TEST(CStringTest, ReplaceWithOwnCStringAsArgument) {
  CString s("ab");
  EXPECT_EQ(s.Replace(s.c_str(), "x"), 1);
  EXPECT_TEXT(s, u"x");

  CString t("ab");
  EXPECT_EQ(t.Replace("b", t.c_str()), 1);
  EXPECT_TEXT(t, u"aab");
}

TEST(CStringTest, Trim) {
  struct Case {
    const char16_t* text;
    const char16_t* left;
    const char16_t* right;
    const char16_t* both;
  } cases[] = {
      {u"abc \t\r\n", u"abc \t\r\n", u"abc", u"abc"},
      {u"   ", u"", u"", u""},
      {u"", u"", u"", u""},
      {u"abc\u00A0", u"abc\u00A0", u"abc", u"abc"},
      {u"\u2028x\u2029", u"x\u2029", u"\u2028x", u"x"},
      {u"\v\f\u0085x y\u3000\u2003", u"x y\u3000\u2003", u"\v\f\u0085x y", u"x y"},
      {u" \u00A0a b\t", u"a b\t", u" \u00A0a b", u"a b"},
      // Not whitespace: zero-width space and BOM (format characters), '?'.
      {u"\u200Bx\uFEFF", u"\u200Bx\uFEFF", u"\u200Bx\uFEFF", u"\u200Bx\uFEFF"},
      // A surrogate pair at an end is not touched.
      {u"\U0001F600 x \U0001F600", u"\U0001F600 x \U0001F600", u"\U0001F600 x \U0001F600",
       u"\U0001F600 x \U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Dump(c.text));
    CString left{std::u16string(c.text)};
    left.TrimLeft();
    EXPECT_TEXT(left, c.left);
    CString right{std::u16string(c.text)};
    right.TrimRight();
    EXPECT_TEXT(right, c.right);
    CString both{std::u16string(c.text)};
    both.TrimWhitespace();
    EXPECT_TEXT(both, c.both);
  }
}

TEST(CStringTest, CompareGivesExactlyMinusOneZeroOrOne) {
  struct Case {
    const char16_t* text;
    const char* other;
    int compare;
    int no_case;
  } cases[] = {
      {u"abc", "ABC", 1, 0},
      {u"ABC", "abc", -1, 0},
      {u"abc", "abc", 0, 0},
      // Far apart values still give -1 or 1.
      {u"a", "z", -1, -1},
      {u"z", "a", 1, 1},
      {u"a", "Z", 1, -1},
      {u"ab", "abc", -1, -1},
      {u"a", "abcd", -1, -1},
      {u"abcd", "A", 1, 1},
      {u"abc", "ab", 1, 1},
      {u"", "", 0, 0},
      {u"", nullptr, 0, 0},
      {u"x", nullptr, 1, 1},
      {u"", "a", -1, -1},
      // Bytes above 0x7F sort above ASCII (unsigned).
      {u"\u00E9", "z", 1, 1},
      {u"\u00C9", "\xE9", -1, 0},
      {u"\u00E9", "\xC9", 1, 0},
      {u"caf\u00C9", "CAF\xE9", 1, 0},
      // Full case folding: sharp s matches "ss".
      {u"stra\u00DFe", "STRASSE", 1, 0},
      // The text is compared by its units, not by its C string.
      {u"\u20AC", "?", 1, 1},
      {u"\u20AC", "\xFF", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << Dump(c.text) << " vs " << (c.other ? c.other : "(null)"));
    CString s{std::u16string(c.text)};
    EXPECT_EQ(s.Compare(c.other), c.compare);
    EXPECT_EQ(s.CompareNoCase(c.other), c.no_case);
  }
}

TEST(CStringTest, Equality) {
  CString abc("abc");
  EXPECT_TRUE(abc == "abc");
  EXPECT_TRUE("abc" == abc);
  EXPECT_TRUE(abc == CString("abc"));
  EXPECT_FALSE(abc == "ABC");
  EXPECT_FALSE("abcd" == abc);
  EXPECT_TRUE(abc != "ab");
  EXPECT_FALSE(abc != "abc");

  // Two texts that differ only above U+00FF have the same C string but are
  // not the same text.
  CString euro(std::u16string(u"\u20AC"));
  CString pound(std::u16string(u"\u20A4"));
  EXPECT_STREQ(euro.c_str(), pound.c_str());
  EXPECT_FALSE(euro == pound);
  EXPECT_TRUE(euro == CString(std::u16string(u"\u20AC")));
  EXPECT_FALSE(euro == "?");
  EXPECT_FALSE("?" == euro);
}

TEST(CStringTest, AssignmentAndConcatenation) {
  CString s("abc");
  const CString& same = s;
  s = same;
  EXPECT_TEXT(s, u"abc");
  // Assigning our own cache must read it before it is replaced.
  s = s.c_str();
  EXPECT_TEXT(s, u"abc");
  s = s.GetUnicode();
  EXPECT_TEXT(s, u"abc");

  s += s;
  EXPECT_TEXT(s, u"abcabc");
  s = std::u16string(u"\u20AC");
  EXPECT_TEXT(s, u"\u20AC");
  s = "x\xE9";
  EXPECT_TEXT(s, u"x\u00E9");
  EXPECT_TEXT(s + CString(std::u16string(u"\u20AC")), u"x\u00E9\u20AC");
  EXPECT_TEXT(s + "yz", u"x\u00E9yz");
  EXPECT_TEXT(s + static_cast<const char*>(nullptr), u"x\u00E9");
  EXPECT_TEXT(s, u"x\u00E9");

  // Copies are independent.
  CString copy(s);
  copy += "!";
  EXPECT_TEXT(s, u"x\u00E9");
  EXPECT_TEXT(copy, u"x\u00E9!");

  s.Empty();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TEXT(s, u"");
}

TEST(CStringTest, MovedFromObjectIsEmptyAndUsable) {
  CString a("abc");
  CString b(std::move(a));
  EXPECT_TEXT(b, u"abc");
  // NOLINTNEXTLINE(bugprone-use-after-move): the state after a move is what is tested.
  EXPECT_TEXT(a, u"");
  EXPECT_STREQ(a.c_str(), "");

  CString c("xyz");
  c = std::move(b);
  EXPECT_TEXT(c, u"abc");
  EXPECT_TEXT(b, u"");
  b += "again";
  EXPECT_TEXT(b, u"again");
}

TEST(CStringTest, Format) {
  CString s;
  s.Format("%d|%08d|%ld|%lu|%%", -42, 1234, -1234567890123L, 18446744073709551615UL);
  EXPECT_TEXT(s, u"-42|00001234|-1234567890123|18446744073709551615|%");

  s.Format("%.3f", 2.5);
  EXPECT_TEXT(s, u"2.500");

  // Format and "%s" arguments are Latin-1 and come through unchanged.
  s.Format("\xC9t\xE9 %s", "caf\xE9");
  EXPECT_TEXT(s, u"\u00C9t\u00E9 caf\u00E9");
  EXPECT_STREQ(s.c_str(), "\xC9t\xE9 caf\xE9");

  // The earlier text (beyond Latin-1) is replaced entirely.
  s = std::u16string(u"\u20AC\u20AC\u20AC\u20AC");
  s.Format("%s", "");
  EXPECT_TEXT(s, u"");
  s.Format("%c", 'x');
  EXPECT_TEXT(s, u"x");
}

TEST(CStringTest, FormatWithOwnCStringAsArgument) {
  CString s("abc");
  s.Format("%s-%s", s.c_str(), static_cast<const char*>(s));
  EXPECT_TEXT(s, u"abc-abc");

  // Growing past the small first buffer while reading our own text.
  const std::string long_text(700, 'q');
  s = long_text.c_str();
  s.Format("[%s|%s]", s.c_str(), s.c_str());
  EXPECT_EQ(s.GetUnicode(),
            u"[" + std::u16string(700, u'q') + u"|" + std::u16string(700, u'q') + u"]");
  ExpectConsistent(s);

  // Shrinking.
  s.Format("%.2s", s.c_str());
  EXPECT_TEXT(s, u"[q");
}

TEST(CStringTest, LongFormatResults) {
  struct Case {
    size_t length;
  } cases[] = {{255}, {256}, {257}, {1024}, {1500}, {70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string arg(c.length, 'x');
    arg[c.length - 1] = '\xE9';
    CString s;
    s.Format("%s", arg.c_str());
    ASSERT_EQ(s.GetLength(), static_cast<int>(c.length));
    EXPECT_EQ(std::string(s.c_str()), arg);
    EXPECT_EQ(s.GetUnicode().back(), u'\u00E9');
    ExpectConsistent(s);
  }

  CString padded;
  padded.Format("%05000d|%s", 7, "end");
  ASSERT_EQ(padded.GetLength(), 5004);
  EXPECT_EQ(padded.Right(5), CString("7|end"));
  EXPECT_EQ(padded.Left(4), CString("0000"));
}

// Texts loaded by id serve as formats and may still carry the old "%hs".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void FormatLoaded(CString* out, const char* loaded, ...) {
  va_list args;
  va_start(args, loaded);
  out->FormatV(loaded, args);
  va_end(args);
}
#pragma GCC diagnostic pop

TEST(CStringTest, FormatVReadsOldShortStringConversionAsString) {
  CString s;
  std::string loaded = "user %hs (%d)";
  FormatLoaded(&s, loaded.c_str(), "m\xFCller", 3);
  EXPECT_TEXT(s, u"user m\u00FCller (3)");
}

TEST(CStringTest, Utf8RoundTrip) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string text;
  } cases[] = {
      {"empty", "", u""},
      {"ascii", "abc", u"abc"},
      {"latin1", "caf\xC3\xA9", u"caf\u00E9"},
      {"euro", "\xE2\x82\xAC", u"\u20AC"},
      {"astral", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
      {"nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CString s = CString::FromUtf8(c.utf8);
    EXPECT_TEXT(s, c.text);
    EXPECT_EQ(s.ToUtf8(), c.utf8);
    EXPECT_EQ(CString(c.text).ToUtf8(), c.utf8);
  }
}

TEST(CStringTest, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string text;
  } cases[] = {
      {"bad byte",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"lone continuation", "\x80", u"\uFFFD"},
      {"truncated at end", "ab\xE2\x82", u"ab\uFFFD"},
      {"truncated before ascii", "\xE2\x82z", u"\uFFFDz"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead at end", "\xF0", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CString s = CString::FromUtf8(c.utf8);
    EXPECT_TEXT(s, c.text);
    // What comes back out is valid UTF-8 of the repaired text.
    EXPECT_EQ(CString::FromUtf8(s.ToUtf8()).GetUnicode(), c.text);
  }
}

TEST(CStringTest, LoneSurrogatesGoOutAsReplacementCharacter) {
  struct Case {
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},
      {std::u16string(1, char16_t(0xDE00)) + u"x", "\xEF\xBF\xBDx"},
      {u"a" + std::u16string(1, char16_t(0xD83D)) + u"b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Dump(c.text));
    EXPECT_EQ(CString(c.text).ToUtf8(), c.utf8);
  }
}

}  // namespace
