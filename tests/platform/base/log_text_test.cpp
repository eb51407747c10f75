#include "platform/base/log_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(LogTextTest, ControlCharactersAndBackslashesAreWrittenOutAndTheRestKept) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"two\nlines", "two\\nlines"},
      {"forged\r\nError: x", "forged\\r\\nError: x"},
      {"tab\there", "tab\\there"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"bell\a del\x7f", "bell\\x07 del\\x7F"},
      {"back\\slash", "back\\\\slash"},
      // What a peer wrote as the four characters \ x 0 a reads back as
      // that, never as the line feed written out.
      {"\\x0a", "\\\\x0a"},
      {"\\n", "\\\\n"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC"},
      {"caf\xe9", "caf\xe9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::PrintableForLog(c.in), c.out) << c.in;
}

// Escaped text never holds a line end, and two different texts never give
// the same line.
TEST(LogTextTest, EveryByteReadsBackOneWay) {
  std::string all_bytes;
  for (int c = 0; c < 256; ++c)
    all_bytes += static_cast<char>(c);
  const std::string escaped = platform::PrintableForLog(all_bytes);
  EXPECT_EQ(escaped.find('\n'), std::string::npos);
  EXPECT_EQ(escaped.find('\r'), std::string::npos);
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    for (int d = 0; d < 256; ++d) {
      if (c == d)
        continue;
      const std::string other(1, static_cast<char>(d));
      // A single byte's form is never a prefix of another's, so a line
      // splits back into bytes one way only.
      const std::string a = platform::PrintableForLog(one);
      const std::string b = platform::PrintableForLog(other);
      ASSERT_NE(b.compare(0, a.size(), a), 0) << c << " " << d;
    }
  }
}

}  // namespace
