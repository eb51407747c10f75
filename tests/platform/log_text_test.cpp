/*
 * Checks that PrintableForLog rewrites control bytes such as NUL, CR, LF, ESC and DEL as \x
 * escapes with two lowercase hex digits. Printable text and bytes from 0x80 up are kept unchanged.
 */
#include "platform/log_text.h"

#include <gtest/gtest.h>

namespace {

TEST(LogTextTest, ControlCharactersAreWrittenOutAndTheRestKept) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"two\nlines", "two\\x0alines"},
      {"forged\r\nError: x", "forged\\x0d\\x0aError: x"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"del\x7f", "del\\x7f"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::PrintableForLog(c.in), c.out);
}

}  // namespace
