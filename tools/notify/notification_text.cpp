/*
 * Prepares text for a D-Bus notification. ValidUtf8 keeps well-formed UTF-8 sequences and puts the
 * replacement sequence in place of each byte that starts none. EscapeMarkup writes &, < and > as
 * entities, and UnixSocketAddress builds a unix:path address, writing other bytes as %xx. All
 * three are stateless and read their input byte by byte.
 */
#include "tools/notify/notification_text.h"

#include <cstdint>
#include <cstdio>

namespace notify_tool {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence at the start of |text|, 0 when there is
// none there.
size_t SequenceLength(std::string_view text) {
  // Read as unsigned so comparisons with 0x80 and above work where char is signed.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return 1;
  size_t length;
  uint32_t code;
  uint32_t least;
  // The lead byte fixes the length, its payload bits and the least code point that length may
  // carry. The least value rejects overlong forms: C0 80 decodes to 0, below 0x80, and gives 0.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed.
  if (text.size() < length)
    return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80)
      return 0;
    // Each continuation byte adds 6 bits. E2 82 AC: 2, then 0x82, then 0x20AC, which is at least
    // 0x800, so the length is 3.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t length = SequenceLength(text);
    // Only one byte is replaced, then scanning resumes. E2 82 41 becomes two replacements then
    // "A": E2 fails on 41, and 82 is a stray continuation.
    if (length == 0) {
      out += kReplacement;
      length = 1;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

// Safe byte by byte on UTF-8, because these ASCII bytes never occur inside a multibyte sequence.
// Quotes pass unchanged.
std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnixSocketAddress(std::string_view path) {
  std::string out = "unix:path=";
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 c == '-' || c == '_' || c == '/' || c == '.' || c == '*';
    if (plain) {
      out += ch;
    } else {
      char escaped[4];
      // Lowercase hex: a space becomes %20. The buffer holds "%", two digits and the terminator.
      snprintf(escaped, sizeof(escaped), "%%%02x", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace notify_tool
