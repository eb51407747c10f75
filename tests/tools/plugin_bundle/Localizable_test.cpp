// Checks the plug-in bundle's real English strings table against the daemon:
// every key the loader can return has a text, and every text fits the way the
// daemon uses it (loaded as it stands, or formatted with a known number of
// texts).

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Utilities/RVStringLoader.h"
#include "library/hx/TypedFormat.h"
#include "library/mfc/CString.h"
#include "platform/plist/strings_table.h"
#include "tests/support/test_root.h"

namespace {

constexpr char kSourceTable[] = RAVELO_PLUGIN_BUNDLE_SOURCE_DIR "/Localizable.strings";
constexpr char kInstalledTable[] =
    "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/English.lproj/"
    "Localizable.strings";

// The texts the daemon formats, with the number of text arguments its callers
// pass. Every other text is shown as it is loaded.
const std::map<int32_t, int> kFormattedTexts = {
    {50218, 2},  // group name, group name
    {50219, 2},  // type name, type name
    {60050, 1},  // logon id (some callers add the host name)
    {60052, 2},  // logon id, logon id
    {60053, 2},  // logon id, logon id
    {60054, 2},  // logon id, logon id
    {60062, 1},  // time left (some callers pass it twice)
    {60065, 1},  // closing time (some callers pass it twice)
    {60066, 2},  // new length, time left
    {60068, 2},  // new length, time left
    {60072, 2},  // logon-id prompt, password prompt
    {60083, 2},  // new length, new length
    {60095, 2},  // new length, new length
    {60096, 1},  // next start (some callers pass it twice)
    {60099, 2},  // new length, new length
    {60102, 2},  // logon-id prompt, logon-id prompt
    {60103, 1},  // the server's text (some callers pass it twice)
    {60107, 1},  // reservation start
    {60121, 1},  // the express seed
    {60122, 2},  // default logon-id prompt, default password prompt
    {60124, 1},  // next start
};

std::string ReadSource() {
  std::ifstream in(kSourceTable, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every id the loader has a key for, and the id of "Internal Error".
std::map<int32_t, std::string> LoaderKeys() {
  std::map<int32_t, std::string> keys;
  for (int32_t id = -1; id <= 70000; ++id) {
    keys.emplace(id, RVStringLoader::GetStringKey(id));
  }
  // Keep one id per key: the unknown ids all share "Internal Error".
  std::map<int32_t, std::string> unique;
  std::set<std::string> seen;
  for (const auto& [id, key] : keys) {
    if (seen.insert(key).second) {
      unique.emplace(id, key);
    }
  }
  return unique;
}

class LocalizableTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string bytes = ReadSource();
    ASSERT_FALSE(bytes.empty()) << "cannot read " << kSourceTable;
    ravelo_test::WriteFileUnderRoot(kInstalledTable, bytes);
  }
};

TEST_F(LocalizableTest, FileParses) {
  platform::StringsTable table;
  std::string error;
  ASSERT_TRUE(platform::StringsTable::ReadFile(kSourceTable, &table, &error)) << error;
  EXPECT_EQ(table.size(), 1u + 1 + 60 + 125 + 108);
}

TEST_F(LocalizableTest, EveryKeyHasAnEnglishText) {
  RVStringLoader loader;
  std::map<int32_t, std::string> keys = LoaderKeys();
  ASSERT_EQ(keys.size(), 1u + 1 + 60 + 125 + 108);
  for (const auto& [id, key] : keys) {
    CString text = loader.LoadString(static_cast<uint32_t>(id));
    EXPECT_NE(text, key.c_str()) << id << " " << key << " has no text";
    EXPECT_FALSE(text.IsEmpty()) << id << " " << key;
  }
}

TEST_F(LocalizableTest, NoStrayEntries) {
  platform::StringsTable table;
  ASSERT_TRUE(platform::StringsTable::ReadFile(kSourceTable, &table, nullptr));
  std::set<std::string> known;
  for (const auto& [id, key] : LoaderKeys()) {
    known.insert(key);
  }
  for (const auto& [key, value] : table.entries()) {
    EXPECT_EQ(known.count(key), 1u) << "\"" << key << "\" is no key of the loader";
  }
}

TEST_F(LocalizableTest, TextsFitTheirArguments) {
  RVStringLoader loader;
  const CString sample("Sample");
  for (const auto& [id, key] : LoaderKeys()) {
    CString text = loader.LoadString(static_cast<uint32_t>(id));
    auto formatted = kFormattedTexts.find(id);
    int count = formatted == kFormattedTexts.end() ? 0 : formatted->second;
    if (count == 0) {
      // Shown as loaded: a percent sign would show as it stands.
      EXPECT_EQ(text.Find("%"), -1) << id << " " << key << ": " << text.c_str();
      continue;
    }
    std::vector<hx::TypedFormatArg> args(count, hx::MakeTypedFormatArg(sample));
    bool matched = false;
    CString result = hx::TypedFormat(text.GetUnicode(), args.data(), args.size(), &matched);
    EXPECT_TRUE(matched) << id << " " << key << " does not take " << count
                         << " texts: " << text.c_str();
    EXPECT_NE(result.Find("Sample"), -1) << id << " " << key;
  }
}

TEST_F(LocalizableTest, TextsSurviveLatin1) {
  // Texts travel to the server and into the log as ISO Latin-1, where any
  // other character turns into '?'.
  RVStringLoader loader;
  for (const auto& [id, key] : LoaderKeys()) {
    CString text = loader.LoadString(static_cast<uint32_t>(id));
    for (char16_t unit : text.GetUnicode()) {
      EXPECT_LE(unit, 0xFF) << id << " " << key;
    }
  }
}

TEST_F(LocalizableTest, EveryFormattedIdIsKnown) {
  for (const auto& [id, count] : kFormattedTexts) {
    EXPECT_NE(std::string(RVStringLoader::GetStringKey(id)), RVStringLoader::kInternalErrorKey)
        << id;
  }
}

TEST_F(LocalizableTest, TextsJoinedDirectlyKeepTheirBlank) {
  RVStringLoader loader;
  // 60079 is followed directly by 60077 or 60078.
  CString text = loader.LoadString(60079);
  ASSERT_GT(text.GetLength(), 1);
  EXPECT_EQ(text.GetAt(text.GetLength() - 1), ' ');
  EXPECT_NE(text.GetAt(text.GetLength() - 2), ' ');
}

}  // namespace
