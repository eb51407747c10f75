// CString: the text type of the daemon, its protocol and server libraries.
//
// Text is held as UTF-16 code units; an ISO Latin-1 copy, handed out as a C
// string, is made the first time one is asked for. Every 8-bit text the system
// produces or consumes (log lines, cache files, protocol fields) goes through
// this class, so its rule is the system's rule for 8-bit text: a byte is the
// code point of the same value, and a character above U+00FF (or half of a
// surrogate pair) shows as '?'. Lengths and indexes count UTF-16 units.
//
// The MFC operation names are kept so that the code above reads like the MFC
// code it grew from.
//
// Costs what it holds: the object is one pointer, every empty text shares
// none, and copies share one representation (text and Latin-1 copy) until
// one of them changes. A record of many mostly empty texts, read from a
// file, takes no memory for its empty ones and none for C strings nobody
// asks for.
//
// Threads: any number of threads may use different objects at once, even
// copies of one text, and may read one object (every const member, c_str
// included) at once; an object one thread changes is guarded by its owner,
// which hands out copies. That holds because a shared representation is
// never changed: its count of holders is atomic, a change first takes a
// representation of the object's own when others hold it too (the count
// read with acquire, so their reads are done), and the Latin-1 copy, the one
// thing made later, is published with a compare-and-swap: two threads
// making it at once both build one, one wins, and the other frees its own.
// Dropping that copy when the text changes needs no atomic exchange: it
// happens only on a representation the object alone holds, after the
// acquire that orders every other holder's work before it.

#ifndef RAVELO_LIBRARY_MFC_CSTRING_H_
#define RAVELO_LIBRARY_MFC_CSTRING_H_

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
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

  int GetLength() const { return mRep ? static_cast<int>(mRep->text.size()) : 0; }
  bool IsEmpty() const { return mRep == nullptr || mRep->text.empty(); }
  void Empty();
  // The Latin-1 byte of the unit at |index|, '?' when it has none; an index
  // outside the text gives 0.
  char GetAt(int index) const;

  // The Unicode text, borrowed until the next change or destruction.
  const std::u16string& GetUnicode() const { return mRep ? mRep->text : EmptyText(); }
  // The Latin-1 copy, borrowed until the next change or destruction; made
  // on the first call.
  operator const char*() const { return c_str(); }
  const char* c_str() const {
    if (mRep == nullptr)
      return "";
    if (const char* made = mRep->latin1.load(std::memory_order_acquire))
      return made;
    return MakeLatin1();
  }

  CString& operator=(const CString& other);
  CString& operator=(CString&& other) noexcept;
  CString& operator=(const std::u16string& text);
  CString& operator=(const char* latin1);
  CString& operator+=(const CString& other);
  // The |length| bytes at |latin1| as ISO Latin-1, zero bytes included (a
  // zero ends the C string early). |latin1| may be null when |length| is 0.
  // Reuses the object's storage when it is its own, so a text read again and
  // again into one object allocates only when it outgrows it.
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
  // A text and its Latin-1 copy, shared by the objects that hold it.
  struct Rep {
    Rep() = default;
    explicit Rep(const std::u16string& units) : text(units) {}
    ~Rep() { delete[] latin1.load(std::memory_order_relaxed); }
    Rep(const Rep&) = delete;
    Rep& operator=(const Rep&) = delete;

    // Holders; changed only atomically.
    std::atomic<int32_t> refs{1};
    // Never changed while more than one object holds the representation.
    std::u16string text;
    // The Latin-1 bytes, unit for unit, NUL-terminated: null until asked
    // for, then set once (a compare-and-swap) and kept while shared.
    std::atomic<char*> latin1{nullptr};
  };

  static const std::u16string& EmptyText();
  const char* MakeLatin1() const;
  // The representation this object alone holds, for a change: made, or taken
  // from the shared one (with its text when |keep_text|). A representation
  // already its own is returned as it is, its Latin-1 copy still there; call
  // DropLatin1 once the text has changed.
  Rep& Own(bool keep_text);
  void DropLatin1();
  void Release() noexcept;

  // Null: the empty text.
  Rep* mRep = nullptr;
};

// Two objects compare by their Unicode texts (not by their C strings, which
// would make texts differing only above U+00FF equal).
bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const char* b);
bool operator==(const char* a, const CString& b);
bool operator!=(const CString& a, const char* b);

#endif  // RAVELO_LIBRARY_MFC_CSTRING_H_
