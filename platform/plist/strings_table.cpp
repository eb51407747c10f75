#include "platform/plist/strings_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {
namespace {

bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}
bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Callers pass only non-surrogate code points up to 0x10FFFF. Example: U+00E9 is below 0x800, so
// it becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string LineError(int line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// How a character is named in an error: itself when it is printable ASCII.
std::string Describe(char32_t c) {
  // Only 0x21 to 0x7E appear as themselves, so a space, a control character or a non-ASCII
  // character appears as a U+ code that stays readable in a log line.
  if (c >= 0x21 && c < 0x7F) {
    return std::string("'") + static_cast<char>(c) + "'";
  }
  char buffer[16];
  // %04X pads to at least four digits; code points above U+FFFF print five or six, which still fit
  // the buffer.
  snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

bool DecodeUtf8(std::string_view bytes, std::u32string* out, std::string* error) {
  // Counts decoded newlines so that the error names the line where the bad sequence begins.
  int line = 1;
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    char32_t c;
    size_t length;
    char32_t smallest;
    // The lead byte gives the sequence length and its payload bits; smallest is the least code
    // point that needs that length, so an overlong form such as C0 80 (which would decode to 0) is
    // refused below.
    if (lead < 0x80) {
      c = lead;
      length = 1;
      smallest = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1F;
      length = 2;
      smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0F;
      length = 3;
      smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      c = lead & 0x07;
      length = 4;
      smallest = 0x10000;
    } else {
      *error = LineError(line, "invalid UTF-8");
      return false;
    }
    // Written as a subtraction because i < size here, so it cannot wrap, unlike i + length.
    if (length > bytes.size() - i) {
      *error = LineError(line, "invalid UTF-8 (truncated sequence)");
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) {
        *error = LineError(line, "invalid UTF-8");
        return false;
      }
      c = (c << 6) | (next & 0x3F);
    }
    // Also refuses values past the Unicode range, which a 4-byte lead such as F7 can produce, and
    // surrogates encoded directly in UTF-8.
    if (c < smallest || c > 0x10FFFF || IsSurrogate(c)) {
      *error = LineError(line, "invalid UTF-8");
      return false;
    }
    out->push_back(c);
    if (c == U'\n') {
      ++line;
    }
    i += length;
  }
  return true;
}

bool DecodeUtf16(std::string_view bytes, bool big_endian, std::u32string* out, std::string* error) {
  int line = 1;
  // An odd size fails before any unit is read, so unit_at never reads past the last byte.
  if (bytes.size() % 2 != 0) {
    *error = "UTF-16 text with an odd number of bytes";
    return false;
  }
  auto unit_at = [&](size_t i) -> char32_t {
    unsigned char a = static_cast<unsigned char>(bytes[i]);
    unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? static_cast<char32_t>((a << 8) | b) : static_cast<char32_t>((b << 8) | a);
  };
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t c = unit_at(i);
    i += 2;
    if (IsHighSurrogate(c)) {
      // A high surrogate at the very end reads 0 as its partner, which fails as unpaired. Example:
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      char32_t low = i < bytes.size() ? unit_at(i) : 0;
      if (!IsLowSurrogate(low)) {
        *error = LineError(line, "invalid UTF-16 (unpaired surrogate)");
        return false;
      }
      i += 2;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    } else if (IsLowSurrogate(c)) {
      *error = LineError(line, "invalid UTF-16 (unpaired surrogate)");
      return false;
    }
    out->push_back(c);
    if (c == U'\n') {
      ++line;
    }
  }
  return true;
}

// Turns the file's bytes into characters, choosing the encoding by its byte
// order mark (UTF-8 when it has none).
bool Decode(std::string_view bytes, std::u32string* out, std::string* error) {
  // The 3-byte UTF-8 mark is tested first; the mark itself is stripped before decoding.
  auto starts_with = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts_with("\xEF\xBB\xBF")) {
    return DecodeUtf8(bytes.substr(3), out, error);
  }
  if (starts_with("\xFF\xFE")) {
    return DecodeUtf16(bytes.substr(2), false, out, error);
  }
  if (starts_with("\xFE\xFF")) {
    return DecodeUtf16(bytes.substr(2), true, out, error);
  }
  return DecodeUtf8(bytes, out, error);
}

class Parser {
 public:
  // Holds a reference to the decoded text, which must outlive the parser; Parse keeps both as
  // locals.
  explicit Parser(const std::u32string& text) : text_(text) {}

  // Any failing step has stored error_ and breaks out, so false always comes with a line message;
  // entries filled before the failure are discarded by Parse.
  bool Run(StringsTable::Entries* entries, std::string* error) {
    for (;;) {
      if (!SkipSpaceAndComments()) {
        break;
      }
      if (AtEnd()) {
        return true;
      }
      std::string key;
      std::string value;
      if (!Expect(U'"', "expected a quoted key") || !ReadQuoted(&key) || !SkipSpaceAndComments() ||
          !Expect(U'=', "expected '=' after the key") || !SkipSpaceAndComments() ||
          !Expect(U'"', "expected a quoted value after '='") || !ReadQuoted(&value) ||
          !SkipSpaceAndComments() || !Expect(U';', "expected ';' after the value")) {
        break;
      }
      (*entries)[std::move(key)] = std::move(value);
    }
    *error = std::move(error_);
    return false;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Returns 0 past the end; callers test AtEnd first wherever a real NUL must be told apart from
  // the end.
  char32_t Peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : 0;
  }
  // Moves past one character, counting lines.
  char32_t Next() {
    char32_t c = text_[pos_++];
    if (c == U'\n') {
      ++line_;
    }
    return c;
  }

  // Takes the line explicitly so that unterminated strings and comments report the line they began
  // on, not the last line.
  bool Fail(int line, const std::string& what) {
    error_ = LineError(line, what);
    return false;
  }

  bool Expect(char32_t wanted, const char* what) {
    if (AtEnd()) {
      return Fail(line_, std::string(what) + ", found the end of the file");
    }
    if (Peek() != wanted) {
      return Fail(line_, std::string(what) + ", found " + Describe(Peek()));
    }
    Next();
    return true;
  }

  // Fails only inside a comment. A '/' not followed by '*' or '/' stops the skipping and is then
  // reported by the next Expect.
  bool SkipSpaceAndComments() {
    while (!AtEnd()) {
      char32_t c = Peek();
      if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v') {
        Next();
      } else if (c == U'/' && Peek(1) == U'*') {
        int start = line_;
        Next();
        Next();
        for (;;) {
          if (AtEnd()) {
            return Fail(start, "unterminated comment");
          }
          if (Peek() == 0) {
            return Fail(line_, "NUL character");
          }
          if (Peek() == U'*' && Peek(1) == U'/') {
            Next();
            Next();
            break;
          }
          Next();
        }
      } else if (c == U'/' && Peek(1) == U'/') {
        // Stops before the newline, which the outer loop then consumes as space.
        while (!AtEnd() && Peek() != U'\n') {
          if (Peek() == 0) {
            return Fail(line_, "NUL character");
          }
          Next();
        }
      } else {
        break;
      }
    }
    return true;
  }

  // Reads four hexadecimal digits of a \u escape.
  bool ReadHexUnit(char32_t* unit) {
    // Four digits give at most 0xFFFF, one UTF-16 unit; \U also takes exactly four, so a larger
    // code point must be written as a surrogate pair of two escapes.
    char32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (AtEnd()) {
        return Fail(line_, "\\u escape needs four hexadecimal digits");
      }
      char32_t c = Peek();
      int digit;
      if (c >= U'0' && c <= U'9') {
        digit = static_cast<int>(c - U'0');
      } else if (c >= U'a' && c <= U'f') {
        digit = static_cast<int>(c - U'a') + 10;
      } else if (c >= U'A' && c <= U'F') {
        digit = static_cast<int>(c - U'A') + 10;
      } else {
        return Fail(line_, "\\u escape needs four hexadecimal digits");
      }
      Next();
      value = value * 16 + static_cast<char32_t>(digit);
    }
    *unit = value;
    return true;
  }

  // Reads the rest of a quoted string whose opening quote has been read.
  bool ReadQuoted(std::string* out) {
    int start = line_;
    for (;;) {
      if (AtEnd()) {
        return Fail(start, "unterminated string");
      }
      char32_t c = Next();
      if (c == U'"') {
        return true;
      }
      // The decoders pass NUL through, so a raw NUL in a key or value is caught here.
      if (c == 0) {
        return Fail(line_, "NUL character");
      }
      // Everything but a backslash is copied as is, raw newlines included, so a value may span
      // lines.
      if (c != U'\\') {
        AppendUtf8(c, out);
        continue;
      }
      if (AtEnd()) {
        return Fail(start, "unterminated string");
      }
      char32_t escape = Next();
      switch (escape) {
        case U'"':
        case U'\\':
          AppendUtf8(escape, out);
          break;
        case U'n':
          out->push_back('\n');
          break;
        case U't':
          out->push_back('\t');
          break;
        case U'r':
          out->push_back('\r');
          break;
        case U'u':
        case U'U': {
          char32_t unit;
          if (!ReadHexUnit(&unit)) {
            return false;
          }
          if (IsHighSurrogate(unit)) {
            char32_t low = 0;
            if (Peek() != U'\\' || (Peek(1) != U'u' && Peek(1) != U'U')) {
              return Fail(line_, "unpaired surrogate in \\u escape");
            }
            Next();
            Next();
            if (!ReadHexUnit(&low)) {
              return false;
            }
            if (!IsLowSurrogate(low)) {
              return Fail(line_, "unpaired surrogate in \\u escape");
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (IsLowSurrogate(unit)) {
            return Fail(line_, "unpaired surrogate in \\u escape");
          } else if (unit == 0) {
            return Fail(line_, "NUL character");
          }
          AppendUtf8(unit, out);
          break;
        }
        default:
          return Fail(line_, "unknown escape \\" + (escape >= 0x21 && escape < 0x7F
                                                        ? std::string(1, static_cast<char>(escape))
                                                        : Describe(escape)));
      }
    }
  }

  const std::u32string& text_;
  size_t pos_ = 0;
  int line_ = 1;
  std::string error_;
};

}  // namespace

bool StringsTable::Parse(std::string_view bytes, StringsTable* table, std::string* error) {
  std::string ignored;
  // Error may be null; messages then go to a local and are dropped.
  std::string& message = error != nullptr ? *error : ignored;
  // Cleared first so that a failed parse never leaves entries from an earlier file.
  table->entries_.clear();
  // Checked before decoding, which needs four bytes of memory per character.
  if (bytes.size() > kMaxStringsFileBytes) {
    message = "strings file larger than " + std::to_string(kMaxStringsFileBytes) + " bytes";
    return false;
  }
  std::u32string text;
  if (!Decode(bytes, &text, &message)) {
    return false;
  }
  Entries entries;
  Parser parser(text);
  if (!parser.Run(&entries, &message)) {
    return false;
  }
  table->entries_ = std::move(entries);
  return true;
}

bool StringsTable::ReadFile(const std::string& real_path, StringsTable* table, std::string* error) {
  std::string ignored;
  std::string& message = error != nullptr ? *error : ignored;
  table->entries_.clear();
  // A symbolic link is followed here; the fstat check below applies to the file actually opened,
  // so it cannot change between check and read.
  int fd = open(real_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    message = real_path + ": " + strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    message = real_path + ": not a regular file";
    return false;
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      message = real_path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    // Reading stops once past the limit; Parse then refuses the bytes by size, so an oversized
    // file costs at most the limit plus one buffer.
    if (bytes.size() > kMaxStringsFileBytes) {
      break;
    }
  }
  close(fd);
  if (!Parse(bytes, table, &message)) {
    // Parse's message names only a line, so the path is put in front.
    message = real_path + ": " + message;
    return false;
  }
  return true;
}

// The pointer refers into entries_ and stays valid until the table is next parsed or read, both of
// which clear it.
const std::string* StringsTable::Find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace platform
