// A property-list value held in plain C++: what a caller reads out of a
// property-list file, changes and writes back without losing anything it did
// not touch.
//
// Every libplist type maps to one alternative, and back, without loss:
// booleans, integers (signed 64-bit, and the unsigned ones above INT64_MAX that
// the format also allows), reals, texts, dates, data, keyed-archive ids,
// arrays and dictionaries. (The XML form itself keeps dates to the second and
// writes ids as dictionaries; the files of this system hold neither.) Dictionaries keep their keys
// in file order, so a file read and written back keeps its layout.
//
// A value type: copies are deep. Not thread-safe; one thread at a time.

#ifndef RAVELO_PLATFORM_PLIST_PLIST_VALUE_H_
#define RAVELO_PLATFORM_PLIST_PLIST_VALUE_H_

#include <plist/plist.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/plist_file.h"

namespace platform {

class PlistValue {
 public:
  // Seconds and microseconds since 2001-01-01 00:00 UTC, as the format counts.
  struct Date {
    int32_t seconds = 0;
    int32_t microseconds = 0;
    bool operator==(const Date&) const = default;
  };
  struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
  };
  // A keyed-archive object reference.
  struct Uid {
    uint64_t value = 0;
    bool operator==(const Uid&) const = default;
  };
  // An integer above INT64_MAX; smaller ones are int64_t.
  struct LargeUnsigned {
    uint64_t value = 0;
    bool operator==(const LargeUnsigned&) const = default;
  };
  using Array = std::vector<PlistValue>;
  using Dictionary = std::vector<std::pair<std::string, PlistValue>>;
  using Storage = std::variant<bool,
                               int64_t,
                               LargeUnsigned,
                               double,
                               std::string,
                               Date,
                               Data,
                               Uid,
                               Array,
                               Dictionary>;

  // Nesting deeper than this is refused when a node is read: no file of
  // ours comes near it, and the conversion recurses.
  static constexpr int kMaxDepth = 128;

  // An empty dictionary.
  PlistValue() : storage_(Dictionary()) {}
  // From any alternative: PlistValue(true), PlistValue(int64_t{5}),
  // PlistValue(PlistValue::Array{...}).
  template <typename T,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, PlistValue> &&
                                        std::is_constructible_v<Storage, T>>>
  PlistValue(T&& value) : storage_(std::forward<T>(value)) {}
  PlistValue(const char* text) : storage_(std::string(text)) {}

  // The value of |node|; absent for a null node, a node of no known type or
  // nesting deeper than kMaxDepth.
  static std::optional<PlistValue> FromNode(plist_t node);
  // A new libplist node holding this value.
  PlistPtr ToNode() const;

  const Storage& storage() const { return storage_; }
  Storage& storage() { return storage_; }

  // The alternative T, or null when the value holds another.
  template <typename T>
  const T* As() const {
    return std::get_if<T>(&storage_);
  }
  template <typename T>
  T* As() {
    return std::get_if<T>(&storage_);
  }

  // In a dictionary: the value under |key|, or null (also when this is not a
  // dictionary).
  const PlistValue* Find(const std::string& key) const;
  PlistValue* Find(const std::string& key);
  // In a dictionary: replaces the value under |key| where it stands, or adds
  // it at the end. False when this is not a dictionary.
  bool Set(const std::string& key, PlistValue value);

  bool operator==(const PlistValue& other) const { return storage_ == other.storage_; }

 private:
  Storage storage_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_PLIST_PLIST_VALUE_H_
