#include "client/Utilities/GetCachePath.h"

#include <string>

#include <gtest/gtest.h>

#include "client/Utilities/RVCachePath.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"

namespace {

std::string PathOf(const char* fileName) {
  return GetCachePath(fileName).ToUtf8();
}

TEST(GetCachePathTest, FolderPreferenceDecidesTheFolderUnderTheRoot) {
  struct Case {
    const char* folder;  // null: the preference is not set
    const char* fileName;
    const char* systemPath;
  };
  const Case cases[] = {
      {nullptr, kClientPromptsFileName, "/Library/Caches/com.halvex.ravelo.RVClientPrompts.bin"},
      {"/tmp/", kClientAccessPeriodsFileName, "/tmp/com.halvex.ravelo.RVClientAccessPeriods.bin"},
      {"/var/rv", kClientPromptsFileName, "/var/rv/com.halvex.ravelo.RVClientPrompts.bin"},
      {"", kClientTransactionsFileName, "/com.halvex.ravelo.RVClientTransactions.bin"},
      {"/srv/caf\xC3\xA9", kClientSessionDataFileName,
       "/srv/caf\xC3\xA9/com.halvex.ravelo.RVClientSessionData.bin"},
  };
  for (const Case& c : cases) {
    if (c.folder) {
      ASSERT_TRUE(platform::Preferences::SetString(kCacheDirectoryDomain, kCacheDirectoryPreference,
                                                   c.folder));
    } else {
      ASSERT_TRUE(platform::Preferences::Remove(kCacheDirectoryDomain, kCacheDirectoryPreference));
    }
    const std::string expected = platform::ResolvePath(c.systemPath);
    EXPECT_EQ(PathOf(c.fileName), expected) << (c.folder ? c.folder : "(unset)");
    EXPECT_EQ(RVCachePath(c.fileName).GetPath().ToUtf8(), expected);
  }
}

TEST(GetCachePathTest, AValueThatIsNotATextCountsAsNotSet) {
  ASSERT_TRUE(
      platform::Preferences::SetNumber(kCacheDirectoryDomain, kCacheDirectoryPreference, 7));
  EXPECT_EQ(PathOf(kClientPromptsFileName),
            platform::ResolvePath("/Library/Caches/com.halvex.ravelo.RVClientPrompts.bin"));
}

TEST(GetCachePathTest, AnRVCachePathConvertsToItsPathText) {
  ASSERT_TRUE(
      platform::Preferences::SetString(kCacheDirectoryDomain, kCacheDirectoryPreference, "/c"));
  const RVCachePath path(kClientStartupNoticeFileName);
  const CString& text = path;
  EXPECT_EQ(text.ToUtf8(), platform::ResolvePath("/c/com.halvex.ravelo.RVClientStartupNotice.bin"));
}

}  // namespace
