#include "platform/base/log_text.h"

#include <cstdio>

namespace platform {
namespace {

// The characters written with a letter of their own.
constexpr struct {
  char raw;
  char letter;
} kNamedEscapes[] = {{'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\\', '\\'}};

// The letter that follows the backslash for |ch|, or 0.
char EscapeLetter(char ch) {
  for (const auto& escape : kNamedEscapes) {
    if (ch == escape.raw)
      return escape.letter;
  }
  return 0;
}

}  // namespace

std::string PrintableForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (const char letter = EscapeLetter(ch)) {
      out += '\\';
      out += letter;
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace platform
