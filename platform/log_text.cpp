/*
 * Copies the text byte by byte, replacing bytes below 0x20 and 0x7f with a four-character escape;
 * bytes from 0x80 up pass through unchanged.
 */
#include "platform/log_text.h"

#include <stdio.h>

namespace platform {

std::string PrintableForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace platform
