// The one formatter for printf-style texts that do not come from our own
// source: texts loaded by id (their table is a file outside the program) and
// formats handed to FormatString. The C++ type of every argument travels with
// it, so a text whose conversions do not fit its arguments is caught instead
// of reading past them.
//
// Accepted conversions: d i (integers, also with h hh l ll j z t), u x X o c
// (integers), f F e E g G (floating, also with l L), s and hs (text: const
// char*, CString, std::string), and %%. Flags - + blank # 0, a width and a
// precision (each up to kMaxFieldWidth) are allowed. Anything else (%n, %p,
// %ls, '*' widths, positional arguments, an unfinished conversion), a
// conversion whose argument is of another kind, or more conversions than
// arguments makes the text not match; extra arguments are ignored, as printf
// ignores them, so one text serves callers that pass more than it shows (the
// system passes some values twice for texts that show them once). A text that
// does not match is shown as it stands, followed by " (" the arguments joined
// by ", " and ")".
//
// Integers are taken at the size the length modifier names, as printf would
// take a correctly sized argument ("%d" of 0xFFFFFFFFu shows -1).
//
// Text is kept in UTF-16 throughout: a CString argument or format keeps its
// characters; const char* and std::string are ISO Latin-1, as every 8-bit text
// of the system.
//
// Stateless; any thread.

#ifndef RAVELO_LIBRARY_HX_TYPEDFORMAT_H_
#define RAVELO_LIBRARY_HX_TYPEDFORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "library/mfc/CString.h"

namespace hx {

constexpr int kMaxFieldWidth = 512;

// One argument with the kind of its C++ type. Refers to, never copies, text:
// it lives only for the call that formats it.
struct TypedFormatArg {
  enum class Kind { kNone, kSigned, kUnsigned, kFloating, kLatin1, kUnicode };
  Kind kind = Kind::kNone;
  int64_t signedValue = 0;
  uint64_t unsignedValue = 0;
  double floatingValue = 0;
  const char* latin1 = nullptr;             // kLatin1; may be null
  const std::u16string* unicode = nullptr;  // kUnicode
};

template <class T>
inline constexpr bool kUnsupportedFormatArgument = false;

template <class T>
TypedFormatArg MakeTypedFormatArg(const T& value) {
  using D = std::decay_t<T>;
  TypedFormatArg arg;
  if constexpr (std::is_enum_v<D>) {
    return MakeTypedFormatArg(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    arg.kind = TypedFormatArg::Kind::kSigned;
    arg.signedValue = value;
  } else if constexpr (std::is_integral_v<D>) {
    arg.kind = TypedFormatArg::Kind::kUnsigned;
    arg.unsignedValue = value;
  } else if constexpr (std::is_floating_point_v<D>) {
    arg.kind = TypedFormatArg::Kind::kFloating;
    arg.floatingValue = static_cast<double>(value);
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    arg.kind = TypedFormatArg::Kind::kLatin1;
    arg.latin1 = value;
  } else if constexpr (std::is_same_v<D, std::string>) {
    arg.kind = TypedFormatArg::Kind::kLatin1;
    arg.latin1 = value.c_str();
  } else if constexpr (std::is_same_v<D, CString>) {
    arg.kind = TypedFormatArg::Kind::kUnicode;
    arg.unicode = &value.GetUnicode();
  } else {
    static_assert(kUnsupportedFormatArgument<D>,
                  "format arguments are integers, floating values or texts");
  }
  return arg;
}

// Formats |format| with |args|. Sets |*matched| (when not null) to whether
// the text matched its arguments; when it did not, the result is the
// fallback text described above.
CString TypedFormat(const std::u16string& format,
                    const TypedFormatArg* args,
                    size_t count,
                    bool* matched);

}  // namespace hx

#endif  // RAVELO_LIBRARY_HX_TYPEDFORMAT_H_
