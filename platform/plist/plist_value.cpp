/*
 * Converts between libplist node trees and PlistValue. FromNode walks the tree through Convert,
 * which switches on the node type and hands arrays and dictionaries to helpers that convert each
 * child one level deeper. If any child fails, the whole result is nullopt. ToNode goes back
 * through NodeMaker visiting the variant, and each container takes ownership of its children's new
 * nodes. Find and Set search a dictionary as a plain list of pairs.
 */
#include "platform/plist/plist_value.h"

#include <stdlib.h>

#include <string>

namespace platform {
namespace {

std::optional<PlistValue> Convert(plist_t node, int depth);

std::optional<PlistValue> ConvertInteger(plist_t node) {
  uint64_t raw = 0;
  // raw holds the low 64 bits; a negative integer arrives as its two's complement, so the cast
  // below restores the sign: -1 reads as 0xFFFFFFFFFFFFFFFF and returns int64_t -1.
  plist_get_uint_val(node, &raw);
  // libplist keeps integers above INT64_MAX as 128-bit values; a 64-bit node
  // of the same bits compares unequal to those and equal otherwise (negative
  // numbers are stored as their two's complement).
  PlistPtr probe(plist_new_uint(raw));
  // A zero result means the probe differs, marking a large value; it is kept as LargeUnsigned so
  // writing it back builds a 128-bit node again.
  if (!plist_compare_node_value(node, probe.get()))
    return PlistValue(PlistValue::LargeUnsigned{raw});
  return PlistValue(static_cast<int64_t>(raw));
}

std::optional<PlistValue> ConvertArray(plist_t node, int depth) {
  PlistValue::Array items;
  uint32_t size = plist_array_get_size(node);
  items.reserve(size);
  for (uint32_t i = 0; i < size; ++i) {
    std::optional<PlistValue> item = Convert(plist_array_get_item(node, i), depth + 1);
    if (!item)
      return std::nullopt;
    items.push_back(std::move(*item));
  }
  return PlistValue(std::move(items));
}

std::optional<PlistValue> ConvertDictionary(plist_t node, int depth) {
  PlistValue::Dictionary entries;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(node, &it);
  if (!it)
    return std::nullopt;
  // The iterator and each key returned are the caller's to release; the unique_ptrs free them
  // whether the loop ends or returns early.
  std::unique_ptr<void, decltype(&free)> owned_it(it, free);
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, it, &key, &item);
    std::unique_ptr<char, decltype(&free)> owned_key(key, free);
    // A null item marks the end of the dictionary.
    if (!item)
      break;
    std::optional<PlistValue> value = Convert(item, depth + 1);
    // A null key or a child that cannot be converted fails the whole dictionary instead of
    // dropping one entry; entries are appended in iteration order.
    if (!key || !value)
      return std::nullopt;
    entries.emplace_back(key, std::move(*value));
  }
  return PlistValue(std::move(entries));
}

std::optional<PlistValue> Convert(plist_t node, int depth) {
  // depth is 0 at the root, so a child at level kMaxDepth + 1 is refused; this bounds the
  // recursion through ConvertArray and ConvertDictionary.
  if (!node || depth > PlistValue::kMaxDepth)
    return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return PlistValue(value != 0);
    }
    case PLIST_UINT:
      return ConvertInteger(node);
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return PlistValue(value);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      // The length is passed so a text holding NUL bytes is kept whole; a null pointer gives an
      // empty string.
      return PlistValue(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATE: {
      PlistValue::Date date;
      plist_get_date_val(node, &date.seconds, &date.microseconds);
      return PlistValue(date);
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      return PlistValue(PlistValue::Data{std::string(bytes ? bytes : "", bytes ? length : 0)});
    }
    case PLIST_UID: {
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return PlistValue(PlistValue::Uid{value});
    }
    case PLIST_ARRAY:
      return ConvertArray(node, depth);
    case PLIST_DICT:
      return ConvertDictionary(node, depth);
    // Any other node type has no alternative, so the conversion fails.
    default:
      return std::nullopt;
  }
}

// libplist offers no call that makes a 128-bit integer node; its XML reader
// makes one for every integer above INT64_MAX.
PlistPtr NewLargeUnsigned(uint64_t value) {
  // The value is written in decimal as XML for the parser to build: 18446744073709551615 becomes
  // <integer>18446744073709551615</integer>. If parsing fails, node stays null and so does the
  // result.
  std::string xml =
      "<plist version=\"1.0\"><integer>" + std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
  return PlistPtr(node);
}

struct NodeMaker {
  PlistPtr operator()(bool value) const { return PlistPtr(plist_new_bool(value)); }
  PlistPtr operator()(int64_t value) const {
    // A negative number goes in as its two's complement bits, which ConvertInteger undoes on
    // reading.
    return PlistPtr(plist_new_uint(static_cast<uint64_t>(value)));
  }
  PlistPtr operator()(const PlistValue::LargeUnsigned& value) const {
    return NewLargeUnsigned(value.value);
  }
  PlistPtr operator()(double value) const { return PlistPtr(plist_new_real(value)); }
  PlistPtr operator()(const std::string& value) const {
    return PlistPtr(plist_new_string(value.c_str()));
  }
  PlistPtr operator()(const PlistValue::Date& value) const {
    return PlistPtr(plist_new_date(value.seconds, value.microseconds));
  }
  PlistPtr operator()(const PlistValue::Data& value) const {
    return PlistPtr(plist_new_data(value.bytes.data(), value.bytes.size()));
  }
  PlistPtr operator()(const PlistValue::Uid& value) const {
    return PlistPtr(plist_new_uid(value.value));
  }
  PlistPtr operator()(const PlistValue::Array& items) const {
    PlistPtr node(plist_new_array());
    for (const PlistValue& item : items)
      plist_array_append_item(node.get(), item.ToNode().release());
    return node;
  }
  PlistPtr operator()(const PlistValue::Dictionary& entries) const {
    PlistPtr node(plist_new_dict());
    for (const auto& [key, value] : entries)
      plist_dict_set_item(node.get(), key.c_str(), value.ToNode().release());
    return node;
  }
};

}  // namespace

std::optional<PlistValue> PlistValue::FromNode(plist_t node) {
  return Convert(node, 0);
}

PlistPtr PlistValue::ToNode() const {
  return std::visit(NodeMaker(), storage_);
}

// A linear scan: the first pair with an equal key wins.
const PlistValue* PlistValue::Find(const std::string& key) const {
  const Dictionary* entries = As<Dictionary>();
  if (!entries)
    return nullptr;
  for (const auto& entry : *entries) {
    if (entry.first == key)
      return &entry.second;
  }
  return nullptr;
}

PlistValue* PlistValue::Find(const std::string& key) {
  // The non-const form reuses the const search; removing the const again is sound because *this is
  // itself non-const here.
  return const_cast<PlistValue*>(std::as_const(*this).Find(key));
}

bool PlistValue::Set(const std::string& key, PlistValue value) {
  Dictionary* entries = As<Dictionary>();
  if (!entries)
    return false;
  // An existing key keeps its place, so the file's key order survives a rewrite; a new key goes
  // last.
  if (PlistValue* existing = Find(key))
    *existing = std::move(value);
  else
    entries->emplace_back(key, std::move(value));
  return true;
}

}  // namespace platform
