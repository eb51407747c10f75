#include "library/mfc/CString.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

char ToLatin1(char16_t unit) {
  return unit <= 0xFF ? static_cast<char>(static_cast<unsigned char>(unit)) : '?';
}

// Every protocol field and log line passes through the two conversions below,
// so they take sixteen characters a step where the processor allows it (the
// compiler's -O2 leaves such loops scalar).

// Every byte of an 8-bit text is the code point of the same value.
void WidenLatin1(const char* latin1, size_t length, char16_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(latin1);
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= length; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < length; ++i)
    out[i] = in[i];
}

// The Latin-1 byte of every unit, '?' for a unit above U+00FF.
void NarrowToLatin1(const char16_t* in, size_t length, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= length; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    const __m128i upperBytes = _mm_or_si128(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(upperBytes, zero)) == 0xFFFF) {
      // No unit above U+00FF, so the saturating pack is exact.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    } else {
      for (size_t k = i; k < i + 16; ++k)
        out[k] = ToLatin1(in[k]);
    }
  }
#endif
  for (; i < length; ++i)
    out[i] = ToLatin1(in[i]);
}

std::u16string FromLatin1(const char* latin1, size_t length) {
  std::u16string text(length, u'\0');
  WidenLatin1(latin1, length, text.data());
  return text;
}

std::u16string FromLatin1(const char* latin1) {
  if (latin1 == nullptr)
    return std::u16string();
  return FromLatin1(latin1, std::strlen(latin1));
}

bool IsTrimmable(char16_t unit) {
  if ((unit >= 0x09 && unit <= 0x0D) || unit == 0x85)
    return true;
  // Every trimmable character lies in the BMP, so a surrogate unit (which ICU
  // reports as U_SURROGATE) is never one of them.
  switch (u_charType(unit)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

int Sign(int value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

}  // namespace

CString::CString() = default;

CString::CString(const CString& other) : mRep(other.mRep) {
  if (mRep != nullptr)
    mRep->refs.fetch_add(1, std::memory_order_relaxed);
}

CString::CString(CString&& other) noexcept : mRep(other.mRep) {
  // The moved-from object is the empty text.
  other.mRep = nullptr;
}

CString::CString(const std::u16string& text) {
  if (!text.empty())
    mRep = new Rep(text);
}

CString::CString(const char* latin1) {
  if (latin1 != nullptr)
    SetString(latin1, std::strlen(latin1));
}

CString::CString(char ch, int count) {
  if (ch != '\0' && count > 0)
    Own(false).text.assign(static_cast<size_t>(count), static_cast<unsigned char>(ch));
}

CString::~CString() {
  Release();
}

void CString::Release() noexcept {
  // acq_rel: the last holder sees every other holder's reads done before it
  // frees the representation.
  if (mRep != nullptr && mRep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete mRep;
  mRep = nullptr;
}

const std::u16string& CString::EmptyText() {
  // Never destroyed: any thread may read an empty text while the process exits.
  static const std::u16string* const empty = new std::u16string;
  return *empty;
}

CString::Rep& CString::Own(bool keep_text) {
  if (mRep == nullptr) {
    mRep = new Rep;
  } else if (mRep->refs.load(std::memory_order_acquire) != 1) {
    Rep* own = keep_text ? new Rep(mRep->text) : new Rep;
    Release();
    mRep = own;
  }
  return *mRep;
}

void CString::DropLatin1() {
  // Only on a representation this object alone holds (after Own), so no
  // other thread can be reading or making its copy now: the count of holders
  // Own read with acquire orders every other holder's work, a copy made
  // included, before this. A plain load and store therefore do what an
  // exchange would, without its locked instruction on every text a packet
  // reader sets, and a text whose C string nobody asked for (the usual case)
  // is not written at all.
  char* const made = mRep->latin1.load(std::memory_order_relaxed);
  if (made != nullptr) {
    mRep->latin1.store(nullptr, std::memory_order_relaxed);
    delete[] made;
  }
}

const char* CString::MakeLatin1() const {
  const std::u16string& text = mRep->text;
  if (text.empty())
    return "";
  char* made = new char[text.size() + 1];
  NarrowToLatin1(text.data(), text.size(), made);
  made[text.size()] = '\0';
  char* expected = nullptr;
  if (mRep->latin1.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
    return made;
  // Another thread reading a copy of this text made it first.
  delete[] made;
  return expected;
}

CString CString::FromUtf8(const std::string& utf8) {
  // Walks with ICU's macros rather than u_strFromUTF8 so that no int32_t
  // length limit applies; ill-formed subsequences become U+FFFD each.
  std::u16string text;
  text.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const int64_t length = static_cast<int64_t>(utf8.size());
  int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (U_IS_BMP(c)) {
      text.push_back(static_cast<char16_t>(c));
    } else {
      text.push_back(static_cast<char16_t>(U16_LEAD(c)));
      text.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return CString(text);
}

std::string CString::ToUtf8() const {
  std::string utf8;
  const std::u16string& text = GetUnicode();
  utf8.reserve(text.size());
  const char16_t* units = text.data();
  const int64_t length = static_cast<int64_t>(text.size());
  int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U16_NEXT(units, i, length, c);
    // A lone surrogate has no UTF-8 form.
    if (U_IS_SURROGATE(c))
      c = kReplacementCharacter;
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buffer, n, c);
    utf8.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  return utf8;
}

void CString::Empty() {
  Release();
}

char CString::GetAt(int index) const {
  if (index < 0 || index >= GetLength())
    return '\0';
  return ToLatin1(mRep->text[static_cast<size_t>(index)]);
}

CString& CString::operator=(const CString& other) {
  if (mRep != other.mRep) {
    if (other.mRep != nullptr)
      other.mRep->refs.fetch_add(1, std::memory_order_relaxed);
    Release();
    mRep = other.mRep;
  }
  return *this;
}

CString& CString::operator=(CString&& other) noexcept {
  if (this != &other) {
    Release();
    mRep = other.mRep;
    other.mRep = nullptr;
  }
  return *this;
}

CString& CString::operator=(const std::u16string& text) {
  if (mRep != nullptr && &text == &mRep->text)
    return *this;
  if (text.empty()) {
    Empty();
    return *this;
  }
  // |text| may be another object's, shared with this one: a representation
  // of our own is made before it is read, and the shared one stays.
  Own(false).text = text;
  DropLatin1();
  return *this;
}

CString& CString::operator=(const char* latin1) {
  if (latin1 == nullptr) {
    Empty();
  } else {
    SetString(latin1, std::strlen(latin1));
  }
  return *this;
}

void CString::SetString(const char* latin1, size_t length) {
  if (length == 0) {
    Empty();
    return;
  }
  // |latin1| may be this object's own Latin-1 copy: that copy is dropped
  // only once the text is widened from it (and a shared one stays with its
  // other holders).
  std::u16string& text = Own(false).text;
  text.resize(length);
  WidenLatin1(latin1, length, text.data());
  DropLatin1();
}

namespace {

#if defined(__SSE2__)
// Widens the sixteen bytes at |in| + |at|; returns a bit for each zero among
// them.
unsigned WidenSixteen(const unsigned char* in, size_t at, char16_t* wide) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + at), _mm_unpacklo_epi8(bytes, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + at + 8), _mm_unpackhi_epi8(bytes, zero));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
}
#endif

// Widens the bytes at |in| up to the first zero among the first |limit|;
// returns how many came before it (|limit| when none is zero). |wide| has
// room for |limit| units.
size_t WidenUpToZero(const unsigned char* in, size_t limit, char16_t* wide) {
  size_t at = 0;
#if defined(__SSE2__)
  if (limit >= 16) {
    for (; at + 16 <= limit; at += 16) {
      if (const unsigned zeros = WidenSixteen(in, at, wide)) {
        return at + static_cast<size_t>(__builtin_ctz(zeros));
      }
    }
    if (at == limit) {
      return limit;
    }
    // The last sixteen bytes, overlapping what is done (none of which is
    // zero), rather than a byte-by-byte tail: a text field's zero is
    // nearly always its last byte.
    const size_t last = limit - 16;
    const unsigned zeros = WidenSixteen(in, last, wide);
    return zeros != 0 ? last + static_cast<size_t>(__builtin_ctz(zeros)) : limit;
  }
#endif
  for (; at < limit && in[at] != 0; ++at) {
    wide[at] = in[at];
  }
  return at;
}

}  // namespace

void CString::SetStringUpToZero(const char* latin1, size_t limit) {
  if (limit == 0) {
    Empty();
    return;
  }
  // Sized for the whole field, then cut back to the text: one pass widens
  // it as it looks for the zero.
  std::u16string& text = Own(false).text;
  text.resize(limit);
  text.resize(WidenUpToZero(reinterpret_cast<const unsigned char*>(latin1), limit, text.data()));
  DropLatin1();
}

CString& CString::operator+=(const CString& other) {
  if (other.IsEmpty())
    return *this;
  if (IsEmpty())
    return *this = other;
  // |other| may be this object: held here, it shares the representation, so
  // Own takes one of this object's own to append to.
  const CString tail(other);
  Own(true).text.append(tail.GetUnicode());
  DropLatin1();
  return *this;
}

void CString::TrimLeft() {
  const std::u16string& text = GetUnicode();
  size_t first = 0;
  while (first < text.size() && IsTrimmable(text[first]))
    ++first;
  if (first == 0)
    return;
  if (first == text.size()) {
    Empty();
    return;
  }
  Own(true).text.erase(0, first);
  DropLatin1();
}

void CString::TrimRight() {
  const std::u16string& text = GetUnicode();
  size_t end = text.size();
  while (end > 0 && IsTrimmable(text[end - 1]))
    --end;
  if (end == text.size())
    return;
  if (end == 0) {
    Empty();
    return;
  }
  Own(true).text.erase(end);
  DropLatin1();
}

void CString::TrimWhitespace() {
  TrimRight();
  TrimLeft();
}

int CString::Replace(const char* old_text, const char* new_text) {
  // Both may point into our own cache; copy them before the text changes.
  const std::u16string from = FromLatin1(old_text);
  const std::u16string to = FromLatin1(new_text);
  if (from.empty())
    return 0;
  const std::u16string& text = GetUnicode();
  std::u16string result;
  int count = 0;
  size_t pos = 0;
  for (;;) {
    const size_t match = text.find(from, pos);
    if (match == std::u16string::npos)
      break;
    result.append(text, pos, match - pos);
    result.append(to);
    pos = match + from.size();
    ++count;
  }
  if (count == 0)
    return 0;
  result.append(text, pos, std::u16string::npos);
  if (result.empty()) {
    Empty();
    return count;
  }
  Own(false).text = std::move(result);
  DropLatin1();
  return count;
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(const char* format, va_list args) {
  if (format == nullptr) {
    Empty();
    return;
  }
  // The arguments may include our own C string, so the whole result is built
  // in a buffer of its own before the text or the cache changes.
  char small[256];
  va_list sizing;
  va_copy(sizing, args);
  const int needed = vsnprintf(small, sizeof(small), format, sizing);
  va_end(sizing);
  if (needed < 0) {
    // Only an unconvertible wide argument or a result beyond INT_MAX gets
    // here; an empty text is better than a partial one.
    Empty();
    return;
  }
  if (static_cast<size_t>(needed) < sizeof(small)) {
    SetString(small, static_cast<size_t>(needed));
    return;
  }
  std::string bytes(static_cast<size_t>(needed) + 1, '\0');
  va_list again;
  va_copy(again, args);
  const int written = vsnprintf(bytes.data(), bytes.size(), format, again);
  va_end(again);
  if (written < 0) {
    Empty();
    return;
  }
  SetString(bytes.data(), static_cast<size_t>(std::min(written, needed)));
}

CString CString::Mid(int start, int count) const {
  const int length = GetLength();
  if (start < 0)
    start = 0;
  if (count <= 0 || start >= length)
    return CString();
  count = std::min(count, length - start);
  if (start == 0 && count == length)
    return *this;
  return CString(GetUnicode().substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

CString CString::Left(int count) const {
  if (count <= 0)
    return CString();
  count = std::min(count, GetLength());
  if (count == GetLength())
    return *this;
  return CString(GetUnicode().substr(0, static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
  if (count <= 0)
    return CString();
  const int length = GetLength();
  count = std::min(count, length);
  if (count == length)
    return *this;
  return CString(GetUnicode().substr(static_cast<size_t>(length - count)));
}

int CString::Find(const char* text, int start) const {
  if (start < 0)
    start = 0;
  if (text == nullptr || start >= GetLength())
    return -1;
  const std::u16string needle = FromLatin1(text);
  // Like the platform search it replaces, an empty text is never found.
  if (needle.empty())
    return -1;
  const size_t match = GetUnicode().find(needle, static_cast<size_t>(start));
  return match == std::u16string::npos ? -1 : static_cast<int>(match);
}

int CString::Find(char ch, int start) const {
  const char text[2] = {ch, '\0'};
  return Find(text, start);
}

int CString::Compare(const char* other) const {
  const std::u16string theirs = FromLatin1(other);
  return Sign(GetUnicode().compare(theirs));
}

int CString::CompareNoCase(const char* other) const {
  const std::u16string theirs = FromLatin1(other);
  const std::u16string& ours = GetUnicode();
  if (ours.size() <= INT32_MAX && theirs.size() <= INT32_MAX) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t result =
        u_strCaseCompare(ours.data(), static_cast<int32_t>(ours.size()), theirs.data(),
                         static_cast<int32_t>(theirs.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_SUCCESS(status))
      return Sign(result);
  }
  // Beyond ICU's length limit: fold unit by unit, which matches the full
  // folding for every text this system produces.
  const size_t common = std::min(ours.size(), theirs.size());
  for (size_t i = 0; i < common; ++i) {
    const UChar32 a = u_foldCase(ours[i], U_FOLD_CASE_DEFAULT);
    const UChar32 b = u_foldCase(theirs[i], U_FOLD_CASE_DEFAULT);
    if (a != b)
      return a < b ? -1 : 1;
  }
  return ours.size() < theirs.size() ? -1 : (ours.size() > theirs.size() ? 1 : 0);
}

CString operator+(const CString& a, const CString& b) {
  CString result(a);
  result += b;
  return result;
}

CString operator+(const CString& a, const char* b) {
  CString result(a);
  result += CString(b);
  return result;
}

bool operator==(const CString& a, const CString& b) {
  if (&a.GetUnicode() == &b.GetUnicode())
    return true;
  // Compared by the Unicode text itself: going through b's C string would
  // make every two texts differing only above U+00FF equal.
  return a.GetUnicode() == b.GetUnicode();
}

bool operator==(const CString& a, const char* b) {
  return a.Compare(b) == 0;
}

bool operator==(const char* a, const CString& b) {
  return b.Compare(a) == 0;
}

bool operator!=(const CString& a, const char* b) {
  return a.Compare(b) != 0;
}
