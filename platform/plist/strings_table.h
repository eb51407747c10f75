// A strings table: the localised texts of a bundle, read from a ".strings"
// file.
//
// The file holds entries of the form
//     "key" = "value";
// separated by white space, /* block */ and // line comments. Inside the
// quotes a backslash starts an escape: \" \\ \n \t \r, or \uXXXX / \UXXXX
// (four hexadecimal digits, a UTF-16 unit; a surrogate pair written as two
// escapes makes one character). The file is UTF-8 (with or without a byte
// order mark) or UTF-16 of either byte order with its byte order mark. A
// later entry for the same key replaces an earlier one.
//
// The table file is supplied from outside the program, so anything it holds
// that does not fit the format (a broken encoding, a missing quote or ";", an
// unknown escape, a NUL character) makes the whole read fail with an error
// that names the line; nothing of a broken file is used.
//
// Keys and values are kept as UTF-8. A table is a plain value: read it on one
// thread, then share it read-only.

#ifndef RAVELO_PLATFORM_PLIST_STRINGS_TABLE_H_
#define RAVELO_PLATFORM_PLIST_STRINGS_TABLE_H_

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace platform {

// Larger files are refused: a strings table of this system is a few tens of
// kilobytes, and the reader holds the whole file in memory.
constexpr size_t kMaxStringsFileBytes = 4 * 1024 * 1024;

class StringsTable {
 public:
  using Entries = std::map<std::string, std::string, std::less<>>;

  StringsTable() = default;

  // Parses the bytes of a strings file into |*table|. On failure |*table| is
  // left empty, |*error| (when not null) says what and on which line, and the
  // result is false.
  static bool Parse(std::string_view bytes, StringsTable* table, std::string* error);

  // Reads and parses the file at |real_path| (a path already resolved under
  // the root). A missing or unreadable file, one that is not a regular file,
  // and one larger than kMaxStringsFileBytes fail like a malformed one.
  static bool ReadFile(const std::string& real_path, StringsTable* table, std::string* error);

  // The value of |key|, or null when the table has no entry for it. Valid
  // until the table changes.
  const std::string* Find(std::string_view key) const;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_PLIST_STRINGS_TABLE_H_
