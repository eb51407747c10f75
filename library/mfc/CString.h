// CString: the text type of the daemon, its protocol and server libraries.
//
// Text is held as UTF-16 code units; beside it the object keeps an ISO
// Latin-1 copy that it hands out as a C string. Every 8-bit text the system
// produces or consumes (log lines, cache files, protocol fields) goes through
// this class, so its rule is the system's rule for 8-bit text: a byte is the
// code point of the same value, and a character above U+00FF (or half of a
// surrogate pair) shows as '?'. Lengths and indexes count UTF-16 units.
//
// The MFC operation names are kept so that the code above reads like the MFC
// code it grew from.
//
// No lock: an object shared between threads is guarded by its owner, which
// hands out copies.

#ifndef RAVELO_LIBRARY_MFC_CSTRING_H_
#define RAVELO_LIBRARY_MFC_CSTRING_H_

#include <cstdarg>
#include <cstddef>
#include <string>

class CString {
 public:
  CString();
  CString(const CString& other);
  CString(CString&& other) noexcept;
  // The Unicode text itself (stands where the platform string stood).
  explicit CString(const std::u16string& text);
  // A NUL-terminated C string read as ISO Latin-1; null gives empty text.
  CString(const char* latin1);
  // |ch| repeated |count| times; a count of 0 or less, or NUL, gives empty text.
  CString(char ch, int count);
  ~CString();

  // Builds a text from UTF-8 bytes (the local ports and the strings table
  // carry UTF-8); invalid sequences become U+FFFD.
  static CString FromUtf8(const std::string& utf8);
  // The text as UTF-8.
  std::string ToUtf8() const;

  int GetLength() const { return static_cast<int>(mString.size()); }
  bool IsEmpty() const { return mString.empty(); }
  void Empty();
  // The Latin-1 byte of the unit at |index|, '?' when it has none; an index
  // outside the text gives 0.
  char GetAt(int index) const;

  // The Unicode text, borrowed.
  const std::u16string& GetUnicode() const { return mString; }
  // The Latin-1 cache, borrowed until the next change or destruction.
  operator const char*() const { return mCString.data(); }
  const char* c_str() const { return mCString.data(); }

  CString& operator=(const CString& other);
  CString& operator=(CString&& other) noexcept;
  CString& operator=(const std::u16string& text);
  CString& operator=(const char* latin1);
  CString& operator+=(const CString& other);
  // The |length| bytes at |latin1| as ISO Latin-1, zero bytes included (a
  // zero ends the C string early). |latin1| may be null when |length| is 0.
  // Reuses the object's storage, so a text read again and again into one
  // object allocates only when it outgrows it.
  void SetString(const char* latin1, size_t length);
  // The bytes at |latin1| up to the first zero among the first |limit| (all
  // |limit| of them when none is zero), as ISO Latin-1: the text fields of
  // the protocol and the cache files, whose zero must never be looked for
  // beyond the field. One pass finds the end and converts. |latin1| must not
  // point into this object and may be null when |limit| is 0.
  void SetStringUpToZero(const char* latin1, size_t limit);

  void TrimLeft();
  void TrimRight();
  void TrimWhitespace();
  // Replaces every occurrence of |old_text| by |new_text|, scanning on behind
  // each inserted text; returns how many were replaced. An empty |old_text|
  // replaces nothing.
  int Replace(const char* old_text, const char* new_text);

  // printf into the text. The format and "%s" arguments are ISO Latin-1.
  // The object's own C string may be one of the arguments.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // Counts beyond the text are cut to it; a negative start counts as 0 and a
  // negative count gives empty text.
  CString Mid(int start, int count) const;
  CString Left(int count) const;
  CString Right(int count) const;

  // Index of the first occurrence at or after |start|, counted from the start
  // of the whole text, or -1. Literal and case-sensitive. A negative |start|
  // counts as 0; an empty or null |text| is never found.
  int Find(const char* text, int start) const;
  int Find(const char* text) const { return Find(text, 0); }
  int Find(char ch, int start) const;

  // -1, 0 or 1, by UTF-16 unit values.
  int Compare(const char* other) const;
  // -1, 0 or 1 after Unicode case folding.
  int CompareNoCase(const char* other) const;

  friend CString operator+(const CString& a, const CString& b);
  friend CString operator+(const CString& a, const char* b);

 private:
  void UpdateCString();

  std::u16string mString;
  // The Latin-1 bytes, unit for unit. A std::string keeps its own terminating
  // NUL and holds short texts (the empty one included) without allocating.
  std::string mCString;
};

// Two objects compare by their Unicode texts (not by their C strings, which
// would make texts differing only above U+00FF equal).
bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const char* b);
bool operator==(const char* a, const CString& b);
bool operator!=(const CString& a, const char* b);

#endif  // RAVELO_LIBRARY_MFC_CSTRING_H_
