/*
 * Checks PlistValue, the value form of a plist node, against the plist library's node and XML
 * forms. Every type survives ToNode and FromNode, integers keep their signedness through XML, and
 * Set replaces or appends dictionary keys. FromNode refuses null and nesting deeper than
 * kMaxDepth. ParseXml and ToXml wrap the library's XML parse and write calls with owning pointers.
 */
#include "platform/plist/plist_value.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::PlistPtr;
using platform::PlistValue;

PlistPtr ParseXml(const std::string& xml) {
  plist_t node = nullptr;
  // The return code is ignored; a failed parse leaves node null, and PlistPtr then holds null.
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
  return PlistPtr(node);
}

std::string ToXml(const PlistValue& value) {
  PlistPtr node = value.ToNode();
  char* xml = nullptr;
  uint32_t length = 0;
  // The library allocates the XML text, so it is copied into a string by length and then released
  // with plist_to_xml_free.
  plist_to_xml(node.get(), &xml, &length);
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

// Every type the format has, nested, with keys out of alphabetical order.
PlistValue EveryType() {
  // Keys are not sorted, so an equality check also checks order; the mix holds both int64 max and
  // uint64 max and a UTF-8 text with XML special characters.
  return PlistValue::Dictionary{
      {"zeta", true},
      {"negative", int64_t{-5}},
      {"largest", PlistValue::LargeUnsigned{std::numeric_limits<uint64_t>::max()}},
      {"int64 max", std::numeric_limits<int64_t>::max()},
      {"real", 1.2345678901234567},
      {"text", "l\xc3\xa9gende & <tags>"},
      {"date", PlistValue::Date{599616000, 250000}},
      {"data", PlistValue::Data{std::string("\x00\x01\xff", 3)}},
      {"uid", PlistValue::Uid{7}},
      {"array", PlistValue::Array{"a", int64_t{1}, PlistValue::Array{}, PlistValue::Dictionary{}}},
      {"alpha", PlistValue::Dictionary{{"b", false}, {"a", 0.5}}},
  };
}

TEST(PlistValueTest, EveryTypeSurvivesANodeAndTheXmlForm) {
  PlistValue value = EveryType();
  // The direct node round trip must be exact, including the date's microseconds and the uid.
  std::optional<PlistValue> direct = PlistValue::FromNode(value.ToNode().get());
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, value);

  // The XML form keeps whole seconds of a date and writes an id as a
  // dictionary: the format's limits, not ours.
  value.Set("date", PlistValue::Date{599616000, 0});
  auto& entries = *value.As<PlistValue::Dictionary>();
  // The uid entry is dropped before the XML trip, since XML writes it back as a dictionary.
  std::erase_if(entries, [](const auto& entry) { return entry.first == "uid"; });
  PlistPtr reparsed = ParseXml(ToXml(value));
  std::optional<PlistValue> through_xml = PlistValue::FromNode(reparsed.get());
  ASSERT_TRUE(through_xml);
  EXPECT_EQ(*through_xml, value);
}

TEST(PlistValueTest, IntegersKeepTheirSignednessAcrossTheFile) {
  struct Case {
    const char* xml;
    PlistValue expected;
  } cases[] = {
      {"<integer>0</integer>", int64_t{0}},
      {"<integer>-1</integer>", int64_t{-1}},
      {"<integer>9223372036854775807</integer>", std::numeric_limits<int64_t>::max()},
      {"<integer>9223372036854775808</integer>", PlistValue::LargeUnsigned{1ull << 63}},
      {"<integer>18446744073709551615</integer>",
       PlistValue::LargeUnsigned{std::numeric_limits<uint64_t>::max()}},
  };
  // Numbers up to int64 max read as int64, and 2^63 and above as LargeUnsigned; for example,
  // 9223372036854775808 becomes LargeUnsigned{1ull << 63}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    PlistPtr node = ParseXml(std::string("<plist version=\"1.0\">") + c.xml + "</plist>");
    std::optional<PlistValue> value = PlistValue::FromNode(node.get());
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.expected);
    // Written back, the text is the same number.
    EXPECT_NE(ToXml(*value).find(c.xml), std::string::npos) << ToXml(*value);
  }
}

TEST(PlistValueTest, SetReplacesInPlaceAndAppendsNewKeys) {
  PlistValue dict = PlistValue::Dictionary{{"b", "1"}, {"a", "2"}};
  EXPECT_TRUE(dict.Set("b", "changed"));
  EXPECT_TRUE(dict.Set("c", "new"));
  // The replaced key keeps its first place and the new key goes last.
  EXPECT_EQ(dict, PlistValue(PlistValue::Dictionary{{"b", "changed"}, {"a", "2"}, {"c", "new"}}));
  ASSERT_NE(dict.Find("a"), nullptr);
  EXPECT_EQ(*dict.Find("a")->As<std::string>(), "2");
  EXPECT_EQ(dict.Find("missing"), nullptr);

  PlistValue text("not a dictionary");
  // On a value that is not a dictionary, Set fails and Find and As give null rather than
  // converting.
  EXPECT_FALSE(text.Set("a", "b"));
  EXPECT_EQ(text.Find("a"), nullptr);
  EXPECT_EQ(text.As<PlistValue::Dictionary>(), nullptr);
}

TEST(PlistValueTest, RefusesNullNodesKeysAndNestingBeyondTheLimit) {
  EXPECT_FALSE(PlistValue::FromNode(nullptr));

  auto nested = [](int depth) {
    std::string xml = "<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
      xml += "<array>";
    for (int i = 0; i < depth; ++i)
      xml += "</array>";
    return ParseXml(xml + "</plist>");
  };
  PlistPtr at_limit = nested(PlistValue::kMaxDepth + 1);  // depths 0 .. kMaxDepth
  // The library must parse both depths, so any refusal below comes from FromNode, not from
  // parsing.
  ASSERT_TRUE(at_limit);
  EXPECT_TRUE(PlistValue::FromNode(at_limit.get()));
  // One more array, kMaxDepth + 2, puts the innermost at depth kMaxDepth + 1, which is refused.
  PlistPtr beyond = nested(PlistValue::kMaxDepth + 2);
  ASSERT_TRUE(beyond);
  EXPECT_FALSE(PlistValue::FromNode(beyond.get()));
}

}  // namespace
