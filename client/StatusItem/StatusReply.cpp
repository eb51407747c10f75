/*
 * Reads the daemon's status reply. It checks that the bytes are UTF-8, splits them at each form
 * feed, and turns the fields into a StatusReply using lenient number readers. LeadingInteger and
 * LeadingDecimal both skip blanks and take one sign, then read the digits that follow, giving 0
 * when none do. ParseStatusReply fills a local reply and assigns it only on success.
 */
#include "client/StatusItem/StatusReply.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace statusitem {
namespace {

// These are the six characters isspace accepts in the "C" locale, so the result does not depend on
// the process's locale.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view SkipBlanks(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start]))
    ++start;
  return text.substr(start);
}

// Takes a leading '+' or '-' off |text|; true for '-'.
bool TakeSign(std::string_view* text) {
  if (text->empty() || ((*text)[0] != '+' && (*text)[0] != '-'))
    return false;
  const bool negative = (*text)[0] == '-';
  text->remove_prefix(1);
  return negative;
}

// Splits at every separator; "a\fb\f" gives "a", "b" and "".
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    // The daemon's five terminated fields give six parts, the last one empty. Empty bytes give one
    // empty part, which is still too few.
    size_t end = text.find(kStatusFieldSeparator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

int32_t LeadingInteger(std::string_view text) {
  text = SkipBlanks(text);
  const bool negative = TakeSign(&text);
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      break;
    value = value * 10 + (c - '0');
    // The value stops at 2^31, so "-2147483648" still reaches the 32-bit minimum. "99999999999"
    // stops at 9999999999, which the clamp then cuts to 2147483647.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1)
      break;  // saturated either way
  }
  if (negative)
    value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

double LeadingDecimal(std::string_view text) {
  text = SkipBlanks(text);
  const bool negative = TakeSign(&text);
  // Only what starts like a decimal number; from_chars alone would also take
  // "inf" and "nan", which no peer sends for a percentage.
  if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
    return 0;
  double value = 0;
  const std::errc error =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general).ec;
  if (error == std::errc::result_out_of_range) {
    // Too large, or too small to tell from 0 (a negative exponent); from_chars
    // leaves |value| as it was.
    const bool tiny =
        text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
    value = tiny ? 0 : std::numeric_limits<double>::max();
  } else if (error != std::errc()) {
    // For example, a lone "." parses nothing.
    value = 0;
  }
  return negative ? -value : value;
}

bool FlagValue(std::string_view text) {
  return static_cast<int8_t>(LeadingInteger(text)) != 0;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t code;
    uint32_t minimum;
    // The lead byte's top bits give the length of the sequence and the bits of the code point it
    // carries.
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      // A continuation byte in lead position, or a byte from 0xF8 up.
      return false;
    }
    // A sequence cut short by the end of the bytes.
    if (bytes.size() - i < length)
      return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      // Adds 6 bits per continuation byte. For example, C3 A9 gives 0xE9, which is at least 0x80
      // and so accepted, while C0 80 gives 0, which is overlong.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past Unicode's end.
    if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
      return false;
    i += length;
  }
  return true;
}

StatusReplyError ParseStatusReply(std::string_view bytes, StatusReply* reply) {
  if (!IsValidUtf8(bytes))
    return StatusReplyError::kNotUtf8;
  std::vector<std::string_view> fields = SplitFields(bytes);
  if (fields.size() < kStatusFieldCount)
    return StatusReplyError::kTooFewFields;

  StatusReply parsed;
  parsed.title = std::string(fields[0]);
  // Read as a decimal and cut toward zero: "37.9" is 37.
  double remaining = std::trunc(LeadingDecimal(fields[1]));
  // "-5" gives 0 and "250" gives 100.
  parsed.remaining_percentage = static_cast<int>(std::clamp(remaining, 0.0, 100.0));
  parsed.extended = FlagValue(fields[2]);
  parsed.critical = FlagValue(fields[3]);
  parsed.unlimited = FlagValue(fields[4]);
  // This test is stricter than the flag. "2" sets unlimited but not unlimited_session, and "257"
  // narrows to 1 as a flag but is not exactly 1.
  parsed.unlimited_session = LeadingInteger(fields[4]) == 1;
  *reply = std::move(parsed);
  return StatusReplyError::kNone;
}

}  // namespace statusitem
