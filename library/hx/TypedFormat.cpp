/*
 * Formats a UTF-16 printf-style text against typed arguments. FormatStrictly walks the format,
 * copying plain characters and turning %% into %. For each conversion, ParseConversion fills a
 * Conversion, and AppendConversion checks it against the next argument's kind. Numbers are rebuilt
 * as a directive and printed through snprintf, while text is cut and padded here in UTF-16. When
 * any step refuses, TypedFormat drops the partial output and builds the fallback from the raw
 * format and each argument rendered by AppendArgument; nothing outlives a call.
 */
#include "library/hx/TypedFormat.h"

#include <cstdio>
#include <string>

namespace hx {
namespace {

using Kind = TypedFormatArg::Kind;

// hh gives kChar, h gives kShort, and l, ll, j, z, t and q all give kLong (64 bits here); L gives
// kLongDouble.
enum class Length { kNone, kChar, kShort, kLong, kLongDouble };

// One parsed conversion, "%" up to and including the conversion letter.
struct Conversion {
  std::string flags;
  // -1 in width or precision means none was written; 0 is a written value, so "%.0f" keeps
  // precision 0.
  int width = -1;
  int precision = -1;
  Length length = Length::kNone;
  char letter = 0;
};

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Reads a decimal number at |*i|; false when it exceeds kMaxFieldWidth.
bool ReadNumber(const std::u16string& format, size_t* i, int* value) {
  int number = 0;
  while (*i < format.size() && IsDigit(format[*i])) {
    // The check after each digit keeps number at most 10 * 512 + 9 before it stops, so int cannot
    // overflow: "513" fails at its third digit, "512" passes. No digits at all yields 0 and true.
    number = number * 10 + (format[*i] - u'0');
    if (number > kMaxFieldWidth) {
      return false;
    }
    ++*i;
  }
  *value = number;
  return true;
}

// Parses the conversion that starts after the "%" at |*i|; on success |*i|
// is past its letter.
bool ParseConversion(const std::u16string& format, size_t* i, Conversion* conversion) {
  size_t n = format.size();
  // Flags may repeat and come in any order and are kept as written. A '*' or '$' is not taken
  // here; it ends up as the letter, which AppendConversion refuses.
  while (*i < n && (format[*i] == u'-' || format[*i] == u'+' || format[*i] == u' ' ||
                    format[*i] == u'#' || format[*i] == u'0')) {
    conversion->flags += static_cast<char>(format[*i]);
    ++*i;
  }
  // A leading '0' has already been taken as a flag, so "%05d" gives flags "0" and width 5.
  if (*i < n && IsDigit(format[*i]) && !ReadNumber(format, i, &conversion->width)) {
    return false;
  }
  // A '.' with no digits after it sets precision 0, as printf reads it.
  if (*i < n && format[*i] == u'.') {
    ++*i;
    if (!ReadNumber(format, i, &conversion->precision)) {
      return false;
    }
  }
  if (*i < n) {
    switch (format[*i]) {
      case u'h':
        ++*i;
        conversion->length = Length::kShort;
        if (*i < n && format[*i] == u'h') {
          ++*i;
          conversion->length = Length::kChar;
        }
        break;
      case u'l':
        ++*i;
        conversion->length = Length::kLong;
        // ll folds into kLong; a third l, as in "%llld", becomes the letter and is refused later.
        if (*i < n && format[*i] == u'l') {
          ++*i;
        }
        break;
      case u'j':
      case u'z':
      case u't':
      case u'q':
        ++*i;
        conversion->length = Length::kLong;
        break;
      case u'L':
        ++*i;
        conversion->length = Length::kLongDouble;
        break;
      default:
        break;
    }
  }
  // The format ends mid-conversion, or the unit is beyond ASCII: both refuse, so the cast to char
  // below never drops bits of a UTF-16 unit.
  if (*i >= n || format[*i] > 0x7F) {
    return false;
  }
  conversion->letter = static_cast<char>(format[*i]);
  ++*i;
  return true;
}

// Widens each byte as unsigned into one UTF-16 unit (0xE9 becomes U+00E9), which is the Latin-1
// mapping. The counted form keeps zero bytes, such as the one "%c" of 0 produces.
void AppendLatin1(const char* bytes, size_t count, std::u16string* out) {
  for (size_t k = 0; k < count; ++k) {
    *out += static_cast<char16_t>(static_cast<unsigned char>(bytes[k]));
  }
}

void AppendLatin1(const char* text, std::u16string* out) {
  for (const char* p = text; *p != '\0'; ++p) {
    *out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  }
}

// The printf directive for one value, made only of characters the parser
// has accepted, so it is safe as a format.
std::string Directive(const Conversion& conversion, const char* length, char letter) {
  // Built from the parsed values and the given length, not copied from the format, so "%5hd"
  // becomes "%5lld" and "%007d" (flags "00", width 7) becomes "%007lld".
  std::string directive = "%" + conversion.flags;
  if (conversion.width >= 0) {
    directive += std::to_string(conversion.width);
  }
  if (conversion.precision >= 0) {
    directive += "." + std::to_string(conversion.precision);
  }
  directive += length;
  directive += letter;
  return directive;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T>
void AppendPrintf(const std::string& directive, T value, std::u16string* out) {
  // Most results fit here in one call. snprintf returns the full length without the terminator, so
  // a width of 512 takes the second call with needed + 1 bytes. A negative result appends nothing.
  char small[128];
  int needed = snprintf(small, sizeof(small), directive.c_str(), value);
  if (needed < 0) {
    return;
  }
  if (static_cast<size_t>(needed) < sizeof(small)) {
    AppendLatin1(small, static_cast<size_t>(needed), out);
    return;
  }
  std::string large(static_cast<size_t>(needed) + 1, '\0');
  snprintf(large.data(), large.size(), directive.c_str(), value);
  AppendLatin1(large.data(), static_cast<size_t>(needed), out);
}
#pragma GCC diagnostic pop

bool IsInteger(const TypedFormatArg& arg) {
  return arg.kind == Kind::kSigned || arg.kind == Kind::kUnsigned;
}

bool IsText(const TypedFormatArg& arg) {
  return arg.kind == Kind::kLatin1 || arg.kind == Kind::kUnicode;
}

// The argument as the bits printf would have received for the length.
uint64_t IntegerBits(const TypedFormatArg& arg) {
  // A signed value is reinterpreted in two's complement (-1 becomes all ones), and the length cast
  // in AppendConversion then keeps only its low bits.
  return arg.kind == Kind::kSigned ? static_cast<uint64_t>(arg.signedValue) : arg.unsignedValue;
}

// Precision cuts and width pads in UTF-16 units; of the flags, only '-' has an effect on text. A
// null Latin-1 pointer shows "(null)".
void AppendText(const Conversion& conversion, const TypedFormatArg& arg, std::u16string* out) {
  std::u16string text;
  if (arg.kind == Kind::kUnicode) {
    text = *arg.unicode;
  } else {
    AppendLatin1(arg.latin1 != nullptr ? arg.latin1 : "(null)", &text);
  }
  if (conversion.precision >= 0 && text.size() > static_cast<size_t>(conversion.precision)) {
    text.resize(static_cast<size_t>(conversion.precision));
  }
  size_t padding = 0;
  if (conversion.width > 0 && text.size() < static_cast<size_t>(conversion.width)) {
    padding = static_cast<size_t>(conversion.width) - text.size();
  }
  bool left = conversion.flags.find('-') != std::string::npos;
  if (!left) {
    out->append(padding, u' ');
  }
  *out += text;
  if (left) {
    out->append(padding, u' ');
  }
}

// Formats one conversion with its argument; false when they do not fit.
bool AppendConversion(const Conversion& conversion,
                      const TypedFormatArg& arg,
                      std::u16string* out) {
  // Each letter group first checks that the argument's kind and the length suit it. It then cuts
  // the bits to the size the length names and prints them with an ll directive: "%hhd" of 300
  // (0x12C) keeps the low byte 0x2C and shows 44.
  switch (conversion.letter) {
    case 'd':
    case 'i': {
      if (!IsInteger(arg) || conversion.length == Length::kLongDouble) {
        return false;
      }
      uint64_t bits = IntegerBits(arg);
      long long value;
      switch (conversion.length) {
        case Length::kChar:
          value = static_cast<signed char>(bits);
          break;
        case Length::kShort:
          value = static_cast<short>(bits);
          break;
        case Length::kLong:
          // kLong covers every size up to 64 bits, so the full value is kept.
          value = static_cast<long long>(bits);
          break;
        default:
          value = static_cast<int>(bits);
          break;
      }
      AppendPrintf(Directive(conversion, "ll", 'd'), value, out);
      return true;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      if (!IsInteger(arg) || conversion.length == Length::kLongDouble) {
        return false;
      }
      uint64_t bits = IntegerBits(arg);
      unsigned long long value;
      switch (conversion.length) {
        case Length::kChar:
          value = static_cast<unsigned char>(bits);
          break;
        case Length::kShort:
          value = static_cast<unsigned short>(bits);
          break;
        case Length::kLong:
          value = bits;
          break;
        default:
          value = static_cast<unsigned int>(bits);
          break;
      }
      AppendPrintf(Directive(conversion, "ll", conversion.letter), value, out);
      return true;
    }
    // Only an integer with no length prints as a character; its low byte is passed. Precision is
    // dropped from the directive because it has no meaning for %c.
    case 'c': {
      if (!IsInteger(arg) || conversion.length != Length::kNone) {
        return false;
      }
      Conversion plain = conversion;
      plain.precision = -1;
      AppendPrintf(Directive(plain, "", 'c'),
                   static_cast<int>(static_cast<unsigned char>(IntegerBits(arg))), out);
      return true;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      // h and hh do not apply to floating values. l and L are accepted, but the directive gets no
      // length because the value passed is always a double.
      if (arg.kind != Kind::kFloating || conversion.length == Length::kChar ||
          conversion.length == Length::kShort) {
        return false;
      }
      AppendPrintf(Directive(conversion, "", conversion.letter), arg.floatingValue, out);
      return true;
    }
    case 's': {
      // Only plain %s and %hs take text; %ls and %Ls refuse.
      if (!IsText(arg) ||
          (conversion.length != Length::kNone && conversion.length != Length::kShort)) {
        return false;
      }
      AppendText(conversion, arg, out);
      return true;
    }
    default:
      return false;
  }
}

bool FormatStrictly(const std::u16string& format,
                    const TypedFormatArg* args,
                    size_t count,
                    std::u16string* out) {
  // used counts the arguments consumed in order, and each conversion takes the next one. Running
  // out refuses the text, and TypedFormat then discards whatever was appended so far.
  size_t used = 0;
  size_t i = 0;
  while (i < format.size()) {
    char16_t c = format[i++];
    if (c != u'%') {
      *out += c;
      continue;
    }
    // %% is matched before parsing, so it consumes no argument.
    if (i < format.size() && format[i] == u'%') {
      *out += u'%';
      ++i;
      continue;
    }
    Conversion conversion;
    if (!ParseConversion(format, &i, &conversion) || used >= count ||
        !AppendConversion(conversion, args[used], out)) {
      return false;
    }
    ++used;
  }
  // Extra arguments are ignored, as printf ignores them: one text serves
  // callers that pass more than it shows.
  return used <= count;
}

// Renders an argument for the fallback without any directive from the text: integers in decimal,
// floating values with %g, texts as they are. A kNone argument adds nothing, though its ", "
// separator still appears.
void AppendArgument(const TypedFormatArg& arg, std::u16string* out) {
  char number[32];
  switch (arg.kind) {
    case Kind::kSigned:
      snprintf(number, sizeof(number), "%lld", static_cast<long long>(arg.signedValue));
      AppendLatin1(number, out);
      break;
    case Kind::kUnsigned:
      snprintf(number, sizeof(number), "%llu", static_cast<unsigned long long>(arg.unsignedValue));
      AppendLatin1(number, out);
      break;
    case Kind::kFloating:
      snprintf(number, sizeof(number), "%g", arg.floatingValue);
      AppendLatin1(number, out);
      break;
    case Kind::kLatin1:
      AppendLatin1(arg.latin1 != nullptr ? arg.latin1 : "(null)", out);
      break;
    case Kind::kUnicode:
      *out += *arg.unicode;
      break;
    case Kind::kNone:
      break;
  }
}

}  // namespace

CString TypedFormat(const std::u16string& format,
                    const TypedFormatArg* args,
                    size_t count,
                    bool* matched) {
  std::u16string out;
  bool ok = FormatStrictly(format, args, count, &out);
  // The partial output is replaced entirely: "Disk %s full" with the integer 3 gives "Disk %s full
  // (3)".
  if (!ok) {
    out = format;
    out += u" (";
    for (size_t k = 0; k < count; ++k) {
      if (k > 0) {
        out += u", ";
      }
      AppendArgument(args[k], &out);
    }
    out += u")";
  }
  if (matched != nullptr) {
    *matched = ok;
  }
  return CString(out);
}

}  // namespace hx
